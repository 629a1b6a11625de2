/*
 * Keeps what the daemon reports about a pane (size, running state, exit code) and passes input,
 * attaches and size changes on to the PosixPTY it owns. State is updated before the change
 * callback runs, so a callback that asks for info() sees the new values.
 */
#include "PaneSession.h"

#include <cstdlib>

#include "Support/Scheduler.h"

namespace kestrune {

PaneSession::PaneSession(const PTYSpawnParams& params, Scheduler& queue, DaemonLogFunction log,
                         std::function<void()> changed)
    : paneID_(params.paneID),
      spawnedAt_(dates::now()),
      rows_(clampTerminalDimension(params.initialRows)),
      cols_(clampTerminalDimension(params.initialCols)),
      log_(std::move(log)),
      changed_(std::move(changed)),
      queue_(queue) {}

PaneSession::~PaneSession() = default;

std::shared_ptr<PaneSession> PaneSession::create(const PTYSpawnParams& params, Scheduler& queue,
                                                 DaemonLogFunction log, std::function<void()> changed) {
    // The process starts only once a shared_ptr owns the session, because start() hands out
    // weak_from_this(), which would be empty inside the constructor.
    std::shared_ptr<PaneSession> session(new PaneSession(params, queue, std::move(log), std::move(changed)));
    session->start(params);
    return session;
}

std::vector<std::string> PaneSession::childEnvironment(
    const std::map<std::string, std::string>& requested,
    const std::function<const char*(const char*)>& daemonEnvironment) {
    std::map<std::string, std::string> env = requested;
    for (const char* name : {"HOME", "PATH", "USER", "LOGNAME", "SHELL"}) {
        // A name the request sets wins, even with an empty value; one that neither side has is
        // left out.
        if (env.count(name)) continue;
        if (const char* value = daemonEnvironment(name)) env.emplace(name, value);
    }
    std::vector<std::string> entries;
    entries.reserve(env.size());
    for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
    return entries;
}

void PaneSession::start(const PTYSpawnParams& params) {
    // The callback runs on the pane's loop, so it captures copies of the log function and the
    // pane's name instead of the session.
    process_ = std::make_unique<PosixPTY>(weak_from_this(), queue_, [log = log_, paneID = paneID_] {
        log("pane " + paneID + " attach displaced mid-write (client stalled or gone)");
    });
    auto env = childEnvironment(params.env, [](const char* name) { return std::getenv(name); });
    process_->startProcess(params.executable, params.args, env);
    running_ = process_->running();
}

void PaneSession::resize(int64_t cols, int64_t rows) {
    // Reported as the terminal has it.
    cols_ = clampTerminalDimension(cols);
    rows_ = clampTerminalDimension(rows);
    process_->setWindowSize(rows_, cols_);
    if (changed_) changed_();
}

// A child ended by signal 15 arrives as code 143 (128 + 15). No code means that the start failed
// or the child's status could not be collected.
void PaneSession::processTerminated(std::optional<int32_t> exitCode) {
    exitCode_ = exitCode;
    running_ = false;
    log_("pane " + paneID_ + " exited code=" + (exitCode ? std::to_string(*exitCode) : std::string("nil")));
    if (changed_) changed_();
}

void PaneSession::beginAttach(UniqueFD fd, bool replay, std::function<std::string(int64_t)> makeResponse) {
    process_->attach(std::move(fd), replay, std::move(makeResponse));
}

// The pid stays that of the child after it has exited, and is 0 if none was ever started.
PTYPaneInfo PaneSession::info() const {
    return PTYPaneInfo{paneID_, running_, process_->shellPid(), spawnedAt_, rows_, cols_, exitCode_};
}

}  // namespace kestrune
