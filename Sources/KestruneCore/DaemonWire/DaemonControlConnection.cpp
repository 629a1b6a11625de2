/*
 * Keeps one Unix socket connection open and reuses it for requests framed as single lines. rawCall
 * connects if needed, sends and waits for the answer. sendWithoutWaiting and awaitAnswer split
 * that in two over an existing connection, and must be called in that order. A failed write or
 * read closes the connection, so the next rawCall starts with a new one.
 */
#include "DaemonWire/DaemonControlConnection.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Support/UnixSocket.h"

namespace kestrune {

namespace {

// Between requests the daemon sends nothing: readable means it closed the connection (or, never
// expected, sent a stray line), and either way the connection is not fit for the next request.
bool idleConnectionUsable(int fd) {
    char byte;
    // MSG_PEEK leaves a waiting byte in place. A result of 0 means the other end has closed; only
    // "would block" shows an open, quiet connection.
    ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

// Bytes sent on the connection that the daemon has not read yet.
bool requestUnread(int fd) {
    int queued = 0;
    return ::ioctl(fd, SIOCOUTQ, &queued) == 0 && queued > 0;
}

}  // namespace

DaemonControlConnection::~DaemonControlConnection() { close(); }

void DaemonControlConnection::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

Result<std::string, DaemonControlConnection::ClientError> DaemonControlConnection::rawCall(const AutomationClient& control,
                                                                                          std::string_view request,
                                                                                          LateAnswer late) {
    if (fd_ >= 0 && (socketPath_ != control.socketPath || !idleConnectionUsable(fd_))) close();
    if (fd_ < 0) {
        auto fd = control.connect();
        if (!fd) return unexpected(fd.error());
        fd_ = *fd;
        socketPath_ = control.socketPath;
        // Taken over when connecting, so a reused connection keeps its first timeout. A missing,
        // zero or negative value becomes 0, which means waiting without limit.
        timeoutSeconds_ = std::max(control.timeout.value_or(0), 0);
    }
    if (!unixsocket::writeAll(fd_, framed(request))) {
        // Part of the line may already have gone out, and another request after it would be
        // garbled.
        close();
        return unexpected(ClientError::io());
    }
    return readAnswer(late);
}

// False means that no byte of this request was sent, so the caller can still use rawCall for it.
// It does not open a connection itself.
bool DaemonControlConnection::sendWithoutWaiting(const AutomationClient& control, std::string_view request) {
    if (fd_ < 0 || socketPath_ != control.socketPath || !idleConnectionUsable(fd_)) return false;
    const std::string line = framed(request);
    ssize_t n;
    do n = ::send(fd_, line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    if (n <= 0) return false;  // full (the daemon is behind) or broken: the blocking path decides
    // The socket may take only part: if 4 of 10 bytes go out, the other 6 wait here for
    // awaitAnswer.
    unsent_ = line.substr(size_t(n));
    return true;
}

Result<std::string, DaemonControlConnection::ClientError> DaemonControlConnection::awaitAnswer() {
    if (fd_ < 0) return unexpected(ClientError::io());
    // The exchange empties unsent_ before writing, so the remainder cannot be sent a second time.
    if (!unsent_.empty() && !unixsocket::writeAll(fd_, std::exchange(unsent_, {}))) {
        close();
        return unexpected(ClientError::io());
    }
    return readAnswer(LateAnswer::withdrawUnread);
}

std::string DaemonControlConnection::framed(std::string_view request) {
    std::string line;
    line.reserve(request.size() + 1);
    line.append(request);
    line.push_back('\n');
    return line;
}

Result<std::string, DaemonControlConnection::ClientError> DaemonControlConnection::readAnswer(LateAnswer late) {
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        int ready = ::poll(&p, 1, timeoutSeconds_ > 0 ? timeoutSeconds_ * 1000 : -1);
        // Data or a real poll error leads on to the read. An interrupted poll starts again with
        // the full timeout.
        if (ready > 0 || (ready < 0 && errno != EINTR)) break;
        // A timeout gives up only if the caller allows it and the daemon has not read the request.
        // Once it has been read, the wait continues, however many timeouts pass.
        if (ready == 0 && late == LateAnswer::withdrawUnread && requestUnread(fd_)) {
            close();
            return unexpected(ClientError::io());
        }
    }
    auto line = unixsocket::readLine(fd_, AutomationClient::maxLineBytes);
    if (!line) {
        // An answer arriving late on this connection would otherwise be taken for the answer to
        // the next request.
        close();
        return unexpected(ClientError::io());
    }
    return std::move(*line);
}

}  // namespace kestrune
