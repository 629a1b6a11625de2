/*
 * Connects to local stream sockets and moves newline-ended text through descriptors. Writing and
 * reading try the socket call first and turn to plain read or write on ENOTSOCK, so the same
 * functions serve pipes. No state is kept between calls, which is why a reader must leave what
 * follows the line feed in the descriptor.
 */
#include "Support/UnixSocket.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kestrune::unixsocket {

int connect(std::string_view path) {
    if (path.empty() || path.size() > maxPathBytes) {
        errno = ENAMETOOLONG;
        return -1;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The zeroed address supplies the terminating zero, as the length check left room for it.
    std::memcpy(addr.sun_path, path.data(), path.size());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        // close may change errno, and the caller is to see why connect failed.
        int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == ENOTSOCK) n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

namespace {

// A pipe cannot be peeked, so single-byte reads are what keeps later bytes unread.
std::optional<std::string> readLineByBytes(int fd, size_t maxBytes) {
    std::string line;
    for (;;) {
        char c = 0;
        ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        if (c == '\n') return line;
        if (line.size() == maxBytes) return std::nullopt;
        line.push_back(c);
    }
}

}  // namespace

std::optional<std::string> readLine(int fd, size_t maxBytes) {
    std::string line;
    char buffer[4096];
    for (;;) {
        // Peeking leaves the bytes queued. With "ab\ncd" waiting, lf is 2, take is 2 and consume
        // is 3, so "cd" stays for the next reader.
        ssize_t n = ::recv(fd, buffer, sizeof(buffer), MSG_PEEK);
        if (n < 0 && errno == ENOTSOCK) return readLineByBytes(fd, maxBytes);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        std::string_view chunk(buffer, static_cast<size_t>(n));
        size_t lf = chunk.find('\n');
        size_t take = lf == std::string_view::npos ? chunk.size() : lf;
        // A line of exactly maxBytes passes, since the line feed is not counted.
        if (line.size() + take > maxBytes) return std::nullopt;
        // Take what was peeked, and the line feed with it, and nothing after.
        size_t consume = lf == std::string_view::npos ? chunk.size() : lf + 1;
        ssize_t got;
        do {
            got = ::recv(fd, buffer, consume, 0);
        } while (got < 0 && errno == EINTR);
        if (got != static_cast<ssize_t>(consume)) return std::nullopt;
        line.append(buffer, take);
        if (lf != std::string_view::npos) return line;
    }
}

}  // namespace kestrune::unixsocket
