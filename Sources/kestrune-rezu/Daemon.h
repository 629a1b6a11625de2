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
#include "Support/Result.h"
#include "Support/Scheduler.h"
#include "Support/UniqueFD.h"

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

    // How long the accept loop waits after an error that may pass (descriptors or memory
    // running out, a connection aborted before it was taken).
    static constexpr std::chrono::milliseconds acceptRetryPause{100};

private:
    template <PTYDaemonMethod M>
    using Answer = Result<typename PTYDaemonMethodRecords<M>::Result, RPCError>;

    void acceptLoop(int listenFD);
    void handleConnection(UniqueFD fd);
    void monitorAttach(UniqueFD fd, std::string_view line);
    void monitorStatusSubscription(UniqueFD fd, std::string_view line);
    // Reads M's params (when it has any) as its table entry says and encodes the handler's answer.
    template <PTYDaemonMethod M, class Handler>
    std::string serve(int64_t id, const Json& request, Handler&& handler);
    Answer<PTYDaemonMethod::hello> hello();
    Answer<PTYDaemonMethod::spawn> spawn(const PTYSpawnParams& params);
    Answer<PTYDaemonMethod::write> write(const PTYWriteParams& params);
    Answer<PTYDaemonMethod::resize> resize(const PTYResizeParams& params);
    Answer<PTYDaemonMethod::kill> kill(const PTYKillParams& params);
    Answer<PTYDaemonMethod::close> close(const PTYCloseParams& params);
    Answer<PTYDaemonMethod::provision> provision();
    void killPane(const std::shared_ptr<PaneSession>& session, int signal);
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
    UniqueFD listenFD_;
    std::map<std::string, std::shared_ptr<PaneSession>> panes_;
};

}  // namespace kestrune
