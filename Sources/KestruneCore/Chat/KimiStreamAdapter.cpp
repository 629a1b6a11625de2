/*
 * Maps one JSON line to events by its role, without state between calls. An assistant line can
 * give several events, its text before its tool calls, while a tool or meta line gives at most
 * one. Lines that do not fit give an empty list.
 */
#include "Chat/KimiStreamAdapter.h"

#include <nlohmann/json.hpp>

#include "Chat/StreamJSON.h"
#include "Chat/ToolSummary.h"

namespace kestrune::KimiStreamAdapter {

namespace sj = streamjson;
using namespace agentevent;

namespace {

std::optional<AgentEvent> toolCall(const Json& call) {
    const std::string* id = sj::string(call, "id");
    const Json* function = sj::object(call, "function");
    const std::string* name = function ? sj::string(*function, "name") : nullptr;
    if (!id || !name) return std::nullopt;
    const std::string* argsText = sj::string(*function, "arguments");
    const std::string arguments = argsText ? *argsText : std::string();
    Json input = Json::object();
    // The arguments arrive as JSON inside a string. If they do not parse to an object, the summary
    // works from an empty one, while the event still carries the raw text as its detail.
    if (auto parsed = parseJSON(arguments); parsed && parsed->is_object()) input = std::move(*parsed);
    return ToolStarted{*id, ToolSummary::strippingMCPServer(*name), ToolSummary::line(*name, input), arguments};
}

}  // namespace

std::vector<AgentEvent> events(std::string_view line) {
    auto parsed = sj::parseObjectLine(line);
    if (!parsed) return {};
    const Json& j = *parsed;
    const std::string* role = sj::string(j, "role");
    if (!role) return {};
    if (*role == "assistant") {
        std::vector<AgentEvent> out;
        if (const std::string* content = sj::string(j, "content"); content && !content->empty()) out.push_back(Text{*content});
        if (const Json* calls = sj::objectList(j, "tool_calls"))
            for (const auto& call : *calls)
                if (auto e = toolCall(call)) out.push_back(std::move(*e));
        return out;
    }
    if (*role == "tool") {
        const std::string* id = sj::string(j, "tool_call_id");
        if (!id) return {};
        const std::string* content = sj::string(j, "content");
        // The success flag stays unset because nothing read here tells success from failure.
        return {ToolFinished{*id, std::nullopt, content ? *content : std::string()}};
    }
    if (*role == "meta") {
        const std::string* type = sj::string(j, "type");
        const std::string* session = sj::string(j, "session_id");
        // The resume hint doubles as the end of the turn, carrying the session but no cost.
        if (!type || *type != "session.resume_hint" || !session) return {};
        return {TurnEnded{std::nullopt, *session}};
    }
    return {};
}

}  // namespace kestrune::KimiStreamAdapter
