/*
 * Frames lines for a descriptor, reads them back under a length cap, connects to Unix sockets with
 * retries and sets socket timeouts.
 */
#include "SocketIO.h"

#include <thread>

#include <sys/socket.h>

#include "DaemonWire/PTYDaemonWire.h"
#include "Support/UnixSocket.h"

namespace kestrune::rezu {

bool writeLine(int fd, std::string_view line) {
    // Line and feed are joined first so that both go out in one writeAll call.
    std::string framed;
    framed.reserve(line.size() + 1);
    framed.append(line);
    framed.push_back('\n');
    return unixsocket::writeAll(fd, framed);
}

std::optional<std::string> readLine(int fd) { return unixsocket::readLine(fd, maxLineBytes); }

int connectUnix(const std::string& path, int attempts, std::chrono::milliseconds pause) {
    if (path.size() > PTYDaemonWire::maxSocketPathBytes) return -1;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (int fd = unixsocket::connect(path); fd >= 0) return fd;
        // No pause follows the last failure: three attempts 20 ms apart sleep 40 ms in all.
        if (attempt + 1 < attempts) std::this_thread::sleep_for(pause);
    }
    return -1;
}

namespace {
void setTimeout(int fd, int option, std::chrono::milliseconds timeout) {
    timeval tv{};
    // Split because tv_usec must stay below a million: 1500 ms becomes 1 s and 500000 µs. Zero
    // means no timeout.
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof(tv));
}
}  // namespace

void setReceiveTimeout(int fd, std::chrono::milliseconds timeout) { setTimeout(fd, SO_RCVTIMEO, timeout); }
void setSendTimeout(int fd, std::chrono::milliseconds timeout) { setTimeout(fd, SO_SNDTIMEO, timeout); }

}  // namespace kestrune::rezu
