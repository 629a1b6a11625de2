/*
 * Builds the shell command for one Kimi turn and hands the events read from each output line to
 * the base session. While no session id is held the command starts a new conversation; afterwards
 * it resumes the held one.
 */
#include "ChatPanes/KimiChatSession.h"

#include "Chat/KimiStreamAdapter.h"
#include "Panes/AgentStatusCenter.h"
#include "Workspace/ShellQuoting.h"

namespace kestrune {

KimiChatSession::KimiChatSession(std::string cwd, std::string paneID, const std::string& agentCommand, ChatSpawn spawn)
    : AgentProgramSession(std::move(cwd), std::move(paneID), agentCommand, "kimi", AgentPane::Kind::kimi,
                          std::move(spawn)) {}

std::string KimiChatSession::command(const std::string& text, ChatPermissionMode permissions) const {
    std::string out = "cd " + shellQuoted(cwd_) + " && " + AgentStatusCenter::shared().shellExports(paneID_, {});
    // exec puts the agent in the shell's place; the && before it means that a failed cd starts no
    // agent.
    out += " exec " + agentCommand();
    if (sessionID_) out += " -S " + shellQuoted(*sessionID_);
    out += " -p " + shellQuoted(text) + " --output-format stream-json";
    out += chatpermission::arguments(permissions, AgentPane::Kind::kimi);
    out += " </dev/null";
    return out;
}

// The session id comes only from the adapter's turn end (Kimi's resume hint).
void KimiChatSession::handleLine(const std::string& line) {
    for (const auto& event : KimiStreamAdapter::events(line)) yield(event);
}

}  // namespace kestrune
