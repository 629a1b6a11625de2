/*
 * Turns one JSON line into zero or more events, keeping no state between calls. The top-level type
 * picks the route: a streamed delta, a message whose content blocks are mapped one by one in their
 * order, or the result that closes the turn. Input that does not parse, lacks a needed field or
 * has an unhandled type gives an empty list, so callers need no error path.
 */
#include "Chat/ClaudeStreamAdapter.h"

#include <nlohmann/json.hpp>

#include "Chat/StreamJSON.h"
#include "Chat/ToolSummary.h"

namespace kestrune::ClaudeStreamAdapter {

namespace sj = streamjson;
using namespace agentevent;

namespace {

std::optional<AgentEvent> assistantBlock(const Json& block, bool partialMessages) {
    const std::string* type = sj::string(block, "type");
    if (!type) return std::nullopt;
    if (*type == "text") {
        const std::string* text = sj::string(block, "text");
        if (!partialMessages && text && !text->empty()) return Text{*text};
        return std::nullopt;
    }
    // Thinking does not depend on partialMessages: the streamed path passes on text deltas alone,
    // so this block is where thinking comes from in both modes.
    if (*type == "thinking") {
        if (const std::string* thinking = sj::string(block, "thinking")) return Thinking{*thinking};
        return std::nullopt;
    }
    if (*type == "tool_use") {
        const std::string* id = sj::string(block, "id");
        const std::string* name = sj::string(block, "name");
        if (!id || !name) return std::nullopt;
        // A call without an input object is treated as one with an empty object, so the summary
        // and the detail are still built.
        const Json* given = sj::object(block, "input");
        const Json input = given ? *given : Json::object();
        return ToolStarted{*id, ToolSummary::strippingMCPServer(*name), ToolSummary::line(*name, input),
                           sj::prettySorted(input)};
    }
    return std::nullopt;
}

std::optional<AgentEvent> userBlock(const Json& block) {
    const std::string* type = sj::string(block, "type");
    const std::string* id = sj::string(block, "tool_use_id");
    if (!type || *type != "tool_result" || !id) return std::nullopt;
    // Failure is the starting assumption. An absent or null is_error means success, false or 0
    // means success, true or 1 means failure, and another value, such as 2 or a string, leaves the
    // result failed.
    bool ok = false;
    auto isError = block.find("is_error");
    if (isError == block.end() || isError->is_null())
        ok = true;
    else if (isError->is_boolean())
        ok = !isError->get<bool>();
    else if (isError->is_number() && (*isError == 0 || *isError == 1))
        ok = *isError == 0;
    std::string output;
    if (const std::string* text = sj::string(block, "content")) {
        output = *text;
    } else if (const Json* parts = sj::objectList(block, "content")) {
        // The flag, not an empty output, decides on the separator, so parts "" and "b" give "\nb".
        // Parts without text add neither text nor newline.
        bool first = true;
        for (const auto& part : *parts) {
            const std::string* text = sj::string(part, "text");
            if (!text) continue;
            if (!first) output += '\n';
            output += *text;
            first = false;
        }
    }
    return ToolFinished{*id, ok, output};
}

}  // namespace

std::vector<AgentEvent> events(std::string_view line, bool partialMessages) {
    auto parsed = sj::parseObjectLine(line);
    if (!parsed) return {};
    const Json& j = *parsed;
    // A line with a string here is dropped whole, before its type is read, so not even a result
    // line carrying it can end the turn.
    if (sj::string(j, "parent_tool_use_id")) return {};
    const std::string* type = sj::string(j, "type");
    if (!type) return {};

    if (*type == "stream_event") {
        if (!partialMessages) return {};
        const Json* event = sj::object(j, "event");
        const std::string* eventType = event ? sj::string(*event, "type") : nullptr;
        if (!eventType || *eventType != "content_block_delta") return {};
        const Json* delta = sj::object(*event, "delta");
        const std::string* deltaType = delta ? sj::string(*delta, "type") : nullptr;
        if (!deltaType || *deltaType != "text_delta") return {};
        const std::string* text = sj::string(*delta, "text");
        if (!text || text->empty()) return {};
        return {Text{*text}};
    }
    if (*type == "assistant" || *type == "user") {
        const Json* message = sj::object(j, "message");
        const Json* content = message ? sj::objectList(*message, "content") : nullptr;
        if (!content) return {};
        std::vector<AgentEvent> out;
        for (const auto& block : *content) {
            auto e = *type == "assistant" ? assistantBlock(block, partialMessages) : userBlock(block);
            if (e) out.push_back(std::move(*e));
        }
        return out;
    }
    if (*type == "result") {
        TurnEnded ended;
        auto cost = j.find("total_cost_usd");
        // A missing or non-numeric cost leaves the field unset, and the event is still returned,
        // so the turn ends even without cost or session.
        if (cost != j.end() && cost->is_number()) ended.cost = Cost{cost->get<double>(), 0, 0};
        if (const std::string* session = sj::string(j, "session_id")) ended.sessionID = *session;
        return {ended};
    }
    return {};
}

}  // namespace kestrune::ClaudeStreamAdapter
