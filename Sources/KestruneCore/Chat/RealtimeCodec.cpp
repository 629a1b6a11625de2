/*
 * Translates between JSON text and typed values for a realtime call, holding no connection or
 * session state. Incoming text goes through decode, which gives nothing for unknown types and for
 * events missing a field they need. Outgoing messages are built as JSON values and pass through
 * encodeLine, so they share one key order and one fallback. The model list is a separate helper
 * that filters a response body.
 */
#include "Chat/RealtimeCodec.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "Chat/StreamJSON.h"
#include "Support/Base64.h"
#include "Support/Unicode.h"

namespace kestrune {

// The match is exact and case-sensitive, so "GA" gives nothing.
std::optional<RealtimeFlavor> realtimeFlavor(std::string_view raw) {
    if (raw == "ga") return RealtimeFlavor::ga;
    if (raw == "beta") return RealtimeFlavor::beta;
    return std::nullopt;
}

namespace RealtimeCodec {

namespace {

using K = RealtimeEvent::Kind;
namespace sj = streamjson;

// Compact, keys sorted at every level; "{}" when the value cannot be written.
std::string encodeLine(const Json& message) {
    // By default nlohmann::json keeps object members in a sorted map, so parsing the dump again
    // orders the keys. Dumping throws on a string that is not valid UTF-8, and the caller then
    // gets "{}" instead of an exception.
    try {
        const nlohmann::json sorted = nlohmann::json::parse(message.dump());
        return sorted.dump();
    } catch (const std::exception&) {
        return "{}";
    }
}

}  // namespace

std::optional<RealtimeEvent> decode(std::string_view text) {
    auto parsed = sj::parseObjectLine(text);
    if (!parsed) return std::nullopt;
    const Json& j = *parsed;
    const std::string* type = sj::string(j, "type");
    if (!type) return std::nullopt;
    const std::string& t = *type;
    if (t == "session.created") return RealtimeEvent::simple(K::sessionCreated);
    if (t == "input_audio_buffer.speech_started") return RealtimeEvent::simple(K::inputSpeechStarted);
    if (t == "input_audio_buffer.speech_stopped") return RealtimeEvent::simple(K::inputSpeechStopped);
    // Both spellings of the event name map to one kind, so callers need not know which flavor the
    // session uses. The same holds for the done and transcript events below.
    if (t == "response.audio.delta" || t == "response.output_audio.delta") {
        const std::string* delta = sj::string(j, "delta");
        if (!delta) return std::nullopt;
        auto bytes = base64::decode(*delta);
        // Audio that does not decode drops the whole event, so no partial bytes are passed on.
        if (!bytes) return std::nullopt;
        return RealtimeEvent::audio(std::move(*bytes));
    }
    if (t == "response.audio.done" || t == "response.output_audio.done") return RealtimeEvent::simple(K::audioDone);
    if (t == "conversation.item.input_audio_transcription.completed") {
        const std::string* transcript = sj::string(j, "transcript");
        if (!transcript) return std::nullopt;
        return RealtimeEvent::withText(K::userTranscript, *transcript);
    }
    if (t == "response.audio_transcript.delta" || t == "response.output_audio_transcript.delta") {
        const std::string* delta = sj::string(j, "delta");
        if (!delta) return std::nullopt;
        return RealtimeEvent::withText(K::assistantTranscriptDelta, *delta);
    }
    if (t == "response.function_call_arguments.done") {
        const std::string *id = sj::string(j, "call_id"), *name = sj::string(j, "name"), *args = sj::string(j, "arguments");
        // All three must be present, but the arguments stay unparsed text, so an empty or
        // malformed string still reaches the caller.
        if (!id || !name || !args) return std::nullopt;
        return RealtimeEvent::call(*id, *name, *args);
    }
    if (t == "response.done") return RealtimeEvent::simple(K::responseDone);
    if (t == "error") {
        // Unlike the other events with a payload, an error without a readable message is still
        // reported, with a fixed text, so a failure does not vanish.
        const Json* error = sj::object(j, "error");
        const std::string* message = error ? sj::string(*error, "message") : nullptr;
        return RealtimeEvent::withText(K::serverError, message ? *message : "unknown realtime error");
    }
    return std::nullopt;
}

std::string sessionUpdate(RealtimeFlavor flavor, const std::string& instructions, const Json& tools) {
    // Tools that are not an array are sent as an empty array.
    Json session = {{"instructions", instructions}, {"tools", tools.is_array() ? tools : Json::array()}};
    if (flavor == RealtimeFlavor::ga) {
        // The ga flavor nests the format under input and output and shares this one object between
        // them; beta uses flat fields with a format name.
        const Json format = {{"type", "audio/pcm"}, {"rate", 24000}};
        session["type"] = "realtime";
        session["audio"] = {{"input", {{"format", format}, {"turn_detection", {{"type", "server_vad"}}}}},
                            {"output", {{"format", format}}}};
    } else {
        session["input_audio_format"] = "pcm16";
        session["output_audio_format"] = "pcm16";
        // The double braces make an object with one member. Single braces would make an array of
        // two strings.
        session["turn_detection"] = {{"type", "server_vad"}};
        session["input_audio_transcription"] = {{"model", "whisper-1"}};
    }
    return encodeLine(Json{{"type", "session.update"}, {"session", session}});
}

std::string inputAudioAppend(std::string_view audio) {
    // Raw audio bytes need not be valid UTF-8, which a JSON string must be, hence the base64.
    return encodeLine(Json{{"type", "input_audio_buffer.append"}, {"audio", base64::encode(audio)}});
}

std::string functionCallOutput(const std::string& callID, const std::string& output) {
    // This adds the tool's result to the conversation; asking for a reply is a separate message,
    // from responseCreate.
    return encodeLine(Json{{"type", "conversation.item.create"},
                           {"item", {{"type", "function_call_output"}, {"call_id", callID}, {"output", output}}}});
}

std::string responseCreate() { return encodeLine(Json{{"type", "response.create"}}); }
std::string responseCancel() { return encodeLine(Json{{"type", "response.cancel"}}); }

std::vector<std::string> parseModelList(std::string_view body) {
    auto parsed = sj::parseObjectLine(body);
    if (!parsed) return {};
    const Json* data = sj::objectList(*parsed, "data");
    // A body of another shape gives the same empty list as one without matching models.
    if (!data) return {};
    std::vector<std::string> ids;
    for (const auto& model : *data) {
        const std::string* id = sj::string(model, "id");
        if (!id) continue;
        if (unicode::containsIgnoringCase(*id, "realtime") || unicode::containsIgnoringCase(*id, "voice")) ids.push_back(*id);
    }
    // The order is by byte, so upper-case ASCII letters come before lower-case ones, and repeated
    // ids are kept.
    std::sort(ids.begin(), ids.end());
    return ids;
}

}  // namespace RealtimeCodec

}  // namespace kestrune
