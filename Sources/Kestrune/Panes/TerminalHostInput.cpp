// What a terminal host sends its process: typed keys, text, sizes; and what it notes of them.
#include "Panes/TerminalHost.h"

#include "DaemonWire/DaemonControlConnection.h"
#include "DaemonWire/DaemonPTYClient.h"
#include "Panes/PaneTerminalView.h"
#include "Support/Base64.h"
#include "Panes/TerminalHostParts.h"

namespace kestrune {

using terminal_host::onMain;
using terminal_host::stoppingAll;

void TerminalHost::queueRequest(std::function<void(DaemonPTYClient&, DaemonControlConnection&)> request) {
    std::shared_ptr<DaemonPTYClient> client = clientPointer();
    rpcQueue_->async([client, control = control_, request = std::move(request)] { request(*client, *control); });
}

namespace {
// Typed keys the daemon refused are told on the pane.
void tellRefusal(const std::shared_ptr<TerminalHostChannel>& channel, const Result<std::string, AutomationClient::ClientError>& line) {
    auto answer = AutomationClient::decodeReply<OKResult>(line);
    if (answer) return;
    const auto& e = answer.error();
    if (auto refusal = TerminalHostChannel::refusalOf(false, e.kind == AutomationClient::ClientError::Kind::rpc ? e.message : "",
                                                      e.caseName()))
        channel->reportRefusal(*refusal);
}
}  // namespace

void TerminalHost::write(std::string bytes) {
    if (!status_.isRunning() || bytes.empty()) return;
    // A program being stopped may already have given its terminal back: the terminal would echo
    // what reaches it now (a focus report as "^[[I") onto the screen that is kept.
    if (stopAsked_ || stoppingAll) return;
    const uint64_t seq = ++inputSeq_;
    if (reconnecting_) {
        holdInput({std::move(bytes), false, {}, seq});
        return;
    }
    PTYWriteParams params{paneID_.toStdString(), base64::encode(bytes)};
    // Typed keys go out from here when nothing is ahead of them on the pane's queue: a hop to a
    // pool thread costs an echo its wake-up, which on a busy machine is many milliseconds. The
    // answer is read on the queue, before anything queued after this.
    std::shared_ptr<DaemonPTYClient> client = clientPointer();
    const std::string line = AutomationClient::requestLine(rawValue(PTYDaemonMethod::write), params);
    auto control = control_;
    auto channel = channel_;
    // A remote pane's keys outlive a lost tunnel: keys that never reached its forward are sent
    // again once the host is back; keys lost with the connection are said to be in doubt.
    std::function<void(const Result<std::string, AutomationClient::ClientError>&)> answered;
    if (remoteClient_) {
        answered = [self = QPointer<TerminalHost>(this), channel, bytes, seq](
                       const Result<std::string, AutomationClient::ClientError>& answer) {
            using Kind = AutomationClient::ClientError::Kind;
            if (answer || (answer.error().kind != Kind::socketUnavailable && answer.error().kind != Kind::io))
                return tellRefusal(channel, answer);
            const bool unsent = answer.error().kind == Kind::socketUnavailable;
            onMain(self, [bytes, seq, unsent](TerminalHost& host) { host.inputNotDelivered(bytes, seq, unsent); });
        };
    } else {
        answered = [channel](const Result<std::string, AutomationClient::ClientError>& answer) { tellRefusal(channel, answer); };
    }
    if (rpcQueue_->startHere([&] { return control->sendWithoutWaiting(client->control(), line); },
                             [control, answered] { answered(control->awaitAnswer()); }))
        return;
    queueRequest([params, answered](DaemonPTYClient& c, DaemonControlConnection& k) {
        answered(k.rawCall(c.control(), AutomationClient::requestLine(rawValue(PTYDaemonMethod::write), params)));
    });
}

QString TerminalHost::keysInDoubtText() const {
    return QStringLiteral("%1 stopped answering while keys were on their way: what was typed just before may not "
                          "have arrived. Check the screen.").arg(hostLabel());
}

void TerminalHost::holdInput(HeldInput input) {
    // In the order it was typed: keys handed back by a lost tunnel go before those typed since.
    auto at = std::find_if(heldInput_.begin(), heldInput_.end(), [&](const HeldInput& h) { return h.seq > input.seq; });
    heldInput_.insert(at, std::move(input));
}

void TerminalHost::inputNotDelivered(const std::string& bytes, uint64_t seq, bool unsent) {
    if (!status_.isRunning() || intentionalDetach_) return;
    if (!unsent) {
        // Said now and again when the pane is back, where the user looks for it.
        keysInDoubt_ = true;
        showNotice(keysInDoubtText());
        return;
    }
    // Never sent: held, in its place, until the pane is attached again.
    holdInput({bytes, false, {}, seq});
    if (!reconnecting_) setReconnecting(true);
}

void TerminalHost::sendText(const std::string& text, bool submit, TerminalHostChannel::Delivery delivered) {
    if (!status_.isRunning()) {
        if (delivered) delivered(std::string("the pane's process is not running"));
        return;
    }
    // Queued before anything the note sets off (a notice waiting for an empty line).
    if (reconnecting_)
        holdInput({text, submit, std::move(delivered), ++inputSeq_});
    else
        channel_->queueText(clientPointer(), text, submit, std::move(delivered));
    noteInput(text, submit);
}

std::function<bool(const QString&)>& TerminalHost::questionHook() {
    static std::function<bool(const QString&)> hook;
    return hook;
}

void TerminalHost::noteInput(std::string_view bytes, bool submit, bool pasted) {
    // No byte reached the program: nothing was typed, nor any question answered.
    if (bytes.empty() && !submit) return;
    const bool wasEmpty = typedLine_.empty();
    bool submitted = false;
    // "1" in the program's menu is its answer, no text on the line a notice waits to find empty.
    if (auto& asking = questionHook(); !asking || !asking(paneID_)) {
        submitted = typedLine_.feed(bytes);
        if (submit) submitted = typedLine_.submit() || submitted;
    }
    if (auto& hook = PaneTerminalView::inputHook(); hook && (submitted || !pasted)) hook(paneID_, submitted);
    // A submitted line is a turn: what waits for an empty line waits for its end instead.
    if (typedLine_.empty() != wasEmpty && !submitted) Q_EMIT inputLineChanged();
}

bool TerminalHost::bracketedPaste() const { return terminalView_->emulator().bracketedPaste(); }

void TerminalHost::viewGridChanged() {
    if (screenKept_ && !keptText_.empty() && !reshowingKept_ && status_.kind == Status::Kind::exited) {
        reshowingKept_ = true;
        showKeptScreen(*terminalView_);
        reshowingKept_ = false;
    }
    screenChanged(false);
}

void TerminalHost::viewResized(int cols, int rows) {
    screenChanged(false);
    // A host that left its pane to the daemon (the window quitting) no longer sizes it: a newer
    // host may have adopted it at another size.
    if (!status_.isRunning() || intentionalDetach_ || cols <= 0 || rows <= 0) return;
    PTYResizeParams params{paneID_.toStdString(), cols, rows};
    queueRequest([params](DaemonPTYClient& c, DaemonControlConnection& k) {
        (void)k.call<PTYDaemonMethod::resize>(c.control(), params);
    });
}

}  // namespace kestrune
