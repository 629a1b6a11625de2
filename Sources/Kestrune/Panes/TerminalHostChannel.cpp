#include "Panes/TerminalHostChannel.h"

#include "DaemonWire/DaemonControlConnection.h"
#include "DaemonWire/DaemonPTYClient.h"
#include "Panes/HostRequestQueue.h"
#include "Panes/PTYDaemonSupervisor.h"
#include "Panes/PaneTerminalView.h"
#include "Panes/TerminalHost.h"
#include "Platform/QtScheduler.h"
#include "Support/Base64.h"

#include <future>
#include <thread>

namespace kestrune {

namespace {

int64_t steadyNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Nothing when the daemon took the bytes; else why they were not written.
std::optional<std::string> writeToPane(DaemonPTYClient& client, DaemonControlConnection& control,
                                       const PTYWriteParams& params,
                                       DaemonControlConnection::LateAnswer late = DaemonControlConnection::LateAnswer::withdrawUnread) {
    auto answer = control.call<PTYDaemonMethod::write>(client.control(), params, late);
    if (answer) return std::nullopt;
    const auto& e = answer.error();
    return TerminalHostChannel::refusalOf(false, e.kind == AutomationClient::ClientError::Kind::rpc ? e.message : "",
                                          e.caseName());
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

std::optional<std::string> TerminalHostChannel::refusalOf(bool ok, const std::string& rpcMessage,
                                                         std::string_view failure) {
    if (ok) return std::nullopt;
    if (!rpcMessage.empty()) return rpcMessage;
    return "the terminal-session daemon did not take the input (" + std::string(failure) + ")";
}

std::optional<std::optional<std::string>> TerminalHostChannel::sendText(const std::string& text, bool submit) {
    if (!live_.load()) return std::nullopt;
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
    // This is a connection's own thread: it waits for the daemon's answer, so that the reply
    // says whether the text was written. With nothing ahead on the pane's queue the text goes
    // out from here: a hop to a pool thread and back cost the call two wake-ups, which on a busy
    // machine made its tail. The queue is held meanwhile, so input queued by others follows it.
    const std::string paneID = paneID_.toStdString();
    auto control = control_;
    std::optional<std::string> refusal;
    bool wrote = false;
    auto mark = std::make_shared<uint64_t>(0);
    const std::string bytes = submit ? submittedText(text, echo_->bracketedPaste.load()) : text;
    const bool submitting = requests_->startHere(
        [&] {
            *mark = echo_->mark();
            refusal = writeToPane(*client, *control, PTYWriteParams{paneID, base64::encode(bytes)});
            wrote = true;
            return submit && !refusal;
        },
        // The carriage return follows on the queue once the program took the text, holding the
        // queue meanwhile as queueText does.
        [client, control, paneID, hook = refusalHook_, echo = echo_, mark] {
            echo->waitPast(*mark, echoLimit);
            if (auto refused = writeToPane(*client, *control, PTYWriteParams{paneID, base64::encode(std::string("\r"))},
                                           DaemonControlConnection::LateAnswer::await);
                refused && hook)
                hook(*refused);
        });
    if (submitting || wrote) return refusal;
    auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
    auto delivered = answer->get_future();
    queueText(std::move(client), text, submit,
              [answer](std::optional<std::string> refusal) { answer->set_value(std::move(refusal)); });
    try {
        return delivered.get();
    } catch (const std::future_error&) {
        return std::optional<std::string>("the input was not written");  // its request never ran
    }
}

void TerminalHostChannel::queueText(std::shared_ptr<DaemonPTYClient> client, const std::string& text, bool submit,
                                    Delivery delivered) {
    std::string paneID = paneID_.toStdString();
    PTYWriteParams params{paneID, base64::encode(submit ? submittedText(text, echo_->bracketedPaste.load()) : text)};
    auto hook = refusalHook_;  // a copy: the task may outlive the channel
    std::optional<PTYWriteParams> enter;
    if (submit) enter = PTYWriteParams{paneID, base64::encode(std::string("\r"))};
    requests_->async([client, control = control_, params, delivered = std::move(delivered), hook, enter, echo = echo_] {
        const uint64_t mark = echo->mark();
        auto refusal = writeToPane(*client, *control, params);
        if (delivered) delivered(refusal);
        else if (refusal && hook) hook(*refusal);
        // The carriage return follows once the program answered the text on its screen, and
        // holds the pane's queue meanwhile: text or keys sent after a submit must not reach the
        // program before its Return. Text that was not written is not submitted.
        if (!enter || refusal) return;
        echo->waitPast(mark, echoLimit);
        // Its text is in: the Return waits for the daemon however long that takes.
        if (auto refused = writeToPane(*client, *control, *enter, DaemonControlConnection::LateAnswer::await);
            refused && hook)
            hook(*refused);
    });
}

std::string TerminalHostChannel::submittedText(const std::string& text, bool bracketedPaste) {
    if (!bracketedPaste || text.empty()) return text;
    constexpr std::string_view start = "\x1b[200~", end = "\x1b[201~";
    // A caller's own whole paste goes as it was made: its line breaks are the ones it chose.
    if (text.size() >= start.size() + end.size() && text.starts_with(start) && text.ends_with(end)) {
        const std::string_view between = std::string_view(text).substr(start.size(), text.size() - start.size() - end.size());
        if (between.find(start) == std::string_view::npos && between.find(end) == std::string_view::npos) return text;
    }
    // Text that ended the paste itself would be typed keys again, a Return among them.
    std::string inner = text;
    // Until none is left: taking one out may join the bytes around it into another.
    for (bool found = true; found;) {
        found = false;
        for (std::string_view marker : {std::string_view("\x1b[201~"), std::string_view("\x1b[200~")})
            for (size_t at; (at = inner.find(marker)) != std::string::npos; found = true) inner.erase(at, marker.size());
    }
    // Line breaks as a pasting terminal sends them.
    std::string pasted;
    pasted.reserve(inner.size());
    for (size_t i = 0; i < inner.size(); ++i) {
        if (inner[i] == '\r' && i + 1 < inner.size() && inner[i + 1] == '\n') continue;
        pasted.push_back(inner[i] == '\n' ? '\r' : inner[i]);
    }
    return "\x1b[200~" + pasted + "\x1b[201~";
}

uint64_t TerminalHostChannel::Echo::mark() {
    std::lock_guard lock(mutex);
    return count;
}

void TerminalHostChannel::Echo::waitPast(uint64_t mark, std::chrono::steady_clock::duration limit) {
    std::unique_lock lock(mutex);
    arrived.wait_for(lock, limit, [&] { return count > mark; });
}

void TerminalHostChannel::noteOutput(bool bracketedPaste) {
    echo_->bracketedPaste.store(bracketedPaste);
    {
        std::lock_guard lock(echo_->mutex);
        ++echo_->count;
    }
    echo_->arrived.notify_all();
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
