/*
 * Carries out what a VoiceCallSession decides. Socket messages, timer ticks and tool replies reach
 * pump as events; the session answers with effects, run performs them in order, and publish then
 * copies the session's state to the Qt properties. start must build the session before pump does
 * anything, and when the session reports its end, teardown drops it and the object can start
 * again. Callbacks that outlive a step carry the generation number of their call, so that those of
 * an earlier call do nothing. testConnection stands apart: it uses its own socket and touches no
 * call.
 */
#include "Voice/RealtimeVoiceCall.h"

#include <QPointer>
#include <QTimer>
#include <QUrlQuery>

#include "Automation/AgentToolCatalog.h"
#include "Automation/AutomationWire.h"
#include <qcoro/qcorotask.h>
#include "Chat/AssistantPromptText.h"
#include "Support/JSON.h"
#include "Support/Log.h"
#include "Support/UUID.h"
#include "Support/Unicode.h"
#include "Voice/AssistantVoicePrefs.h"
#include "Voice/RealtimeAudioEngine.h"
#include "Voice/RealtimeTransport.h"
#include "Voice/RoutingSpeechOutput.h"
#include "Voice/SpeechActivity.h"
#include "Voice/WebSocketTransport.h"

namespace kestrune {

using SK = VoiceCallSession::State::Kind;
using Act = VoiceCallSession::State::Activity;
using EK = VoiceCallSession::Event::Kind;
using FK = VoiceCallSession::Effect::Kind;

std::string describe(const VoiceCallSession::State& state) {
    switch (state.kind) {
    case SK::idle: return "idle";
    case SK::connecting: return "connecting";
    case SK::ended: return "ended(" + state.reason + ")";
    case SK::active:
        switch (state.activity) {
        case Act::listening: return "active(listening)";
        case Act::speaking: return "active(speaking)";
        case Act::working: return "active(working)";
        }
    }
    return "?";
}

namespace {
// The id is fixed at 1, as in toolRequestLine. Replies are matched to their tool call by the
// callID captured in dispatchTool, not by this id.
std::string rpcError(int64_t code, const std::string& message) {
    return encodeJSON(Json{{"jsonrpc", "2.0"}, {"id", 1}, {"error", Json{{"code", code}, {"message", message}}}});
}
}  // namespace

// Allocated once and not deleted, so no destructor runs for it during static destruction at exit.
RealtimeVoiceCall& RealtimeVoiceCall::shared() {
    static auto* instance = new RealtimeVoiceCall;
    return *instance;
}

// Returned by reference so that the binder can assign to it. The default dispatchRPC looks here at
// each request, so a layer bound after construction still takes effect.
std::function<void(const std::string&, RealtimeVoiceCall::Reply)>& RealtimeVoiceCall::actionLayer() {
    static std::function<void(const std::string&, Reply)> layer;
    return layer;
}

// Installs working defaults for the seams. They hold a QPointer because a copied std::function can
// outlive this object; the pointer then reads null and the call does nothing.
RealtimeVoiceCall::RealtimeVoiceCall(QObject* parent) : QObject(parent) {
    tick_ = new QTimer(this);
    tick_->setInterval(1000);
    connect(tick_, &QTimer::timeout, this, [this] { pump(VoiceCallSession::Event::of(EK::tick)); });
    QPointer<RealtimeVoiceCall> self(this);
    makeTransport = [] { return std::make_shared<WebSocketTransport>(); };
    beginAudio = [self](std::function<void(const std::string&)> sink) {
        if (self) self->audio().start(std::move(sink));
    };
    endAudio = [self] {
        if (self) self->audio().stop();
    };
    playback = [self](const std::string& data) {
        if (self) self->audio().play(data);
    };
    // teardown flushes after endAudio, so an engine that is not running is left alone.
    flushPlayback = [self] {
        if (self && self->audio().running()) self->audio().flush();
    };
    dispatchRPC = [](const std::string& line, Reply reply) {
        if (auto& layer = actionLayer()) {
            layer(line, std::move(reply));
            return;
        }
        reply(rpcError(code(AutomationErrorCode::internalError), "no action layer is bound"));
    };
    // Placeholders until start binds a conversation. Calling an empty std::function would throw,
    // so these do nothing instead.
    appendMessage = [](Role, const std::string&) {};
    updateAssistantMessage = [](const std::string&, const std::string&) {};
    speakWarning = [](const std::string& text) { RoutingSpeechOutput::shared().speak(text); };
}

// Gives back the speech token if the object dies while the assistant is speaking; otherwise
// SpeechActivity would keep counting a speaker that is gone.
RealtimeVoiceCall::~RealtimeVoiceCall() {
    if (callSpeechToken_) {
        SpeechActivity::shared().endSpeech(*callSpeechToken_);
        SpeechActivity::shared().endLevelSource();
    }
}

// Created at first use, so a call whose audio seams are replaced need not build an engine. The
// QObject parent owns it.
RealtimeAudioEngine& RealtimeVoiceCall::audio() {
    if (!audio_) audio_ = new RealtimeAudioEngine(this);
    return *audio_;
}

bool RealtimeVoiceCall::isLive() const { return state_.kind == SK::connecting || state_.kind == SK::active; }

RealtimeVoiceCall::CallState RealtimeVoiceCall::callState() const {
    switch (state_.kind) {
    case SK::idle: return CallState::Idle;
    case SK::connecting: return CallState::Connecting;
    case SK::ended: return CallState::Ended;
    case SK::active:
        switch (state_.activity) {
        case Act::listening: return CallState::Listening;
        case Act::speaking: return CallState::Speaking;
        case Act::working: return CallState::Working;
        }
    }
    return CallState::Idle;
}

QUrl RealtimeVoiceCall::callURL(const RealtimeProvider& provider) {
    QUrl url = provider.url;
    QUrlQuery query;
    query.addQueryItem("model", QString::fromStdString(provider.model()));
    url.setQuery(query);
    return url.isValid() ? url : provider.url;
}

// Does nothing while a call is live, without a current provider, or when the conversation is gone.
// The conversation is locked just for this function; the call keeps a weak reference and so does
// not prolong its life.
void RealtimeVoiceCall::start(std::weak_ptr<VoiceCallConversation> engine, const std::string& paneSnapshot) {
    log::tagged("KRN-CALL", "start() requested (state=" + describe(state_) + ")");
    if (isLive()) return;
    auto provider = RealtimeProvider::current();
    auto conversation = engine.lock();
    if (!provider || !conversation) return;
    provider_ = provider;
    assistantBuffer_.clear();
    assistantMessageID_.reset();
    // Both message functions are bound anew for each call, replacing whatever was set before. Once
    // the conversation is destroyed they drop their text quietly.
    appendMessage = [engine](Role role, const std::string& text) {
        if (auto e = engine.lock()) e->appendExternalMessage(role, text);
    };
    updateAssistantMessage = [engine](const std::string& id, const std::string& text) {
        if (auto e = engine.lock()) e->updateOrAppendExternalMessage(id, Role::assistant, text);
    };
    const std::string instructions =
        AssistantPrompt::preamble(conversation->workspaceName(), paneSnapshot) +
        "\nYou are on a VOICE call: speak concisely, narrate before long tool sequences, never read IDs or UUIDs aloud.";
    Json tools = Json::array();
    for (auto& t : AgentToolCatalog::realtimeTools()) tools.push_back(t);
    const std::string first = RealtimeCodec::sessionUpdate(provider->flavor(), instructions, tools);
    // The session gets its clock and its first session message up front, so it needs no access to
    // settings or the provider.
    session_.emplace([] { return dates::now(); }, AssistantVoicePrefs::realtimeSilenceHangup(), first);
    // Must come before the pump below: the connect effect captures this number in the socket and
    // microphone callbacks.
    ++generation_;
    tick_->start();
    pump(VoiceCallSession::Event::of(EK::start));
}

// May be entered again from within run, for example when the transport reports `opened` during
// connect. The effects are a local value, so a nested call cannot invalidate the loop. If that
// nested call ended the session, it has already published and synced, and the outer one just
// returns.
void RealtimeVoiceCall::pump(const VoiceCallSession::Event& event) {
    if (!session_) return;
    const auto effects = session_->handle(event);
    for (const auto& effect : effects) {
        run(effect);
        if (!session_) return;  // an effect tore the call down
    }
    // Cleared after the effects have run, so the last text of this response still lands in its
    // message and the next response opens a new one.
    if (event.kind == EK::server && event.server.kind == RealtimeEvent::Kind::responseDone) {
        assistantBuffer_.clear();
        assistantMessageID_.reset();
    }
    // teardown destroys the session, so its state cannot be read afterwards. A default State and
    // zero seconds are published instead, and observers do not see the ended state.
    if (session_->state().kind == SK::ended) {
        assistantBuffer_.clear();
        assistantMessageID_.reset();
        teardown();
        publish(VoiceCallSession::State{}, 0);
    } else {
        publish(session_->state(), session_->callSeconds());
    }
    // Reads state_, so it has to follow publish.
    syncSpeechActivity();
}

// Each value is stored before its signal, so a slot reads the new one, and an unchanged value
// emits nothing. The state goes first: a stateChanged slot still sees the previous callSeconds.
void RealtimeVoiceCall::publish(const VoiceCallSession::State& state, int seconds) {
    if (!(state == state_)) {
        state_ = state;
        Q_EMIT stateChanged();
    }
    if (seconds != callSeconds_) {
        callSeconds_ = seconds;
        Q_EMIT callSecondsChanged();
    }
}

void RealtimeVoiceCall::run(const VoiceCallSession::Effect& effect) {
    switch (effect.kind) {
    case FK::connect: connectTransport(); break;
    case FK::send:
        if (transport_) transport_->send(effect.text);
        break;
    case FK::playAudio: playback(effect.text); break;
    case FK::flushPlayback: flushPlayback(); break;
    // What the user says closes the current assistant message; later assistant text starts a new
    // one below it.
    case FK::appendUserTranscript:
        assistantBuffer_.clear();
        assistantMessageID_.reset();
        appendMessage(Role::user, effect.text);
        break;
    case FK::appendAssistantTranscript: appendAssistantDelta(effect.text); break;
    case FK::dispatchTool: dispatchTool(effect.callID, effect.name, effect.argumentsJSON); break;
    case FK::speak: speakWarning(effect.text); break;
    // The transport is closed but kept; teardown releases it.
    case FK::disconnect:
        if (transport_) transport_->close();
        endAudio();
        break;
    case FK::callEnded: {
        log::tagged("KRN-CALL", "ended: " + effect.text);
        // The reason text alone decides the role, by case-sensitive substring: "connection lost"
        // is posted as an error, "hung up" as a tool message. Rewording a reason can therefore
        // change how it is shown.
        const bool failure = effect.text.find("failed") != std::string::npos ||
                             effect.text.find("error") != std::string::npos || effect.text.find("lost") != std::string::npos;
        appendMessage(failure ? Role::error : Role::tool, "Call ended: " + effect.text);
        break;
    }
    }
}

// Sends the whole text so far, not the delta, under one message ID. The buffer itself stays
// untrimmed so that spaces between deltas survive: " Hel", "lo " and "there" show as "Hel",
// "Hello" and "Hello there". Blank text creates no message.
void RealtimeVoiceCall::appendAssistantDelta(const std::string& delta) {
    assistantBuffer_ += delta;
    const std::string text = unicode::trimmed(assistantBuffer_);
    if (text.empty()) return;
    if (!assistantMessageID_) assistantMessageID_ = uuid::make();
    updateAssistantMessage(*assistantMessageID_, text);
}

void RealtimeVoiceCall::connectTransport() {
    if (!provider_) return;
    const std::string key = provider_->storedKey();
    const QUrl url = callURL(*provider_);
    transport_ = makeTransport();
    QPointer<RealtimeVoiceCall> self(this);
    // Captured by value; teardown raises generation_, after which events and audio frames of this
    // connection no longer match and are dropped.
    const int generation = generation_;
    transport_->onEvent = [self, generation](const TransportEvent& e) {
        if (self && self->generation_ == generation) self->handleTransport(e);
    };
    // Keep this call's transport alive while connect reports `opened` into the pump.
    auto transport = transport_;
    transport->connect(url, {{"Authorization", "Bearer " + key}});
    // Microphone frames go straight to the transport without passing through the session, and
    // capture is started without waiting for `opened`.
    beginAudio([self, generation](const std::string& frame) {
        if (self && self->generation_ == generation && self->transport_)
            self->transport_->send(RealtimeCodec::inputAudioAppend(frame));
    });
}

// Turns socket events into session events. Text that the codec cannot decode is ignored and does
// not end the call.
void RealtimeVoiceCall::handleTransport(const TransportEvent& event) {
    switch (event.kind) {
    case TransportEvent::Kind::opened:
        log::tagged("KRN-CALL", "socket opened");
        pump(VoiceCallSession::Event::of(EK::socketOpened));
        break;
    case TransportEvent::Kind::closed:
        log::tagged("KRN-CALL", "socket closed");
        pump(VoiceCallSession::Event::of(EK::socketClosed));
        break;
    case TransportEvent::Kind::failed:
        // While active the session ends the call as lost; while connecting, as failed.
        log::tagged("KRN-CALL", "socket FAILED: " + event.text);
        pump(VoiceCallSession::Event::failed(event.text));
        break;
    case TransportEvent::Kind::text: {
        auto decoded = RealtimeCodec::decode(event.text);
        if (!decoded) return;
        // Audio deltas are kept out of the log; other events are logged by their first 120
        // graphemes.
        if (decoded->kind != RealtimeEvent::Kind::audioDelta)
            log::tagged("KRN-CALL", "event: " + unicode::graphemePrefix(event.text, 120));
        pump(VoiceCallSession::Event::fromServer(*decoded));
        break;
    }
    }
}

// Empty arguments count as an empty object, so a tool without parameters gets "params": {}.
// Anything else must parse to an object: "[1]" yields the invalid-params error. The error side is
// already an encoded JSON-RPC response, ready to be handed back as the tool's result.
Result<std::string, std::string> RealtimeVoiceCall::toolRequestLine(const std::string& name,
                                                                    const std::string& argumentsJSON) {
    const auto map = AgentToolCatalog::methodMap();
    auto method = map.find(name);
    if (method == map.end()) return unexpected(rpcError(code(AutomationErrorCode::methodNotFound), "unknown tool: " + name));
    Json params = Json::object();
    if (!argumentsJSON.empty()) {
        auto parsed = parseJSON(argumentsJSON);
        if (!parsed || !parsed->is_object())
            return unexpected(rpcError(code(AutomationErrorCode::invalidParams), "invalid params: the tool arguments are not a JSON object"));
        params = *parsed;
    }
    return encodeJSON(Json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", method->second}, {"params", params}});
}

// Both outcomes are posted to the event loop, so a reply cannot re-enter pump while it is still
// running the effects that asked for the tool. Ending the call does not cancel a request already
// posted; its reply is dropped by finish.
void RealtimeVoiceCall::dispatchTool(const std::string& callID, const std::string& name, const std::string& argumentsJSON) {
    appendMessage(Role::tool, name + " \u2026");
    QPointer<RealtimeVoiceCall> self(this);
    const int generation = generation_;
    auto finish = [self, generation, callID](std::string response) {
        if (!self || self->generation_ != generation) return;
        self->pump(VoiceCallSession::Event::finished(callID, std::move(response)));
    };
    auto line = toolRequestLine(name, argumentsJSON);
    if (!line) {
        // Refused without reaching the action layer; the model hears why.
        QTimer::singleShot(0, this, [finish, error = line.error()] { finish(error); });
        return;
    }
    QTimer::singleShot(0, this, [self, finish, request = *line] {
        if (self) self->dispatchRPC(request, finish);
    });
}

// callSpeechToken_ is set exactly while speech is registered, which keeps begin and end calls
// paired however often pump calls this.
void RealtimeVoiceCall::syncSpeechActivity() {
    const bool speaking = state_.kind == SK::active && state_.activity == Act::speaking;
    if (speaking && !callSpeechToken_) {
        callSpeechToken_ = SpeechActivity::shared().beginSpeech();
        SpeechActivity::shared().beginLevelSource();
    } else if (!speaking && callSpeechToken_) {
        SpeechActivity::shared().endSpeech(*callSpeechToken_);
        SpeechActivity::shared().endLevelSource();
        callSpeechToken_.reset();
    }
}

// A disconnect effect may have closed the transport and stopped the audio before, so both must
// bear a second call. Resetting the session makes pump ignore late events, and raising the
// generation silences callbacks that are still held elsewhere.
void RealtimeVoiceCall::teardown() {
    tick_->stop();
    if (transport_) {
        transport_->close();
        // Teardown may run inside the transport's own event handler: release it afterwards.
        QTimer::singleShot(0, this, [released = std::move(transport_)] {});
        transport_.reset();
    }
    endAudio();
    flushPlayback();
    session_.reset();
    provider_.reset();
    ++generation_;
}

namespace {
// One connection test: the transport, its deadline and the one answer.
struct ConnectionProbe : QObject {
    WebSocketTransport transport;
    QTimer timer;
    bool finished = false;
    std::function<void(Result<void, std::string>)> done;

    // The first result wins. The flag is set before close, so an event raised by closing cannot
    // answer twice. Deletion is deferred because this runs inside a handler of the probe's own
    // transport or timer.
    void finish(Result<void, std::string> result) {
        if (finished) return;
        finished = true;
        timer.stop();
        transport.close();
        auto answer = std::move(done);
        deleteLater();
        answer(std::move(result));
    }
};
}  // namespace

// Without a stored key the answer comes before this function returns.
void RealtimeVoiceCall::testConnection(const RealtimeProvider& provider,
                                       std::function<void(Result<void, std::string>)> done) {
    const std::string key = provider.storedKey();
    if (key.empty()) {
        done(unexpected(std::string("No API key stored.")));
        return;
    }
    // Has no parent: the probe lives until finish deletes it, and the deadline guarantees that
    // finish is reached while the event loop runs.
    auto* probe = new ConnectionProbe;
    probe->done = std::move(done);
    probe->transport.onEvent = [probe](const TransportEvent& e) {
        switch (e.kind) {
        case TransportEvent::Kind::failed: probe->finish(unexpected(e.text)); break;
        case TransportEvent::Kind::closed:
            probe->finish(unexpected(std::string("connection closed before session.created")));
            break;
        // An open socket is not yet success; the provider must still answer with session.created
        // or an error. Other messages leave the probe waiting.
        case TransportEvent::Kind::opened: break;
        case TransportEvent::Kind::text:
            if (auto ev = RealtimeCodec::decode(e.text)) {
                if (ev->kind == RealtimeEvent::Kind::serverError) probe->finish(unexpected(ev->text));
                else if (ev->kind == RealtimeEvent::Kind::sessionCreated) probe->finish({});
            }
            break;
        }
    };
    probe->timer.setSingleShot(true);
    QObject::connect(&probe->timer, &QTimer::timeout, probe,
                     [probe] { probe->finish(unexpected(std::string("timed out waiting for session.created"))); });
    // Started before connect, so the 10 seconds cover the connection setup too.
    probe->timer.start(10000);
    probe->transport.connect(callURL(provider), {{"Authorization", "Bearer " + key}});
}

}  // namespace kestrune
