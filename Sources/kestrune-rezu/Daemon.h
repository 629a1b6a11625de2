#pragma once
// The daemon's socket server: accepts connections, answers one JSON-RPC line at a time, hands
// attach and subscribeStatus connections to their streams, and owns the pane table. The table
// and every session are touched only on the state strand.
#include <atomic>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "PaneSession.h"
#include "Support/Scheduler.h"

namespace kestrune {

class Daemon {
public:
    // Longest request line a connection may hold pending; longer lines end the connection.
    static constexpr size_t maxPendingLineBytes = size_t(16) << 20;

    Daemon(std::string socketPath, DaemonLogFunction log);
    // The daemon serves until the process ends; its threads refer to it throughout.
    ~Daemon() = delete;

    // Binds and starts accepting; false (after a log line) when the socket cannot be set up.
    bool start();
    const std::string& socketPath() const { return socketPath_; }

    // One request line in, one answer line out (without its line feed). On the state strand.
    std::string dispatch(std::string_view line, bool& isShutdown);
    [[noreturn]] void shutdownNow();

    // Where provision writes and under which status folders may be watched.
    std::filesystem::path artefactRoot() const;

private:
    void acceptLoop(int listenFD);
    void handleConnection(int fd);
    void monitorAttach(int fd, std::string_view line);
    void monitorStatusSubscription(int fd, std::string_view line);
    void killPane(const std::shared_ptr<PaneSession>& session, const std::string& signal);
    bool anotherDaemonAnswers();
    void log(const std::string& line) const { log_(line); }

    template <class F>
    auto onState(F&& f) -> std::invoke_result_t<F&> {
        std::packaged_task<std::invoke_result_t<F&>()> task(std::forward<F>(f));
        auto done = task.get_future();
        state_.post([&task] { task(); });
        return done.get();
    }

    std::string socketPath_;
    DaemonLogFunction log_;
    StrandScheduler state_;
    int listenFD_ = -1;
    std::map<std::string, std::shared_ptr<PaneSession>> panes_;
};

}  // namespace kestrune
