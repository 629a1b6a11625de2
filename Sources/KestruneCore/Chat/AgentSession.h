#pragma once
// The interface through which a chat conversation drives one agent, and a scripted stand-in.
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Agents/AgentApprovalDecision.h"
#include "Chat/AgentEvent.h"
#include "Chat/ChatPermissionMode.h"

namespace kestrune {

// A single-consumer event queue with an unbounded buffer and an end mark. Producers put events
// from any thread; nothing is ever dropped.
class AgentEventStream {
public:
    void put(AgentEvent event);
    void finish();
    // The next event; waits until one arrives; nothing once the stream has ended and is drained.
    std::optional<AgentEvent> next();
    // The next event when one is buffered; nothing otherwise (check `ended()` to tell why).
    std::optional<AgentEvent> tryNext();
    bool ended() const;
    // Called after every put and at the end, on the producer's thread, outside the lock; the
    // reader uses it to schedule a drain instead of blocking in next().
    void setOnAvailable(std::function<void()> callback);

private:
    mutable std::mutex mutex_;
    std::function<void()> onAvailable_;
    std::condition_variable changed_;
    std::deque<AgentEvent> buffer_;
    bool finished_ = false;
};

class AgentSession {
public:
    virtual ~AgentSession() = default;

    // One stream for the session's whole life.
    virtual AgentEventStream& events() = 0;
    virtual bool supportsApprovals() const = 0;
    // Runs one turn; `done` is called once the turn's last event is in the stream.
    virtual void send(const std::string& text, ChatPermissionMode permissions, std::function<void()> done = {}) = 0;
    virtual void interrupt() = 0;
    // Never waits for the turn; false when no request with that id is waiting.
    virtual bool respond(const std::string& requestID, AgentApprovalDecision decision) = 0;
    virtual void resetSession() = 0;
    virtual void setModel(const std::string& model) = 0;
};

// Plays a fixed script and records what it was asked to do.
class FakeAgentSession : public AgentSession {
public:
    FakeAgentSession(const std::vector<AgentEvent>& script, bool supportsApprovals);

    AgentEventStream& events() override { return events_; }
    bool supportsApprovals() const override { return supportsApprovals_; }
    void send(const std::string& text, ChatPermissionMode permissions, std::function<void()> done = {}) override;
    void interrupt() override {}
    bool respond(const std::string& requestID, AgentApprovalDecision decision) override;
    void resetSession() override {}
    void setModel(const std::string& model) override { models_.push_back(model); }

    const std::vector<std::string>& sent() const { return sent_; }
    const std::vector<ChatPermissionMode>& sentPermissions() const { return sentPermissions_; }
    const std::map<std::string, AgentApprovalDecision>& decisions() const { return decisions_; }
    const std::vector<std::string>& models() const { return models_; }

private:
    AgentEventStream events_;
    std::vector<std::string> sent_;
    std::vector<ChatPermissionMode> sentPermissions_;
    std::map<std::string, AgentApprovalDecision> decisions_;
    std::vector<std::string> models_;
    bool supportsApprovals_;
};

}  // namespace kestrune
