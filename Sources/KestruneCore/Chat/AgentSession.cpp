/*
 * Implements an event queue guarded by one mutex, and a session that replays a script through it.
 * Producers call put and then finish; the reader either blocks in next, or drains with tryNext
 * after a notification and asks ended whether an empty answer is final.
 */
#include "Chat/AgentSession.h"

namespace kestrune {

void AgentEventStream::put(AgentEvent event) {
    std::function<void()> notify;
    {
        std::lock_guard lock(mutex_);
        if (finished_) return;
        buffer_.push_back(std::move(event));
        // Copied under the lock but called after its release, so the callback may itself call
        // tryNext or setOnAvailable without deadlocking on the non-recursive mutex.
        notify = onAvailable_;
    }
    changed_.notify_all();
    if (notify) notify();
}

void AgentEventStream::finish() {
    std::function<void()> notify;
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
        notify = onAvailable_;
    }
    changed_.notify_all();
    if (notify) notify();
}

void AgentEventStream::setOnAvailable(std::function<void()> callback) {
    std::lock_guard lock(mutex_);
    onAvailable_ = std::move(callback);
}

std::optional<AgentEvent> AgentEventStream::next() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !buffer_.empty() || finished_; });
    // Events buffered before finish are still handed out; only an empty buffer ends the reader's
    // loop.
    if (buffer_.empty()) return std::nullopt;
    AgentEvent e = std::move(buffer_.front());
    buffer_.pop_front();
    return e;
}

std::optional<AgentEvent> AgentEventStream::tryNext() {
    std::lock_guard lock(mutex_);
    if (buffer_.empty()) return std::nullopt;
    AgentEvent e = std::move(buffer_.front());
    buffer_.pop_front();
    return e;
}

bool AgentEventStream::ended() const {
    std::lock_guard lock(mutex_);
    return finished_ && buffer_.empty();
}

FakeAgentSession::FakeAgentSession(const std::vector<AgentEvent>& script, bool supportsApprovals)
    : supportsApprovals_(supportsApprovals) {
    // The whole script is queued and ended here, so send adds no events.
    for (const auto& e : script) events_.put(e);
    events_.finish();
}

void FakeAgentSession::send(const std::string& text, ChatPermissionMode permissions, std::function<void()> done) {
    sent_.push_back(text);
    sentPermissions_.push_back(permissions);
    if (done) done();
}

bool FakeAgentSession::respond(const std::string& requestID, AgentApprovalDecision decision) {
    decisions_[requestID] = decision;
    return true;
}

}  // namespace kestrune
