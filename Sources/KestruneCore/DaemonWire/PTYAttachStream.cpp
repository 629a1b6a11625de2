#include "DaemonWire/PTYAttachStream.h"

#include <sys/socket.h>
#include <unistd.h>

namespace kestrune {

PTYAttachStream::~PTYAttachStream() {
    close();
    {
        // Callbacks never hold their own stream; should one let the last owner go on the reader
        // thread, that thread cannot wait for itself.
        std::lock_guard guard(joinLock_);
        if (reader_.joinable() && reader_.get_id() == std::this_thread::get_id()) reader_.detach();
    }
    joinReader();
    if (fd_ >= 0) ::close(fd_);
}

void PTYAttachStream::startReader(std::function<void()> read) {
    std::lock_guard guard(joinLock_);
    if (reader_.joinable()) return;
    reader_ = std::thread(std::move(read));
}

void PTYAttachStream::close() {
    {
        std::lock_guard guard(lock_);
        if (!closed_) {
            closed_ = true;
            ::shutdown(fd_, SHUT_RDWR);
        }
    }
    joinReader();
}

void PTYAttachStream::joinReader() {
    std::lock_guard guard(joinLock_);
    if (!reader_.joinable() || reader_.get_id() == std::this_thread::get_id()) return;
    reader_.join();
}

bool PTYAttachStream::isClosed() const {
    std::lock_guard guard(lock_);
    return closed_;
}

}  // namespace kestrune
