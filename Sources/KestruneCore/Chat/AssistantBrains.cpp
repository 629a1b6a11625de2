/*
 * Builds the shell line that starts each agent program and turns its output into shared stream
 * events. A command pairs that line with the prompt as standard input; the matching parser then
 * takes the output one JSON line at a time and yields nothing for lines it does not recognise. The
 * brains hold no state, so the session id travels outside them: a parser or makeSessionID yields
 * it, and a later command takes it as an argument. Only the Claude brain has a persistent mode,
 * where one process reads a JSON line per turn.
 */
#include "Chat/AssistantBrains.h"

#include <filesystem>
#include <nlohmann/json.hpp>

#include "Agents/AgentText.h"
#include "Chat/StreamJSON.h"
#include "Chat/ToolSummary.h"
#include "Support/Paths.h"
#include "Support/UUID.h"
#include "Support/UserDefaults.h"
#include "Workspace/AutomationMCP.h"
#include "Workspace/ShellQuoting.h"

namespace kestrune {

namespace sj = streamjson;
using AK = AssistantStreamEvent::Kind;

namespace {
// The leading space matters, as this is appended directly after the quoted configuration.
constexpr const char* kToolRules =
    " --strict-mcp-config --allowedTools mcp__kestrune --disallowedTools Bash Task Edit Write WebSearch WebFetch";
}  // namespace

namespace AssistantPrompt {

std::string modelSuffix() {
    // An unset preference also differs from "smart", so it selects haiku as well.
    return UserDefaults::standard().string(modelDefaultsKey) == std::optional<std::string>("smart") ? "" : " --model haiku";
}

AssistantCommand command(const std::string& prompt, const std::optional<std::string>& sessionID, const std::string& mcpConfigJSON) {
    // Print mode takes the prompt from standard input when none is given on the line.
    std::string line = "claude -p --verbose --output-format stream-json --include-partial-messages --mcp-config " +
                       shellQuoted(mcpConfigJSON) + kToolRules + modelSuffix();
    if (sessionID) line += " --resume " + shellQuotedIfUnsafe(*sessionID);
    return {line, prompt};
}

// Returns no prompt, unlike command: with stream-json input the process expects each turn as a
// JSON line, which turnLine builds. The model is fixed when the line is built, so a changed
// preference takes effect only in a newly started process.
std::string persistentCommand(const std::optional<std::string>& sessionID, const std::string& mcpConfigJSON) {
    std::string line =
        "claude -p --verbose --input-format stream-json --output-format stream-json --include-partial-messages --mcp-config " +
        shellQuoted(mcpConfigJSON) + kToolRules + modelSuffix();
    if (sessionID) line += " --resume " + shellQuotedIfUnsafe(*sessionID);
    return line;
}

// Wraps the prompt as a user message whose content is an array with one text part. JSON encoding
// escapes line breaks inside the prompt, so a prompt of several lines does not split the message.
std::string turnLine(const std::string& prompt) {
    return encodeJSON(Json{{"type", "user"},
                           {"message", {{"role", "user"}, {"content", Json::array({Json{{"type", "text"}, {"text", prompt}}})}}}});
}

}  // namespace AssistantPrompt

std::string ClaudeBrain::mcpConfigJSON() {
    // This application's own server by its path (beside it, else linked into ~/.local/bin): a
    // build that is not installed is on no PATH.
    const auto program = AutomationMCP::program();
    // The bare name is the fallback when no path is found, and then the server has to be on the
    // PATH.
    const std::string command = program ? program->string() : "kestrune-mcp";
    return encodeJSON(Json{{"mcpServers", {{"kestrune", {{"args", Json::array()}, {"command", command}, {"type", "stdio"}}}}}});
}

AssistantCommand ClaudeBrain::command(const std::string& prompt, const std::optional<std::string>& sessionID,
                                      const std::string&) const {
    // The working folder is ignored: the claude line neither changes to it nor names it, so the
    // program runs in whatever folder its process is started in.
    return AssistantPrompt::command(prompt, sessionID, mcpConfigJSON());
}

std::optional<std::string> ClaudeBrain::persistentCommand(const std::optional<std::string>& sessionID, const std::string&) const {
    return AssistantPrompt::persistentCommand(sessionID, mcpConfigJSON());
}

std::string ClaudeBrain::persistentTurnLine(const std::string& prompt) const { return AssistantPrompt::turnLine(prompt); }

std::vector<AssistantStreamEvent> ClaudeBrain::parse(std::string_view line) const { return AssistantStreamParser::parse(line); }

AssistantCommand CodexBrain::command(const std::string& prompt, const std::optional<std::string>& sessionID,
                                     const std::string& cwd) const {
    // The final "-" makes codex read the prompt from standard input. Only a new session gets the
    // folder through -C; the resume form leaves it out.
    std::string line = "codex exec";
    if (sessionID)
        line += " resume " + shellQuotedIfUnsafe(*sessionID) + " --json --skip-git-repo-check -";
    else
        line += " --json --skip-git-repo-check -C " + shellQuoted(cwd) + " -";
    return {line, prompt};
}

std::vector<AssistantStreamEvent> CodexBrain::parse(std::string_view line) const {
    auto parsed = sj::parseObjectLine(line);
    if (!parsed) return {};
    const Json& j = *parsed;
    const std::string* type = sj::string(j, "type");
    if (!type) return {};
    if (*type == "thread.started") {
        // This id is what a later command passes to resume.
        if (const std::string* thread = sj::string(j, "thread_id")) return {AssistantStreamEvent::of(AK::sessionID, *thread)};
        return {};
    }
    if (*type == "item.completed") {
        const Json* item = sj::object(j, "item");
        const std::string* itemType = item ? sj::string(*item, "type") : nullptr;
        if (!itemType) return {};
        if (*itemType == "agent_message") {
            const std::string* text = sj::string(*item, "text");
            if (text && !text->empty()) return {AssistantStreamEvent::of(AK::assistantText, *text)};
            return {};
        }
        // An item other than a message is shown as a tool use named after its type, with an
        // excerpt of the whole item as detail. An item of type "command_execution" thus gives a
        // tool event of that name.
        return {AssistantStreamEvent::tool(*itemType, AssistantStreamParser::detailExcerpt(*item))};
    }
    // The result text is empty because the reply has already gone out through agent_message items.
    if (*type == "turn.completed") return {AssistantStreamEvent::result("", false)};
    if (*type == "turn.failed" || *type == "error") {
        const std::string* message = sj::string(j, "message");
        return {AssistantStreamEvent::result(message ? *message : "codex error", true)};
    }
    return {};
}

AssistantCommand KimiBrain::command(const std::string& prompt, const std::optional<std::string>& sessionID,
                                    const std::string& cwd) const {
    // The program takes its prompt only after -p; the shell reads it from standard input there,
    // so the line itself stays short.
    std::string line = "cd " + shellQuoted(cwd) + " && kimi";
    if (sessionID) line += " -S " + shellQuotedIfUnsafe(*sessionID);
    // The double quotes around $(cat) keep the prompt a single argument, with its spaces and inner
    // line breaks intact; the shell strips only trailing line breaks.
    line += " -p \"$(cat)\" --output-format stream-json";
    return {line, prompt};
}

// One line can give several events: the text first, then the tool calls in their order. Unlike the
// other three parsers, this one yields no result event, so the end of a turn does not show in its
// events.
std::vector<AssistantStreamEvent> KimiBrain::parse(std::string_view line) const {
    auto parsed = sj::parseObjectLine(line);
    if (!parsed) return {};
    const Json& j = *parsed;
    const std::string* role = sj::string(j, "role");
    if (!role) return {};
    std::vector<AssistantStreamEvent> out;
    if (*role == "assistant") {
        if (const std::string* content = sj::string(j, "content"); content && !content->empty())
            out.push_back(AssistantStreamEvent::of(AK::assistantText, *content));
        if (const Json* calls = sj::objectList(j, "tool_calls"))
            for (const auto& call : *calls) {
                const Json* function = sj::object(call, "function");
                const std::string* name = function ? sj::string(*function, "name") : nullptr;
                // A call without a name is skipped, but the calls after it are still read.
                if (!name) continue;
                const std::string* args = sj::string(*function, "arguments");
                std::string detail;
                if (args) {
                    // Cut by grapheme rather than by byte, so the limit of 120 never splits a
                    // visible character. Arguments of 200 graphemes keep the first 120; missing
                    // arguments leave the detail empty.
                    const auto chars = agenttext::graphemes(*args);
                    for (size_t i = 0; i < chars.size() && i < 120; ++i) detail += chars[i];
                }
                out.push_back(AssistantStreamEvent::tool(ToolSummary::strippingMCPServer(*name), detail));
            }
    } else if (*role == "meta") {
        const std::string* type = sj::string(j, "type");
        const std::string* session = sj::string(j, "session_id");
        if (type && *type == "session.resume_hint" && session) out.push_back(AssistantStreamEvent::of(AK::sessionID, *session));
    }
    return out;
}

AssistantCommand GrokBrain::command(const std::string& prompt, const std::optional<std::string>& sessionID,
                                    const std::string& cwd) const {
    // As with kimi, the shell reads the prompt from standard input into the -p argument.
    std::string line = "cd " + shellQuoted(cwd) + " && grok --no-auto-update --always-approve -p \"$(cat)\" --output-format streaming-json";
    if (sessionID) line += " -s " + shellQuotedIfUnsafe(*sessionID);
    return {line, prompt};
}

std::vector<AssistantStreamEvent> GrokBrain::parse(std::string_view line) const {
    auto parsed = sj::parseObjectLine(line);
    if (!parsed) return {};
    const std::string* type = sj::string(*parsed, "type");
    if (!type) return {};
    if (*type == "text") {
        const std::string* data = sj::string(*parsed, "data");
        // Grok sends its reply in pieces, so these are deltas to be joined, not whole messages. No
        // line yields a session id here; makeSessionID provides one instead.
        if (data && !data->empty()) return {AssistantStreamEvent::of(AK::assistantTextDelta, *data)};
        return {};
    }
    if (*type == "end") return {AssistantStreamEvent::result("", false)};
    return {};
}

// A UUID starting with 1b4e28ba gives "kestrune-1b4e28ba".
std::optional<std::string> GrokBrain::makeSessionID() const { return "kestrune-" + uuid::make().substr(0, 8); }

namespace AssistantBrains {

// Built once on first use and shared from then on. The order carries meaning: byID falls back to
// the first entry, so the Claude brain has to stay in front.
const std::vector<std::shared_ptr<const AssistantBrain>>& all() {
    static const std::vector<std::shared_ptr<const AssistantBrain>> brains{
        std::make_shared<ClaudeBrain>(), std::make_shared<CodexBrain>(), std::make_shared<KimiBrain>(),
        std::make_shared<GrokBrain>()};
    return brains;
}

std::shared_ptr<const AssistantBrain> byID(std::string_view id) {
    for (const auto& b : all())
        if (b->id() == id) return b;
    return all().front();
}

}  // namespace AssistantBrains

}  // namespace kestrune
