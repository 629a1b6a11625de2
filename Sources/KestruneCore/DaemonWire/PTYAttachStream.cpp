#include "DaemonWire/PTYAttachStream.h"

#include <sys/socket.h>
#include <unistd.h>

namespace kestrune {

PTYAttachStream::~PTYAttachStream() {
    if (fd_ >= 0) ::close(fd_);
}

void PTYAttachStream::close() {
    {
        std::lock_guard guard(lock_);
        if (closed_) return;
        closed_ = true;
    }
    ::shutdown(fd_, SHUT_RDWR);
}

bool PTYAttachStream::isClosed() const {
    std::lock_guard guard(lock_);
    return closed_;
}

}  // namespace kestrune
