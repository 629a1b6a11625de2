/*
 * Starts the shared realtime call on a conversation that only logs its messages, after optionally
 * replacing the call's audio hooks with ones that do nothing.
 */
#include "Voice/AutoCall.h"

#include <cstdlib>
#include <memory>
#include <string>

#include "Support/Log.h"
#include "Voice/RealtimeProvider.h"
#include "Voice/RealtimeVoiceCall.h"

namespace kestrune::AutoCall {

namespace {
// The "repro" workspace's conversation: its messages go to the log.
class ReproConversation : public VoiceCallConversation {
public:
    std::string workspaceName() const override { return "repro"; }
    void appendExternalMessage(AssistantMessage::Role, const std::string& text) override {
        log::tagged("KRN-CALL", "message: " + text);
    }
    // The message's identifier is ignored, so each update of one message adds a log line.
    void updateOrAppendExternalMessage(const std::string&, AssistantMessage::Role, const std::string& text) override {
        log::tagged("KRN-CALL", "assistant: " + text);
    }
};
}  // namespace

void start() {
    auto& call = RealtimeVoiceCall::shared();
    // Only the exact value "1" counts; "true" leaves audio on. The hooks are replaced before
    // call.start(), so the call never begins with the real ones.
    if (const char* noAudio = std::getenv("KRN_NO_AUDIO"); noAudio && std::string(noAudio) == "1") {
        call.beginAudio = [](auto) { log::tagged("KRN-CALL", "audio DISABLED (repro)"); };
        call.endAudio = [] {};
        call.playback = [](const std::string&) {};
        call.flushPlayback = [] {};
    }
    static auto conversation = std::make_shared<ReproConversation>();
    auto provider = RealtimeProvider::current();
    // A missing provider is only logged as NONE; the call is started all the same.
    log::tagged("KRN-CALL", "auto-call starting (provider=" + (provider ? provider->id : std::string("NONE")) + ")");
    call.start(conversation, "- p1 | demo | claude | idle | tab: main (selected)");
}

}  // namespace kestrune::AutoCall
