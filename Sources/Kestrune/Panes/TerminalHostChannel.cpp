#include "Panes/TerminalHostChannel.h"

#include "DaemonWire/DaemonControlConnection.h"
#include "DaemonWire/DaemonPTYClient.h"
#include "Panes/HostRequestQueue.h"
#include "Panes/PTYDaemonSupervisor.h"
#include "Panes/PaneTerminalView.h"
#include "Panes/TerminalHost.h"
#include "Platform/QtScheduler.h"
#include "Support/Base64.h"

namespace kestrune {

namespace {

int64_t steadyNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void writeToPane(DaemonPTYClient& client, DaemonControlConnection& control, const PTYWriteParams& params) {
    (void)control.call<PTYDaemonMethod::write>(client.control(), params);
}

}  // namespace

TerminalHostChannel::TerminalHostChannel(QString paneID, std::shared_ptr<HostRequestQueue> requests,
                                         std::shared_ptr<DaemonControlConnection> control)
    : paneID_(std::move(paneID)), requests_(std::move(requests)), control_(std::move(control)) {}

std::shared_ptr<const TerminalHostChannel::Screen> TerminalHostChannel::screen() {
    std::shared_ptr<const Screen> screen;
    {
        std::lock_guard lock(mutex_);
        screen = screen_;
    }
    markWanted();
    return live_.load() ? screen : nullptr;
}

bool TerminalHostChannel::sendText(const std::string& text, bool submit) {
    if (!live_.load()) return false;
    std::shared_ptr<DaemonPTYClient> client;
    {
        std::lock_guard lock(mutex_);
        client = client_;
    }
    if (!client) client = PTYDaemonSupervisor::shared().client();
    // The pane's status follows typed input; that bookkeeping is the GUI thread's.
    QtScheduler::shared().post([typed = typed_, text, submit] {
        if (typed) typed(text, submit);
    });
    queueText(std::move(client), text, submit);
    return true;
}

void TerminalHostChannel::queueText(std::shared_ptr<DaemonPTYClient> client, const std::string& text, bool submit) {
    std::string paneID = paneID_.toStdString();
    PTYWriteParams params{paneID, base64::encode(text)};
    requests_->async([client, control = control_, params] { writeToPane(*client, *control, params); });
    if (!submit) return;
    PTYWriteParams enter{paneID, base64::encode(std::string("\r"))};
    requests_->asyncAfter(TerminalHost::submitDelay,
                          [client, control = control_, enter] { writeToPane(*client, *control, enter); });
}

std::string TerminalHostChannel::tail(const Screen& screen, int lines) {
    if (lines <= 0) return "";
    size_t end = screen.size();
    while (end > 0 && screen[end - 1].empty()) --end;
    size_t count = static_cast<size_t>(lines);
    size_t from = end > count ? end - count : 0;
    std::string out;
    for (size_t i = from; i < end; ++i) {
        if (i != from) out.push_back('\n');
        out += screen[i];
    }
    return out;
}

bool TerminalHostChannel::screenWanted() const { return steadyNanos() < wantedUntil_.load(); }

void TerminalHostChannel::markWanted() {
    wantedUntil_.store(steadyNanos() + std::chrono::duration_cast<std::chrono::nanoseconds>(wantedFor).count());
}

void TerminalHostChannel::publish(Screen screen) {
    auto next = std::make_shared<const Screen>(std::move(screen));
    std::lock_guard lock(mutex_);
    screen_ = std::move(next);
}

void TerminalHostChannel::invalidate() {
    std::shared_ptr<const Screen> old;
    std::lock_guard lock(mutex_);
    old.swap(screen_);
}

void TerminalHostChannel::setLive(bool live) {
    live_.store(live);
    if (!live) invalidate();
}

void TerminalHostChannel::setClient(std::shared_ptr<DaemonPTYClient> client) {
    std::lock_guard lock(mutex_);
    client_ = std::move(client);
}

}  // namespace kestrune
