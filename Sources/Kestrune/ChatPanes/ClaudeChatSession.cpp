#include "ChatPanes/ClaudeChatSession.h"

#include <nlohmann/json.hpp>

#include "Agents/ApprovalBroker.h"
#include "Chat/ClaudeStreamAdapter.h"
#include "Chat/StreamJSON.h"
#include "Panes/AgentStatusCenter.h"
#include "Support/Unicode.h"
#include "Workspace/ShellQuoting.h"

namespace kestrune {

namespace {

bool isErrorResult(const Json& line) {
    const std::string* type = streamjson::string(line, "type");
    auto error = line.find("is_error");
    // A sub-agent's lines are not the turn's.
    if (streamjson::string(line, "parent_tool_use_id")) return false;
    return type && *type == "result" && error != line.end() && error->is_boolean() && error->get<bool>();
}

}  // namespace

ClaudeChatSession::ClaudeChatSession(std::string cwd, std::string paneID, std::optional<std::string> settingsPath,
                                     const std::string& agentCommand, ApprovalBroker& broker, ChatSpawn spawn)
    : AgentProgramSession(std::move(cwd), std::move(paneID), agentCommand, "claude", AgentPane::Kind::claude,
                          std::move(spawn)),
      settingsPath_(std::move(settingsPath)),
      broker_(broker) {}

bool ClaudeChatSession::respond(const std::string& requestID, AgentApprovalDecision decision) {
    return broker_.resolve(requestID, decision);
}

std::string ClaudeChatSession::command(const std::string& text, ChatPermissionMode permissions) const {
    std::optional<std::string> settings;
    if (settingsPath_ && chatpermission::installsApprovalHook(permissions)) settings = settingsPath_;
    AgentStatusCenter::Environment overrides;
    if (settings) overrides["KESTRUNE_CLAUDE_SETTINGS"] = *settings;
    std::string out = "cd " + shellQuoted(cwd_) + " && " + AgentStatusCenter::shared().shellExports(paneID_, overrides);
    out += " exec " + agentCommand() + " -p";
    out += " --output-format stream-json --verbose --include-partial-messages";
    out += chatpermission::arguments(permissions, AgentPane::Kind::claude);
    if (settings) out += " --settings " + shellQuoted(*settings);
    if (sessionID_) out += " --resume " + shellQuoted(*sessionID_);
    // The message is the prompt even when it reads as an option: the options end before it.
    out += " -- " + shellQuoted(text) + " </dev/null";
    return out;
}

void ClaudeChatSession::handleLine(const std::string& line) {
    auto object = streamjson::parseObjectLine(line);
    // The id is known from the first line that carries it, before the turn ends.
    if (!sessionID_ && object)
        if (const std::string* id = streamjson::string(*object, "session_id"); id && !id->empty()) sessionID_ = *id;
    // A result that reports an error ends a failed turn, not a finished one: the session says
    // so with the program's own text once the process has gone.
    if (object && isErrorResult(*object)) {
        const std::string* text = streamjson::string(*object, "result");
        noteFailure(text && !unicode::trimmed(*text).empty() ? unicode::trimmed(*text) : std::string("claude reported an error"));
        return;
    }
    for (const auto& event : ClaudeStreamAdapter::events(line, true)) yield(event);
}

}  // namespace kestrune
