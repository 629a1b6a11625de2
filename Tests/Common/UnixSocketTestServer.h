#pragma once
// A small line-based server on a real Unix-domain socket, for tests of socket clients. Each
// connection is served in turn on the server's own thread: it reads one request line and hands
// it to the handler, which writes whatever the test wants back.
#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace kestrune::testing {

class UnixSocketTestServer {
public:
    // The handler gets the connection and the request line (without its line feed).
    using Handler = std::function<void(int fd, const std::string& request)>;

    UnixSocketTestServer(std::filesystem::path socketPath, Handler handler)
        : path_(std::move(socketPath)), handler_(std::move(handler)) {
        std::filesystem::remove(path_);
        listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::string p = path_.string();
        p.copy(addr.sun_path, sizeof(addr.sun_path) - 1);
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(listen_, 16) != 0) {
            ::close(listen_);
            listen_ = -1;
            return;
        }
        if (::pipe(wake_) != 0) return;
        thread_ = std::thread([this] { run(); });
    }

    ~UnixSocketTestServer() { stop(); }

    void stop() {
        if (!thread_.joinable()) return;
        stopping_ = true;
        char c = 0;
        (void)!::write(wake_[1], &c, 1);
        thread_.join();
        ::close(listen_);
        ::close(wake_[0]);
        ::close(wake_[1]);
        std::filesystem::remove(path_);
    }

    bool listening() const { return listen_ >= 0; }
    const std::filesystem::path& path() const { return path_; }

    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

    static void send(int fd, std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return;
            bytes.remove_prefix(static_cast<size_t>(n));
        }
    }

    // Waits until the peer closes its end (or the server stops).
    void waitForClose(int fd) const {
        char buffer[256];
        for (;;) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) return;
            if (fds[1].revents) return;
            if (::recv(fd, buffer, sizeof(buffer), 0) <= 0) return;
        }
    }

    // A handler that answers every request with the same bytes.
    static Handler replying(std::string bytes) {
        return [bytes](int fd, const std::string&) { send(fd, bytes); };
    }

private:
    void run() {
        while (!stopping_) {
            pollfd fds[2] = {{listen_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents) return;
            int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::string line;
            char buffer[4096];
            bool complete = false;
            while (!complete) {
                ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
                if (n <= 0) break;
                for (ssize_t i = 0; i < n; ++i) {
                    if (buffer[i] == '\n') {
                        complete = true;
                        break;
                    }
                    line.push_back(buffer[i]);
                }
            }
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(line);
            }
            if (complete) handler_(fd, line);
            ::close(fd);
        }
    }

    std::filesystem::path path_;
    Handler handler_;
    int listen_ = -1;
    int wake_[2] = {-1, -1};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
};

}  // namespace kestrune::testing
