#include "SocketIO.h"

#include <cerrno>
#include <cstring>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "DaemonWire/PTYDaemonWire.h"
#include "Support/UniqueFD.h"

namespace kestrune::rezu {

bool writeAll(int fd, std::string_view bytes) {
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        // send() on sockets so a vanished peer gives EPIPE, never a signal; write() on others.
        ssize_t n = ::send(fd, p, left, MSG_NOSIGNAL);
        if (n < 0 && errno == ENOTSOCK) n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        left -= size_t(n);
    }
    return true;
}

bool writeLine(int fd, std::string_view line) {
    std::string framed;
    framed.reserve(line.size() + 1);
    framed.append(line);
    framed.push_back('\n');
    return writeAll(fd, framed);
}

std::optional<std::string> readLine(int fd) {
    std::string line;
    bool any = false;
    for (;;) {
        char c = 0;
        ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        any = true;
        if (c == '\n') return line;
        line.push_back(c);
    }
    if (!any) return std::nullopt;
    return line;
}

int connectUnix(const std::string& path, int attempts, std::chrono::milliseconds pause) {
    if (path.size() > PTYDaemonWire::maxSocketPathBytes) return -1;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    for (int attempt = 0; attempt < attempts; ++attempt) {
        UniqueFD fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!fd) return -1;
        if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) return fd.release();
        fd.reset();
        if (attempt + 1 < attempts) std::this_thread::sleep_for(pause);
    }
    return -1;
}

namespace {
void setTimeout(int fd, int option, std::chrono::milliseconds timeout) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof(tv));
}
}  // namespace

void setReceiveTimeout(int fd, std::chrono::milliseconds timeout) { setTimeout(fd, SO_RCVTIMEO, timeout); }
void setSendTimeout(int fd, std::chrono::milliseconds timeout) { setTimeout(fd, SO_SNDTIMEO, timeout); }

}  // namespace kestrune::rezu
