#include "DaemonWire/DaemonPaneTable.h"

#include <cerrno>

#include <sys/socket.h>
#include <unistd.h>

namespace kestrune {

DaemonPaneTable::~DaemonPaneTable() { closeWatch(); }

void DaemonPaneTable::closeWatch() {
    if (watchFD_ >= 0) ::close(watchFD_);
    watchFD_ = -1;
}

bool DaemonPaneTable::watch(const AutomationClient& control) {
    DaemonControlConnection opening;
    static const std::string request = ptyDaemonRequestLine<PTYDaemonMethod::watchPanes>(NoParams{});
    auto answer = AutomationClient::decodeReply<OKResult>(opening.rawCall(control, request));
    if (!answer) {
        // An older daemon knows no such method; anything else (not running, a broken line) may pass.
        if (answer.error().kind == AutomationClient::ClientError::Kind::rpc &&
            answer.error().code == code(PTYDaemonErrorCode::methodNotFound))
            refusedBy_ = daemonPID_;
        return false;
    }
    if (!answer->ok) return false;
    watchFD_ = opening.release();
    watchPath_ = control.socketPath;
    return watchFD_ >= 0;
}

bool DaemonPaneTable::changed() {
    bool any = false;
    char chunk[512];
    for (;;) {
        ssize_t n = ::recv(watchFD_, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0) {
            any = true;  // what the notices say is only that something changed
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return any;
        closeWatch();  // the daemon went (a restart, a shutdown): its successor is asked afresh
        return true;
    }
}

const std::vector<DaemonPaneTable::Pane>& DaemonPaneTable::running(const AutomationClient& control) {
    if (watchFD_ >= 0 && watchPath_ != control.socketPath) closeWatch();
    // Between notices the table stands: the last answer holds.
    if (watchFD_ >= 0 && !answer_.empty() && !changed()) return panes_;
    // Watched before asking, so that a change after the answer is heard.
    if (watchFD_ < 0 && (!refusedBy_ || *refusedBy_ != daemonPID_)) watch(control);
    static const std::string request = ptyDaemonRequestLine<PTYDaemonMethod::hello>(NoParams{});
    ++asked_;
    auto line = connection_.rawCall(control, request);
    if (line && !answer_.empty() && *line == answer_) return panes_;
    answer_.clear();
    panes_.clear();
    auto hello = AutomationClient::decodeReply<PTYHelloResult>(line);
    if (!hello) return panes_;
    for (const auto& p : hello->panes)
        if (p.running) panes_.push_back({p.paneID, p.pid});
    if (refusedBy_ == 0) refusedBy_ = hello->daemonPID;  // the refusal came from this daemon
    daemonPID_ = hello->daemonPID;
    answer_ = std::move(*line);
    return panes_;
}

}  // namespace kestrune
