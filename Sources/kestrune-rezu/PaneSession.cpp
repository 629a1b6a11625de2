#include "PaneSession.h"

#include <cstdlib>

#include <sys/socket.h>

#include "SocketIO.h"
#include "Support/Scheduler.h"

namespace kestrune {

PaneSession::PaneSession(const PTYSpawnParams& params, StrandScheduler& queue, DaemonLogFunction log)
    : paneID_(params.paneID),
      spawnedAt_(dates::now()),
      rows_(params.initialRows),
      cols_(params.initialCols),
      log_(std::move(log)),
      queue_(queue) {}

PaneSession::~PaneSession() = default;

std::shared_ptr<PaneSession> PaneSession::create(const PTYSpawnParams& params, StrandScheduler& queue,
                                                 DaemonLogFunction log) {
    std::shared_ptr<PaneSession> session(new PaneSession(params, queue, std::move(log)));
    session->start(params);
    return session;
}

std::vector<std::string> PaneSession::childEnvironment(
    const std::map<std::string, std::string>& requested,
    const std::function<const char*(const char*)>& daemonEnvironment) {
    std::map<std::string, std::string> env = requested;
    for (const char* name : {"HOME", "PATH", "USER", "LOGNAME", "SHELL"}) {
        if (env.count(name)) continue;
        if (const char* value = daemonEnvironment(name)) env.emplace(name, value);
    }
    std::vector<std::string> entries;
    entries.reserve(env.size());
    for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
    return entries;
}

void PaneSession::start(const PTYSpawnParams& params) {
    process_ = std::make_unique<PosixPTY>(weak_from_this(), queue_);
    auto env = childEnvironment(params.env, [](const char* name) { return std::getenv(name); });
    process_->startProcess(params.executable, params.args, env);
    running_ = process_->running();
}

void PaneSession::resize(int64_t cols, int64_t rows) {
    cols_ = std::max<int64_t>(cols, 0);
    rows_ = std::max<int64_t>(rows, 0);
    process_->setWindowSize(rows_, cols_);
}

void PaneSession::dataReceived(std::string_view slice) {
    ring_.append(slice);
    if (!attachFD_) return;
    if (!rezu::writeAll(*attachFD_, slice)) {
        log_("pane " + paneID_ + " attach displaced mid-write (client stalled or gone)");
        ::shutdown(*attachFD_, SHUT_RDWR);
        attachFD_.reset();
    }
}

void PaneSession::processTerminated(std::optional<int32_t> exitCode) {
    exitCode_ = exitCode;
    running_ = false;
    log_("pane " + paneID_ + " exited code=" + (exitCode ? std::to_string(*exitCode) : std::string("nil")));
    if (attachFD_) ::shutdown(*attachFD_, SHUT_WR);
}

void PaneSession::beginAttach(int fd, bool replay, const std::function<std::string(int64_t)>& makeResponse) {
    if (attachFD_ && *attachFD_ != fd) ::shutdown(*attachFD_, SHUT_RDWR);
    attachFD_.reset();
    rezu::setSendTimeout(fd, std::chrono::seconds(2));
    std::string_view snapshot = replay ? std::string_view(ring_.bytes()) : std::string_view();
    std::string line = makeResponse(int64_t(snapshot.size()));
    if (!rezu::writeLine(fd, line) || !rezu::writeAll(fd, snapshot)) {
        ::shutdown(fd, SHUT_RDWR);
        return;
    }
    attachFD_ = fd;
    if (!running_) ::shutdown(fd, SHUT_WR);
}

void PaneSession::endAttach(int fd) {
    if (attachFD_ && *attachFD_ == fd) attachFD_.reset();
}

PTYPaneInfo PaneSession::info() const {
    return PTYPaneInfo{paneID_, running_, process_->shellPid(), spawnedAt_, rows_, cols_, exitCode_};
}

}  // namespace kestrune
