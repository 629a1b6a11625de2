#pragma once
// The Claude agent in a chat pane: one `claude -p` process per turn; in Ask mode the hook
// settings route tool calls to the approval broker, whose answers come back through respond().
#include "ChatPanes/AgentProgramSession.h"

namespace kestrune {

class ApprovalBroker;

class ClaudeChatSession : public AgentProgramSession {
public:
    ClaudeChatSession(std::string cwd, std::string paneID, std::optional<std::string> settingsPath,
                      const std::string& agentCommand, ApprovalBroker& broker, ChatSpawn spawn = {});

    bool supportsApprovals() const override { return true; }
    bool respond(const std::string& requestID, AgentApprovalDecision decision) override;

    const std::optional<std::string>& settingsPath() const { return settingsPath_; }
    ApprovalBroker& broker() const { return broker_; }

protected:
    std::string command(const std::string& text, ChatPermissionMode permissions) const override;
    void handleLine(const std::string& line) override;

private:
    std::optional<std::string> settingsPath_;
    ApprovalBroker& broker_;
};

}  // namespace kestrune
