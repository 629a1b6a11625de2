#pragma once
// Ground for the automation tests: a raw connection to a Unix socket that writes bytes as given
// and reads reply lines, and blocking calls run off the GUI thread while the test turns its loop.
#include <future>
#include <optional>
#include <string>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "../Shell/ShellTestApp.h"
#include "Support/UniqueFD.h"

namespace kestrune::testing {

class RawConnection {
public:
    explicit RawConnection(const std::string& path) {
        fd_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        connected_ = ::connect(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    bool connected() const { return connected_; }
    int fd() const { return fd_.get(); }
    void send(const std::string& bytes) { (void)!::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    void closeWrite() { ::shutdown(fd_.get(), SHUT_WR); }
    void close() { fd_.reset(); }
    // The next reply line (without its line feed), turning the GUI loop while it waits; none at
    // end of stream or after the time-out.
    std::optional<std::string> line(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::optional<std::string> out;
        bool ended = false;
        pumpUntil(
            [&] {
                if (auto at = buffer_.find('\n'); at != std::string::npos) {
                    out = buffer_.substr(0, at);
                    buffer_.erase(0, at + 1);
                    return true;
                }
                pollfd p{fd_.get(), POLLIN, 0};
                if (::poll(&p, 1, 0) <= 0) return false;
                char chunk[4096];
                ssize_t n = ::recv(fd_.get(), chunk, sizeof chunk, 0);
                if (n <= 0) return ended = true;
                buffer_.append(chunk, size_t(n));
                return false;
            },
            timeout);
        return out;
    }

private:
    UniqueFD fd_;
    bool connected_ = false;
    std::string buffer_;
};

// Runs a blocking call on its own thread and turns the GUI loop until it returns.
template <class F>
auto offMain(F f, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    auto future = std::async(std::launch::async, std::move(f));
    pumpUntil([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, timeout);
    return future.get();
}

}  // namespace kestrune::testing
