/*
 * Parses the stream-json output of the claude program into assistant events, and reads and writes
 * saved conversations as JSON. The parser handles one line at a time and keeps nothing between
 * lines, so joining deltas and tracking the session are left to the reader of the events. The
 * mapping functions work from the outside in: a conversation maps its messages, and each message
 * checks its own id and role.
 */
#include "Chat/AssistantStream.h"

#include <cctype>
#include <nlohmann/json.hpp>

#include "Chat/StreamJSON.h"
#include "Chat/ToolSummary.h"
#include "Support/Unicode.h"

namespace kestrune {

namespace sj = streamjson;
using AK = AssistantStreamEvent::Kind;

namespace AssistantStreamParser {

// Makes a short one-line preview of a tool's input. Plain values such as strings and numbers give
// an empty text, and so does JSON that cannot be written out or read back.
std::string detailExcerpt(const Json& value) {
    if (!value.is_object() && !value.is_array()) return {};
    std::string text;
    try {
        // Reparsing as nlohmann::json sorts the object keys, so the preview does not depend on the
        // order in which they arrived.
        text = nlohmann::json::parse(value.dump()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const std::exception&) {
        return {};
    }
    std::string escaped;
    for (char c : text) {
        // Writes "/" as "\/", which JSON allows: {"path":"/a"} becomes {"path":"\/a"}. Each slash
        // therefore takes two bytes of the limit below.
        if (c == '/') escaped += '\\';
        escaped += c;
    }
    // The limit counts bytes, so the cut can fall inside a multi-byte character; the repair has to
    // come after it.
    if (escaped.size() > 120) escaped.resize(120);
    return unicode::repairedUTF8(escaped);
}

std::vector<AssistantStreamEvent> parse(std::string_view line) {
    auto parsed = sj::parseObjectLine(line);
    if (!parsed) return {};
    const Json& j = *parsed;
    const std::string* type = sj::string(j, "type");
    if (!type) return {};
    if (*type == "system") {
        const std::string* subtype = sj::string(j, "subtype");
        const std::string* session = sj::string(j, "session_id");
        if (subtype && *subtype == "init" && session) return {AssistantStreamEvent::of(AK::sessionID, *session)};
        return {};
    }
    if (*type == "assistant") {
        const Json* message = sj::object(j, "message");
        const Json* content = message ? sj::objectList(*message, "content") : nullptr;
        if (!content) return {};
        std::vector<AssistantStreamEvent> out;
        // Parts keep their order, so text and tool uses come out as the agent produced them. Parts
        // of another type are skipped.
        for (const auto& part : *content) {
            const std::string* partType = sj::string(part, "type");
            if (!partType) continue;
            if (*partType == "text") {
                const std::string* text = sj::string(part, "text");
                if (text && !text->empty()) out.push_back(AssistantStreamEvent::of(AK::assistantText, *text));
            } else if (*partType == "tool_use") {
                const std::string* name = sj::string(part, "name");
                if (!name) continue;
                auto input = part.find("input");
                out.push_back(AssistantStreamEvent::tool(ToolSummary::strippingMCPServer(*name),
                                                         input == part.end() ? std::string() : detailExcerpt(*input)));
            }
        }
        return out;
    }
    // With partial messages switched on, the same text arrives again, whole, in an assistant line.
    // A reader that appended both kinds of event would show the reply twice.
    if (*type == "stream_event") {
        const Json* event = sj::object(j, "event");
        const std::string* eventType = event ? sj::string(*event, "type") : nullptr;
        if (!eventType || *eventType != "content_block_delta") return {};
        const Json* delta = sj::object(*event, "delta");
        const std::string* deltaType = delta ? sj::string(*delta, "type") : nullptr;
        const std::string* text = delta ? sj::string(*delta, "text") : nullptr;
        if (!deltaType || *deltaType != "text_delta" || !text || text->empty()) return {};
        return {AssistantStreamEvent::of(AK::assistantTextDelta, *text)};
    }
    if (*type == "result") {
        std::vector<AssistantStreamEvent> out;
        // The session id goes before the result, so a reader that stops at the result has already
        // seen it.
        if (const std::string* session = sj::string(j, "session_id")) out.push_back(AssistantStreamEvent::of(AK::sessionID, *session));
        const std::string* result = sj::string(j, "result");
        auto isError = j.find("is_error");
        const std::string* subtype = sj::string(j, "subtype");
        // Either sign is enough: is_error false with subtype "error_max_turns" is still an error.
        // A line with neither field counts as success.
        const bool error = (isError != j.end() && isError->is_boolean() && isError->get<bool>()) || (subtype && *subtype != "success");
        out.push_back(AssistantStreamEvent::result(result ? *result : std::string(), error));
        return out;
    }
    return {};
}

}  // namespace AssistantStreamParser

namespace {
const WireNames<AssistantMessage::Role>& roleNames() {
    static const WireNames<AssistantMessage::Role> names{{{AssistantMessage::Role::user, "user"},
                                                          {AssistantMessage::Role::assistant, "assistant"},
                                                          {AssistantMessage::Role::tool, "tool"},
                                                          {AssistantMessage::Role::error, "error"}}};
    return names;
}
// Accepts the 8-4-4-4-12 layout with hex digits in either case; the four dashes fall at offsets 8,
// 13, 18 and 23.
bool isUUIDText(const std::string& s) {
    if (s.size() != 36) return false;
    for (size_t i = 0; i < 36; ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        // The cast is needed because isxdigit is undefined for negative values, which a plain char
        // can hold for non-ASCII bytes.
        if (dash ? s[i] != '-' : !std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
    }
    return true;
}
}  // namespace

// Returns false at the first problem, when m may already hold the new id and text, so its content
// counts only after true.
bool fromJSON(const Json& j, AssistantMessage& m, const JsonPath& p) {
    ObjectMapper o(j, p);
    if (!o || !o.map("id", m.id) || !o.map("text", m.text)) return false;
    if (!isUUIDText(m.id)) {
        p.field("id").report("expected a UUID");
        return false;
    }
    const Json* role = o.member("role");
    if (!role) {
        p.field("role").report("missing");
        return false;
    }
    return roleNames().read(*role, m.role, p.field("role"));
}

Json toJSON(const AssistantMessage& m) {
    // The id is written in upper case whatever case was read, so a lower-case id changes its
    // spelling on a round trip.
    return Json{{"id", unicode::uppercased(m.id)}, {"role", std::string(roleNames().name(m.role))}, {"text", m.text}};
}

bool fromJSON(const Json& j, AssistantConversation& c, const JsonPath& p) {
    ObjectMapper o(j, p);
    // The checks stop at the first failure. The messages are required, while the session and brain
    // ids may be missing.
    return o && o.mapOptional("sessionID", c.sessionID) && o.map("messages", c.messages) && o.mapOptional("brainID", c.brainID);
}

Json toJSON(const AssistantConversation& c) {
    Json j = Json::object();
    putOptional(j, "sessionID", c.sessionID);
    // Written even when the list is empty, because reading requires this key.
    j["messages"] = toJSON(c.messages);
    putOptional(j, "brainID", c.brainID);
    return j;
}

}  // namespace kestrune
