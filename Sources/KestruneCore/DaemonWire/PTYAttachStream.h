#pragma once
// One open streaming connection to a daemon: an attach stream of terminal output or a status
// subscription, and the one thread that reads it. The stream owns its reader: closing shuts the
// socket down in both directions, which wakes the reader, and waits for it to finish, so no
// callback of the stream runs once close() has returned (except when close() is called by the
// reader itself). The descriptor is released with the stream, after its reader has ended, so a
// reader never reads a descriptor number that has meanwhile been reused by another connection.
#include <functional>
#include <mutex>
#include <thread>

namespace kestrune {

class PTYAttachStream {
public:
    explicit PTYAttachStream(int fd) : fd_(fd) {}
    // Closes the stream and waits for its reader.
    ~PTYAttachStream();
    PTYAttachStream(const PTYAttachStream&) = delete;
    PTYAttachStream& operator=(const PTYAttachStream&) = delete;

    int fd() const { return fd_; }
    // Runs `read` on the stream's own reader thread; once per stream.
    void startReader(std::function<void()> read);
    // Safe from any thread and any number of times; the socket is shut down once. A reader busy
    // in a callback that blocks must be woken by its owner first (a feed pump's cancel).
    void close();
    bool isClosed() const;

private:
    void joinReader();
    int fd_;
    mutable std::mutex lock_;
    bool closed_ = false;
    std::mutex joinLock_;
    std::thread reader_;
};

}  // namespace kestrune
