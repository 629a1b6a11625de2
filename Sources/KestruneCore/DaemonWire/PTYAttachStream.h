#pragma once
// One open streaming connection to a daemon: an attach stream of terminal output or a status
// subscription. Its owner closes it; closing shuts the socket down in both directions, which
// wakes a reader blocked on it. The descriptor itself is released only once the owner and the
// reader have both let go of the stream, so a reader never reads a descriptor number that has
// meanwhile been reused by another connection.
#include <mutex>

namespace kestrune {

class PTYAttachStream {
public:
    explicit PTYAttachStream(int fd) : fd_(fd) {}
    ~PTYAttachStream();
    PTYAttachStream(const PTYAttachStream&) = delete;
    PTYAttachStream& operator=(const PTYAttachStream&) = delete;

    int fd() const { return fd_; }
    // Safe from any thread and any number of times; the socket is shut down once.
    void close();
    bool isClosed() const;

private:
    int fd_;
    mutable std::mutex lock_;
    bool closed_ = false;
};

}  // namespace kestrune
