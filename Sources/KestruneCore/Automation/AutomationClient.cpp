/*
 * Sends one request line over a fresh socket and returns the one line that answers it. rawCall
 * opens the connection through connect and closes it itself, so a client holds no connection
 * between calls. Failures here are either socketUnavailable, before anything is sent, or io, once
 * connected; the rpc and decode kinds arise when the reply is decoded.
 */
#include "Automation/AutomationClient.h"

#include "Support/UnixSocket.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace kestrune {

namespace {
constexpr size_t maxPathBytes = unixsocket::maxPathBytes;
}

std::string_view AutomationClient::ClientError::caseName() const {
    switch (kind) {
        case Kind::rpc: return "rpc";
        case Kind::socketUnavailable: return "socketUnavailable";
        case Kind::io: return "io";
        case Kind::decode: return "decode";
    }
    // Reached only by a value outside the enumerators.
    return "io";
}

std::string AutomationClient::ClientError::describe() const {
    if (kind != Kind::rpc) return std::string(caseName());
    std::string quoted = "\"";
    for (unsigned char c : message) {
        switch (c) {
            case '"': quoted += "\\\""; break;
            case '\\': quoted += "\\\\"; break;
            case '\n': quoted += "\\n"; break;
            case '\r': quoted += "\\r"; break;
            case '\t': quoted += "\\t"; break;
            case '\0': quoted += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char buf[16];
                    std::snprintf(buf, sizeof(buf), "\\u{%x}", c);
                    quoted += buf;
                } else {
                    quoted += static_cast<char>(c);
                }
        }
    }
    quoted += "\"";
    return "rpc(code: " + std::to_string(code) + ", message: " + quoted + ")";
}

Result<int, AutomationClient::ClientError> AutomationClient::connect() const {
    if (socketPath.size() > maxPathBytes) return unexpected(ClientError::socketUnavailable());
    int fd = unixsocket::connect(socketPath);
    if (fd < 0) return unexpected(ClientError::socketUnavailable());
    if (timeout) {
        timeval tv{};
        // A zero timeval means no limit to these socket options, so negative values are raised to
        // 0.
        tv.tv_sec = std::max(*timeout, 0);
        tv.tv_usec = 0;
        (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    }
    return fd;
}

Result<std::string, AutomationClient::ClientError> AutomationClient::rawCall(std::string_view request) const {
    auto fd = connect();
    if (!fd) return unexpected(fd.error());
    // Run as a lambda so that its early returns still reach the single close below.
    Result<std::string, ClientError> result = [&]() -> Result<std::string, ClientError> {
        if (!unixsocket::writeAll(*fd, request) || !unixsocket::writeAll(*fd, "\n"))
            return unexpected(ClientError::io());
        auto line = unixsocket::readLine(*fd, maxLineBytes);
        if (!line) return unexpected(ClientError::io());
        return std::move(*line);
    }();
    ::close(*fd);
    return result;
}

}  // namespace kestrune
