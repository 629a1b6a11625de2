#pragma once
// What the Claude and Kimi chat sessions share: one agent process per turn in print mode with
// streaming-JSON output, each output line turned into events, conversation continuity through
// the agent's own session id, and the turn's end from the process's exit. GUI thread only.
#include <memory>
#include <optional>
#include <string>

#include "Chat/AgentSession.h"
#include "ChatPanes/ChatProcessSpawn.h"

namespace kestrune {

class AgentProgramSession : public AgentSession {
public:
    ~AgentProgramSession() override;

    AgentEventStream& events() override { return events_; }
    void send(const std::string& text, ChatPermissionMode permissions, std::function<void()> done = {}) override;
    void interrupt() override;
    void resetSession() override { sessionID_.reset(); }
    void setModel(const std::string& model) override;

    const std::string& agentCommand() const { return agentCommand_; }
    const std::optional<std::string>& sessionID() const { return sessionID_; }
    // The agent's session kept from an earlier run: the next turn carries it on.
    void restoreSessionID(std::string id) { sessionID_ = std::move(id); }
    const std::string& cwd() const { return cwd_; }
    // Turns from now on run in `cwd`; the agent's session, which belongs to the old folder, goes.
    // Returns whether the folder changed.
    bool moveTo(const std::string& cwd);
    bool turnRunning() const { return turnRunning_; }

protected:
    // `fallback` is the program name used when the command is blank.
    AgentProgramSession(std::string cwd, std::string paneID, const std::string& agentCommand, const char* fallback,
                        AgentPane::Kind kind, ChatSpawn spawn);

    virtual std::string command(const std::string& text, ChatPermissionMode permissions) const = 0;
    virtual void handleLine(const std::string& line) = 0;
    // Puts one event; a turn end also marks the turn and takes over its session id.
    void yield(const AgentEvent& event);
    // The program's own word that the turn failed (an API error it gave up on): the turn ends
    // failed with this text, whatever the process's exit says.
    void noteFailure(std::string text) { failure_ = std::move(text); }

    std::string cwd_;
    const std::string paneID_;
    std::optional<std::string> sessionID_;

private:
    void finishTurn(int32_t status, const std::string& stderrTail);

    AgentEventStream events_;
    std::string agentCommand_;
    const char* fallback_;
    AgentPane::Kind kind_;
    ChatSpawn spawn_;
    ChatCancel cancelCurrent_;
    bool interrupted_ = false;
    bool sawTurnEnd_ = false;
    std::optional<std::string> failure_;
    bool turnRunning_ = false;
    uint64_t turn_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kestrune
