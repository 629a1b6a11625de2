#include "ChatPanes/AgentProgramSession.h"

#include "Agents/AgentModels.h"
#include "Support/Unicode.h"

namespace kestrune {

AgentProgramSession::AgentProgramSession(std::string cwd, std::string paneID, const std::string& agentCommand,
                                         const char* fallback, AgentPane::Kind kind, ChatSpawn spawn)
    : cwd_(std::move(cwd)),
      paneID_(std::move(paneID)),
      agentCommand_(unicode::trimmed(agentCommand)),
      fallback_(fallback),
      kind_(kind),
      spawn_(spawn ? std::move(spawn) : ChatSpawn(ChatProcessSpawn::standard)) {
    if (agentCommand_.empty()) agentCommand_ = fallback_;
}

// Readers of the stream see its end; a running turn's process is left to whoever interrupted it.
AgentProgramSession::~AgentProgramSession() { events_.finish(); }

bool AgentProgramSession::moveTo(const std::string& cwd) {
    if (cwd == cwd_) return false;
    cwd_ = cwd;
    sessionID_.reset();
    return true;
}

void AgentProgramSession::setModel(const std::string& model) {
    agentCommand_ = AgentModels::rewriting(agentCommand_, kind_, model);
}

void AgentProgramSession::send(const std::string& text, ChatPermissionMode permissions, std::function<void()> done) {
    interrupted_ = false;
    sawTurnEnd_ = false;
    failure_.reset();
    turnRunning_ = true;
    const uint64_t turn = ++turn_;
    auto ended = std::make_shared<bool>(false);
    std::weak_ptr<bool> alive = alive_;
    // A program may still be ending (its hooks, its exit) after its result line ended the turn
    // and the next turn began: what it does then is no part of the next turn.
    ChatLineHandler onLine = [this, alive, ended, turn](const std::string& line) {
        if (alive.expired() || *ended || turn != turn_) return;
        handleLine(line);
    };
    ChatExitHandler onExit = [this, alive, ended, done, turn](int32_t status, const std::string& tail) {
        if (*ended) return;
        *ended = true;
        if (!alive.expired() && turn == turn_) finishTurn(status, tail);
        if (done) done();
    };
    ChatCancel cancel = spawn_(command(text, permissions), std::move(onLine), std::move(onExit));
    // A runner may report the end before it returns; then there is nothing left to stop.
    if (!*ended && turn == turn_) cancelCurrent_ = std::move(cancel);
}

void AgentProgramSession::interrupt() {
    interrupted_ = true;
    if (ChatCancel cancel = cancelCurrent_) cancel();
}

void AgentProgramSession::yield(const AgentEvent& event) {
    if (const auto* end = std::get_if<agentevent::TurnEnded>(&event)) {
        sawTurnEnd_ = true;
        if (end->sessionID && !end->sessionID->empty()) sessionID_ = end->sessionID;
    }
    events_.put(event);
}

void AgentProgramSession::finishTurn(int32_t status, const std::string& stderrTail) {
    cancelCurrent_ = nullptr;
    turnRunning_ = false;
    if (!interrupted_) {
        if (status != 0 || failure_) {
            // A dead or unknown agent session is not resumed again and again.
            sessionID_.reset();
            std::string reason = failure_                ? *failure_
                                 : !stderrTail.empty()   ? stderrTail
                                                         : std::string(fallback_) + " exited " + std::to_string(status);
            events_.put(agentevent::Failed{reason});
            return;
        }
        if (sawTurnEnd_) return;
    }
    events_.put(agentevent::TurnEnded{std::nullopt, sessionID_});
}

}  // namespace kestrune
