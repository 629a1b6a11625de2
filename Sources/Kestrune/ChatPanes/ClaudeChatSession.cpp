#include "ChatPanes/ClaudeChatSession.h"

#include <nlohmann/json.hpp>

#include "Agents/ApprovalBroker.h"
#include "Chat/ClaudeStreamAdapter.h"
#include "Chat/StreamJSON.h"
#include "Panes/AgentStatusCenter.h"
#include "Workspace/ShellQuoting.h"

namespace kestrune {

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
    if (!sessionID_) {
        // The id is known from the first line that carries it, before the turn ends.
        if (auto object = streamjson::parseObjectLine(line))
            if (const std::string* id = streamjson::string(*object, "session_id"); id && !id->empty()) sessionID_ = *id;
    }
    for (const auto& event : ClaudeStreamAdapter::events(line, true)) yield(event);
}

}  // namespace kestrune
