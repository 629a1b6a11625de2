/*
 * Speaks a short line when an agent stops running. statusChanged passes each change through a
 * series of gates, then picks the first line available: how the turn ended, the agent's reply, or,
 * after two delayed looks by retry, a plain "is done". The gates for settings, focus, a thinking
 * assistant and a live call come before the debounce, so a suppressed change does not use up the
 * pane's announcement.
 */
#include "Panes/AgentDoneAnnouncer.h"

#include <QPointer>
#include <QTimer>

#include "Agents/AgentReplyReader.h"
#include "Assistant/AssistantStore.h"
#include "Support/Log.h"
#include "Support/Unicode.h"
#include "Support/UserDefaults.h"
#include "Voice/AssistantVoicePrefs.h"
#include "Voice/RealtimeVoiceCall.h"
#include "Voice/RoutingSpeechOutput.h"
#include "Workspace/AttentionInbox.h"

namespace kestrune {

namespace {

constexpr const char* tag = "KRN-ANNOUNCE";

std::string trimmed(const std::string& text) { return unicode::trimmed(text); }

}  // namespace

AgentDoneAnnouncer& AgentDoneAnnouncer::shared() {
    static auto* announcer = new AgentDoneAnnouncer;
    return *announcer;
}

// Fills the replaceable hooks with the application's own services. Each is asked at the time of a
// status change, so a changed setting takes effect without a restart.
AgentDoneAnnouncer::AgentDoneAnnouncer(QObject* parent) : QObject(parent) {
    speech = &RoutingSpeechOutput::shared();
    callIsActive = [] {
        auto kind = RealtimeVoiceCall::shared().state().kind;
        // A call still connecting counts as active, so an announcement does not talk over its
        // start.
        return kind == VoiceCallSession::State::Kind::active || kind == VoiceCallSession::State::Kind::connecting;
    };
    announceSelectedOnly = [] { return AssistantVoicePrefs::announceSelectedOnly(); };
    assistantIsThinking = [] { return AssistantStore::shared().anyEngineThinking(); };
    boolDefault = [](const char* key) { return UserDefaults::standard().boolean(key); };
}

AgentDoneAnnouncer::~AgentDoneAnnouncer() = default;

void AgentDoneAnnouncer::say(const std::string& text) {
    // Without a speech output the announcer stays silent, but the gates and the log work as
    // before.
    if (speech) speech->speak(text);  // the speech output keeps or strips the "[pause]" tag
}

void AgentDoneAnnouncer::statusChanged(const std::string& paneID, const std::string& name, AgentPane::Kind kind,
                                       AgentPane::Status from, AgentPane::Status to, const std::string& workspace,
                                       bool isFocused, ReplyResolver resolveReply, std::optional<TurnEnding> ending) {
    using S = AgentPane::Status;
    // Only leaving the running state counts: running to idle speaks, while idle to done does not.
    if (!AttentionInbox::isAgent(kind) || from != S::running || (to != S::done && to != S::idle && to != S::failed)) return;
    // A setting that was never stored counts as off, so speaking has to be switched on.
    if (!boolDefault("Kestrune.speakAgentDone").value_or(false)) return;
    if (boolDefault("Kestrune.assistantMuted").value_or(false)) return;
    if (announceSelectedOnly() && !isFocused) {
        log::tagged(tag, "skipped " + name + " — scope is focused-agent-only");
        return;
    }
    if (assistantIsThinking()) {
        log::tagged(tag, "suppressed " + name + " — assistant is orchestrating and will narrate");
        return;
    }
    if (callIsActive()) {
        log::tagged(tag, "suppressed " + name + " — a voice call is live and will narrate");
        return;
    }
    Date t = now();
    // A debounced change does not renew the stored time, so frequent changes cannot silence a pane
    // for longer than one interval.
    if (auto it = lastAnnouncedAt_.find(paneID); it != lastAnnouncedAt_.end() && t - it->second < debounce) {
        log::tagged(tag, "debounced " + name);
        return;
    }
    // Stored before the reply is known, so a second change during the retries is debounced too.
    lastAnnouncedAt_[paneID] = t;
    std::string label = AgentReplyReader::spokenLabel(name, workspace);
    // A failed or interrupted turn is reported ahead of any reply, since the reply found might
    // belong to an earlier turn.
    if (auto line = endingLine(label, ending)) {
        log::tagged(tag, "announcing " + label + " (turn did not finish)");
        say(*line);
        return;
    }
    std::string reply = trimmed(resolveReply().value_or(""));
    if (!reply.empty()) {
        // The reply itself may hold secrets: the log names the pane only.
        log::tagged(tag, "announcing " + label);
        say(label + ": [pause] " + AgentReplyReader::capped(reply, 3));
        return;
    }
    // An empty reply is not taken as final yet; the resolver is kept and asked again later.
    retry(label, std::move(resolveReply), false);
}

// For the label "Build", a failure without text gives "Build failed." and an interruption "Build
// was interrupted." A finished turn, or no ending at all, gives none, which sends the caller on to
// the reply.
std::optional<std::string> AgentDoneAnnouncer::endingLine(const std::string& label, const std::optional<TurnEnding>& ending) {
    if (!ending) return std::nullopt;
    switch (ending->kind) {
    case TurnEnding::Kind::failed:
        return ending->text.empty() ? label + " failed." : label + " failed: [pause] " + AgentReplyReader::capped(ending->text, 2);
    case TurnEnding::Kind::interrupted: return label + " was interrupted.";
    case TurnEnding::Kind::finished: break;
    }
    return std::nullopt;
}

void AgentDoneAnnouncer::retry(std::string label, ReplyResolver resolve, bool second) {
    // The lambda copies the label and the resolver because it runs after this call has returned.
    // Passing `this` as context cancels the timer if the announcer is destroyed first.
    QTimer::singleShot(second ? secondRetry : firstRetry, this, [this, label, resolve, second] {
        std::string reply = trimmed(resolve().value_or(""));
        if (!reply.empty()) {
            log::tagged(tag, "announcing " + label + " (after retry)");
            say(label + ": [pause] " + AgentReplyReader::capped(reply, 3));
            return;
        }
        // The second look passes true, so the chain ends after two timers and falls through to the
        // plain line.
        if (!second) return retry(label, resolve, true);
        log::tagged(tag, "no reply resolved for " + label + " — speaking done-chime");
        say(label + " is done.");
    });
}

}  // namespace kestrune
