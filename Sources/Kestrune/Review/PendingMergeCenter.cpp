/*
 * Holds the merge requests that wait for the user's answer and picks the one to show. The requests
 * live in confirmations_, while arrival_ gives each pane a rising number, since the request map is
 * ordered by pane id and not by age. begin adds to both and clear removes from both; noteChanged
 * brings them back in step after a change made directly through mutableConfirmations. A waiting
 * coroutine polls until approve, decline or the deadline-aware outcome yields an answer, or the
 * request is gone.
 */
#include "Review/PendingMergeCenter.h"

#include <qcoro/qcorotimer.h>

#include "Support/Unicode.h"

namespace kestrune {

PendingMergeCenter& PendingMergeCenter::shared() {
    // Never deleted, so the center stays valid while other static objects are destroyed at exit.
    static PendingMergeCenter* center = new PendingMergeCenter;
    return *center;
}

PendingMergeCenter::PendingMergeCenter(QObject* parent) : QObject(parent) {}

bool PendingMergeCenter::begin(const std::string& paneID, const std::string& branch, const std::string& target,
                               const std::string& message, const std::string& workspace,
                               const std::string& orchestration, Date deadline) {
    if (!confirmations_.begin(paneID, branch, target, message, workspace, orchestration, deadline)) return false;
    // Numbers start at 1 and are not reused; the lower one is the older request.
    arrival_[paneID] = ++nextArrival_;
    Q_EMIT changed();
    return true;
}

void PendingMergeCenter::approve(const std::string& paneID) {
    if (!confirmations_.pending.count(paneID)) return;
    confirmations_.approve(paneID);
    Q_EMIT changed();
}

void PendingMergeCenter::decline(const std::string& paneID) {
    if (!confirmations_.pending.count(paneID)) return;
    confirmations_.decline(paneID);
    Q_EMIT changed();
}


std::optional<MergeConfirmations::Pending> PendingMergeCenter::clear(const std::string& paneID) {
    auto removed = confirmations_.clear(paneID);
    // A later request from the same pane then gets a fresh number and goes behind those already
    // waiting.
    arrival_.erase(paneID);
    if (removed) Q_EMIT changed();
    return removed;
}

void PendingMergeCenter::noteChanged() {
    for (auto it = arrival_.begin(); it != arrival_.end();) {
        if (confirmations_.pending.count(it->first)) ++it;
        else it = arrival_.erase(it);
    }
    // New requests found in one pass are numbered in pane-id order: with nextArrival_ at 4, new
    // panes "a" and "b" get 5 and 6. Requests already numbered keep their place.
    for (const auto& [id, pending] : confirmations_.pending)
        if (!arrival_.count(id)) arrival_[id] = ++nextArrival_;
    Q_EMIT changed();
}

std::optional<MergeConfirmations::Outcome> PendingMergeCenter::outcome(const std::string& paneID, Date now) const {
    return confirmations_.outcome(paneID, now);
}

std::optional<MergeConfirmations::Pending> PendingMergeCenter::frontmost() const {
    const MergeConfirmations::Pending* best = nullptr;
    uint64_t bestArrival = 0;
    for (const auto& [id, pending] : confirmations_.pending) {
        if (pending.decision != MergeConfirmations::Decision::pending) continue;
        auto it = arrival_.find(id);
        // A request without a recorded arrival counts as 0 and so comes before every numbered one.
        const uint64_t arrival = it == arrival_.end() ? 0 : it->second;
        // The map is in pane-id order, so a strict comparison keeps the smaller id on a tie.
        if (!best || arrival < bestArrival) {
            best = &pending;
            bestArrival = arrival;
        }
    }
    if (!best) return std::nullopt;
    return *best;
}

QCoro::Task<std::optional<MergeConfirmations::Outcome>> PendingMergeCenter::awaitOutcome(
    std::string paneID, std::chrono::milliseconds interval) {
    while (true) {
        // Looked up again by id on each pass, because the request can be cleared during the sleep.
        // paneID is a by-value parameter so that it lives in the coroutine frame across those
        // sleeps.
        if (!confirmations_.pending.count(paneID)) co_return std::nullopt;
        if (auto answer = confirmations_.outcome(paneID, dates::now())) co_return answer;
        co_await QCoro::sleepFor(interval);
    }
}

std::string PendingMergeCenter::explanation(const MergeConfirmations::Pending& pending) {
    return "An agent wants to squash-merge " + pending.branch + " into " + pending.target +
           ". This removes the worktree and deletes the branch.";
}

std::optional<std::string> PendingMergeCenter::rationale(const MergeConfirmations::Pending& pending) {
    if (unicode::isBlank(pending.message)) return std::nullopt;
    return pending.message;
}

QVariantMap PendingMergeCenter::frontmostMap() const {
    auto pending = frontmost();
    if (!pending) return {};
    auto q = [](const std::string& s) { return QString::fromStdString(s); };
    return {{"paneID", q(pending->paneID)},
            {"branch", q(pending->branch)},
            {"target", q(pending->target)},
            {"message", q(pending->message)},
            {"provenance", q(pending->provenance())},
            {"explanation", q(explanation(*pending))},
            {"rationale", q(rationale(*pending).value_or(""))}};
}

}  // namespace kestrune
