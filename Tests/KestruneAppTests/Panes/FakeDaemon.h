/*
 * Plays the daemon's side of a newline-delimited JSON-RPC exchange, so a test can fix what a
 * client is told and then look at what it asked. The constructor binds and listens before it
 * starts the accept thread, so a client can connect as soon as it returns; each accepted
 * connection then gets a thread in serve(). Those threads and the test share the request record,
 * the open descriptors and the attach output under one mutex. A shutdown request and the
 * destructor both end listening through stopListening(), and the destructor then wakes and joins
 * the remaining threads.
 */
#pragma once
// A stand-in daemon on a real Unix socket, one thread per connection: answers "hello" with the
// version and panes a test chooses, acknowledges everything else, holds "attach" connections
// open after {ok: true}, records every request with its arrival time, and goes away on
// "shutdown" as the real one does.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include "Support/JSON.h"

namespace kestrune::testing {

class FakeDaemon {
public:
    struct Request {
        std::string method;
        // An empty object when the request has no params, null when the line was not a JSON
        // object.
        Json params;
        std::chrono::steady_clock::time_point at;
    };

    FakeDaemon(std::filesystem::path socket, int64_t version, Json panes = Json::array())
        : path_(std::move(socket)), version_(version), panes_(std::move(panes)) {
        // bind() fails on a path that already exists, even a leftover socket nobody listens on.
        std::filesystem::remove(path_);
        listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        path_.string().copy(addr.sun_path, sizeof(addr.sun_path) - 1);
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(listen_, 16) != 0) {
            ::close(listen_);
            listen_ = -1;
            return;
        }
        acceptor_ = std::thread([this] { acceptLoop(); });
    }

    ~FakeDaemon() {
        // The order matters: once the acceptor is joined, no connection can be added behind the
        // swap below.
        stopListening();
        if (acceptor_.joinable()) acceptor_.join();
        std::vector<std::thread> threads;
        {
            std::lock_guard g(mutex_);
            // shutdown() makes a blocked recv() return, and the thread then closes its own
            // descriptor. The joins wait until the lock is released because finish() takes it too.
            for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
            threads.swap(connections_);
        }
        for (auto& t : threads) t.join();
    }

    bool listening() const { return listen_ >= 0; }
    // What an attach stream carries after its answer: a replay (counted in replayBytes), then
    // live output.
    void setAttachOutput(std::string replay, std::string live) {
        std::lock_guard g(mutex_);
        attachReplay_ = std::move(replay);
        attachLive_ = std::move(live);
    }
    std::string socketPath() const { return path_.string(); }
    std::vector<Request> requests() const {
        std::lock_guard g(mutex_);
        return requests_;
    }
    std::vector<Request> requests(const std::string& method) const {
        std::vector<Request> out;
        for (auto& r : requests())
            if (r.method == method) out.push_back(r);
        return out;
    }

private:
    void stopListening() {
        bool expected = false;
        // Only the first call acts, so destroying a daemon that was already shut down does not
        // remove the socket file a successor has bound at the same path.
        if (!stopped_.compare_exchange_strong(expected, true)) return;
        if (listen_ >= 0) ::shutdown(listen_, SHUT_RDWR);
        std::filesystem::remove(path_);
    }

    void acceptLoop() {
        for (;;) {
            int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) break;
            if (stopped_) {
                ::close(fd);
                break;
            }
            std::lock_guard g(mutex_);
            open_.push_back(fd);
            connections_.emplace_back([this, fd] { serve(fd); });
        }
        ::close(listen_);
    }

    static void send(int fd, const std::string& line) {
        std::string_view rest = line;
        while (!rest.empty()) {
            // MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE that
            // would end the test process.
            ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
            if (n <= 0) return;
            rest.remove_prefix(static_cast<size_t>(n));
        }
    }

    void serve(int fd) {
        std::string buffer;
        char chunk[4096];
        for (;;) {
            size_t lf;
            while ((lf = buffer.find('\n')) == std::string::npos) {
                ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
                if (n <= 0) {
                    finish(fd);
                    return;
                }
                buffer.append(chunk, static_cast<size_t>(n));
            }
            Json request = Json::parse(buffer.substr(0, lf), nullptr, false);
            // One recv() may bring several requests or part of one: from "A\nB" this takes A and
            // keeps B until its newline arrives.
            buffer.erase(0, lf + 1);
            std::string method = request.is_object() ? request.value("method", "") : "";
            {
                // Recorded before the answer goes out, so a client that has its answer finds the
                // request in requests().
                std::lock_guard g(mutex_);
                requests_.push_back({method, request.is_object() ? request.value("params", Json::object()) : Json(),
                                     std::chrono::steady_clock::now()});
            }
            Json result = Json{{"ok", true}};
            if (method == "hello") result = Json{{"protocolVersion", version_}, {"daemonPID", 1}, {"panes", panes_}};
            if (method == "spawn") result = Json{{"ok", true}, {"pid", 4242}};
            std::string streamed;
            if (method == "attach") {
                std::lock_guard g(mutex_);
                // With replay "abc" and live "de", replayBytes is 3 and the five bytes "abcde"
                // follow the answer line.
                result = Json{{"ok", true}, {"replayBytes", attachReplay_.size()}};
                streamed = attachReplay_ + attachLive_;
            }
            // Gone before it answers, so no hello after the answer can still reach it.
            if (method == "shutdown") stopListening();
            send(fd, encodeJSON(Json{{"jsonrpc", "2.0"}, {"id", 1}, {"result", result}}) + "\n");
            if (!streamed.empty()) send(fd, streamed);
            if (method == "shutdown") {
                finish(fd);
                return;
            }
        }
    }

    void finish(int fd) {
        // Erased and closed under one lock, so the destructor cannot shut down a descriptor number
        // that has since been reused.
        std::lock_guard g(mutex_);
        std::erase(open_, fd);
        ::close(fd);
    }

    std::filesystem::path path_;
    int64_t version_;
    Json panes_;
    int listen_ = -1;
    std::atomic<bool> stopped_{false};
    std::thread acceptor_;
    mutable std::mutex mutex_;
    std::vector<int> open_;
    std::vector<std::thread> connections_;
    std::vector<Request> requests_;
    std::string attachReplay_, attachLive_;
};

}  // namespace kestrune::testing
