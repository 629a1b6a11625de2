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
        tv.tv_sec = std::max(*timeout, 0);
        tv.tv_usec = 0;
        (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    }
    return fd;
}

Result<void, AutomationClient::ClientError> AutomationClient::writeAll(int fd, std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL: a peer that has gone away is an io failure, not the end of this process.
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return unexpected(ClientError::io());
        done += static_cast<size_t>(n);
    }
    return {};
}

Result<std::string, AutomationClient::ClientError> AutomationClient::readLine(int fd) {
    std::string line;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return unexpected(ClientError::io());
        std::string_view chunk(buffer, static_cast<size_t>(n));
        size_t lf = chunk.find('\n');
        size_t take = lf == std::string_view::npos ? chunk.size() : lf;
        if (line.size() + take > maxLineBytes) return unexpected(ClientError::io());
        line.append(chunk.substr(0, take));
        if (lf != std::string_view::npos) return line;
    }
}

Result<std::string, AutomationClient::ClientError> AutomationClient::rawCall(std::string_view request) const {
    auto fd = connect();
    if (!fd) return unexpected(fd.error());
    Result<std::string, ClientError> result = [&]() -> Result<std::string, ClientError> {
        if (auto w = writeAll(*fd, request); !w) return unexpected(w.error());
        if (auto w = writeAll(*fd, "\n"); !w) return unexpected(w.error());
        return readLine(*fd);
    }();
    ::close(*fd);
    return result;
}

}  // namespace kestrune
