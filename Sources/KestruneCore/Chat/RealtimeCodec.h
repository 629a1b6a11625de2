#pragma once
// The wire format of realtime voice calls: the messages the system sends and the server
// messages it understands.
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Support/JSON.h"

namespace kestrune {

enum class RealtimeFlavor { ga, beta };
std::optional<RealtimeFlavor> realtimeFlavor(std::string_view raw);

struct RealtimeEvent {
    enum class Kind {
        audioDelta,
        userTranscript,
        assistantTranscriptDelta,
        functionCall,
        serverError,
        sessionCreated,
        inputSpeechStarted,
        inputSpeechStopped,
        audioDone,
        responseDone
    };
    Kind kind = Kind::sessionCreated;
    std::string bytes;  // audioDelta
    std::string text;   // transcripts, serverError
    std::string callID, name, argumentsJSON;  // functionCall
    bool operator==(const RealtimeEvent&) const = default;

    static RealtimeEvent simple(Kind k) { return {k, {}, {}, {}, {}, {}}; }
    static RealtimeEvent audio(std::string b) { return {Kind::audioDelta, std::move(b), {}, {}, {}, {}}; }
    static RealtimeEvent withText(Kind k, std::string t) { return {k, {}, std::move(t), {}, {}, {}}; }
    static RealtimeEvent call(std::string id, std::string name, std::string args) {
        return {Kind::functionCall, {}, {}, std::move(id), std::move(name), std::move(args)};
    }
};

namespace RealtimeCodec {
std::optional<RealtimeEvent> decode(std::string_view text);
// `tools` is an array of tool objects, passed on unchanged.
std::string sessionUpdate(RealtimeFlavor flavor, const std::string& instructions, const Json& tools);
std::string inputAudioAppend(std::string_view audio);
std::string functionCallOutput(const std::string& callID, const std::string& output);
std::string responseCreate();
std::string responseCancel();
// Ids containing "realtime" or "voice" (any case), sorted.
std::vector<std::string> parseModelList(std::string_view body);
}  // namespace RealtimeCodec

}  // namespace kestrune
