#pragma once
// The Kimi agent in a chat pane: one `kimi -p` process per turn, resumed with -S; Kimi holds no
// tool call for an answer, so this session never answers approvals.
#include "ChatPanes/AgentProgramSession.h"

namespace kestrune {

class KimiChatSession : public AgentProgramSession {
public:
    KimiChatSession(std::string cwd, std::string paneID, const std::string& agentCommand, ChatSpawn spawn = {});

    bool supportsApprovals() const override { return false; }
    bool respond(const std::string&, AgentApprovalDecision) override { return false; }

protected:
    std::string command(const std::string& text, ChatPermissionMode permissions) const override;
    void handleLine(const std::string& line) override;
};

}  // namespace kestrune
