/*
 * Holds approval requests until someone decides them or their timer denies them, and remembers per
 * pane and tool what was allowed for the session. request() either completes at once from such a
 * grant or parks the completion with a timer. resolve(), the timer and a newer request under the
 * same id all finish a parked one through answer(). Nothing here takes a lock, so calls and timer
 * callbacks must not overlap.
 */
#include "Agents/ApprovalBroker.h"

#include <chrono>
#include <cmath>

namespace kestrune {

ApprovalBroker::ApprovalBroker(Scheduler& scheduler, double timeout) : scheduler_(scheduler) {
    if (timeout > maxTimeout) timeout = maxTimeout;
    // Written as `timeout < minTimeout` the test would let not-a-number through, since that
    // comparison is false for it.
    if (!(timeout >= minTimeout)) timeout = minTimeout;  // also catches not-a-number
    timeout_ = timeout;
}

ApprovalBroker::~ApprovalBroker() {
    *alive_ = false;
    // Only the timers are cancelled; completions still waiting are not called.
    for (const auto& [id, w] : waiting_) scheduler_.cancel(w.timer);
}

std::vector<ApprovalBroker::Pending> ApprovalBroker::pending() const {
    std::vector<Pending> list;
    for (const auto& [id, p] : open_) list.push_back(p);
    return list;
}

void ApprovalBroker::request(const std::string& id, const std::string& tool, const std::string& detail,
                             const std::string& paneID, Completion completion) {
    std::string key = grantKey(paneID, tool);
    answered_.erase(id);
    if (sessionAllowed_.count(key)) {
        completion(AgentApprovalDecision::allowForSession);
        return;
    }
    // The older request under this id is denied and its timer cancelled before the new one takes
    // its place.
    if (waiting_.count(id)) answer(id, AgentApprovalDecision::deny);
    open_[id] = Pending{id, tool, detail, paneID};
    auto delay = std::chrono::duration_cast<Scheduler::Duration>(std::chrono::duration<double>(timeout_));
    Waiting w;
    w.completion = std::move(completion);
    w.grantKey = key;
    // Each waiting request owns its timer: a newer request under the same id gets a new one.
    w.timer = scheduler_.postAfter(delay, [this, id, alive = std::weak_ptr<bool>(alive_)] {
        // The weak pointer has expired once the broker is destroyed, so a late callback returns
        // before touching a member.
        if (alive.expired()) return;
        if (waiting_.count(id)) answer(id, AgentApprovalDecision::deny);
    });
    // Stored only once the timer handle is set, because answer() cancels the timer through this
    // entry.
    waiting_[id] = std::move(w);
}

bool ApprovalBroker::resolve(const std::string& id, AgentApprovalDecision decision) {
    // The first decision wins: an id that is unknown, already resolved or timed out gives false
    // and changes nothing.
    if (!waiting_.count(id)) return false;
    answer(id, decision);
    if (!answered_.count(id)) answeredOrder_.push_back(id);
    answered_[id] = decision;
    constexpr size_t kept = 512;
    while (answeredOrder_.size() > kept) {
        answered_.erase(answeredOrder_.front());
        answeredOrder_.pop_front();
    }
    return true;
}

// Reports decisions made through resolve() only; a denial by the timer is not recorded.
std::optional<AgentApprovalDecision> ApprovalBroker::answered(const std::string& id) const {
    if (waiting_.count(id)) return std::nullopt;
    auto it = answered_.find(id);
    if (it == answered_.end()) return std::nullopt;
    return it->second;
}

void ApprovalBroker::clearGrants(const std::string& paneID) {
    // The newline closes the pane id, so clearing "p1" leaves the grants of "p12" alone.
    std::string prefix = paneID + "\n";
    for (auto it = sessionAllowed_.begin(); it != sessionAllowed_.end();) {
        if (it->compare(0, prefix.size(), prefix) == 0)
            it = sessionAllowed_.erase(it);
        else
            ++it;
    }
}

void ApprovalBroker::answer(const std::string& id, AgentApprovalDecision decision) {
    auto it = waiting_.find(id);
    if (it == waiting_.end()) return;
    // The entry leaves both maps and any grant is stored before the completion runs, so a
    // completion that calls request() again meets settled state and a fresh grant already applies.
    Waiting w = std::move(it->second);
    waiting_.erase(it);
    open_.erase(id);
    scheduler_.cancel(w.timer);
    if (decision == AgentApprovalDecision::allowForSession) sessionAllowed_.insert(w.grantKey);
    w.completion(decision);
}

}  // namespace kestrune
