/*
 * Lets merges into a main checkout run one at a time, in the order of a queue kept per repository.
 * merge() drives the whole path: it checks that the checkout is idle, takes a place, polls until
 * that place is first, checks again and then runs the git work on the pool. A ticket per
 * repository and pane ties each place to the merge that got it, so a merge that lost its place
 * finds out at its next poll. Refusals are returned as MergeRefusal values, which give both a text
 * and an automation error code.
 */
#include "Review/MergeGate.h"

#include <charconv>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include "Automation/AutomationWire.h"
#include "Git/CheckoutGuard.h"
#include "Review/GitReview.h"
#include "Review/ReviewWork.h"
#include "Support/Unicode.h"

namespace kestrune {

std::string MergeRefusal::message() const {
    switch (kind) {
    case Kind::checkoutBusy: {
        std::string joined;
        // Two names read "A and B are working", three read "A and B and C are working".
        for (size_t i = 0; i < names.size(); ++i) joined += (i ? " and " : "") + names[i];
        const bool one = names.size() == 1;
        const char* pronoun = one ? "it" : "them";
        return joined + (one ? " is" : " are") + " working in the main checkout — merging now would rewrite the files under " +
               pronoun + ". Wait for " + pronoun + " to finish, or move the work to a worktree.";
    }
    case Kind::mergeBranchStale:
        return "this branch is " + std::to_string(count) + " commit" + (count == 1 ? "" : "s") +
               " behind the base — refresh it first; merging now is where conflicts come from";
    case Kind::mergePending:
        return "a merge confirmation is already pending for this pane";
    case Kind::leftQueue:
        return "this merge lost its place in the merge queue before its turn; nothing was merged";
    case Kind::cancelled:
        return "the merge was cancelled while it waited in the merge queue; nothing was merged";
    case Kind::noWorkspace:
        return "no workspace is open";
    case Kind::failed:
        break;
    }
    return detail;
}

// leftQueue, cancelled and failed share internalError, so an automation client can tell them apart
// only by the message.
int64_t MergeRefusal::code() const {
    switch (kind) {
    case Kind::checkoutBusy: return kestrune::code(AutomationErrorCode::checkoutBusy);
    case Kind::mergeBranchStale: return kestrune::code(AutomationErrorCode::mergeBranchStale);
    case Kind::mergePending: return kestrune::code(AutomationErrorCode::mergePending);
    case Kind::noWorkspace: return kestrune::code(AutomationErrorCode::noWorkspace);
    case Kind::leftQueue:
    case Kind::cancelled:
    case Kind::failed:
        break;
    }
    return kestrune::code(AutomationErrorCode::internalError);
}

MergeGate& MergeGate::shared() {
    // Allocated once and not deleted, so no destructor runs while the process exits.
    static MergeGate* gate = new MergeGate;
    return *gate;
}

MergeGate::MergeGate() = default;

Result<void, MergeRefusal> MergeGate::requireIdleCheckout(const WorkspaceSpace& space) {
    auto blockers = CheckoutGuard::blockers(space);
    if (blockers.empty()) return {};
    std::vector<std::string> names;
    for (const auto& b : blockers) names.push_back(b.name);
    return unexpected(MergeRefusal::busy(std::move(names)));
}

int MergeGate::commitsBehindBase(const std::string& repoPath, const std::string& branch) {
    const std::string base = GitBranch::current(repoPath).value_or("main");
    if (base == branch) return 0;
    // Counts the commits that the base has and the branch lacks: a base 2 commits ahead gives 2,
    // however many commits the branch has of its own.
    auto output = GitWorktree::run({"rev-list", "--count", branch + ".." + base}, repoPath);
    if (!output) return 0;
    const std::string text = unicode::trimmed(*output);
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that is no digit, so the end is compared too;
    // otherwise "3x" would count as 3.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return 0;
    return value;
}

Result<void, MergeRefusal> MergeGate::requireUpToDate(const std::string& repoPath, const std::string& branch) {
    if (int behind = commitsBehindBase(repoPath, branch); behind >= 1) return unexpected(MergeRefusal::stale(behind));
    return {};
}

uint64_t MergeGate::admit(const std::string& repoPath, const std::string& paneID) {
    const uint64_t ticket = ++nextTicket_;
    // Overwrites an older ticket of the same pane, whose merge then no longer holds the place.
    tickets_[{repoPath, paneID}] = ticket;
    return ticket;
}

// Having a place is not enough. If a pane got ticket 4, was forgotten and queued again with ticket
// 5, the merge with 4 must not take the new place for its own.
bool MergeGate::holds(const std::string& repoPath, const std::string& paneID, uint64_t ticket) const {
    auto it = tickets_.find({repoPath, paneID});
    return it != tickets_.end() && it->second == ticket && queue.position(repoPath, paneID).has_value();
}

void MergeGate::release(const std::string& repoPath, const std::string& paneID, uint64_t ticket) {
    // Only the place this merge was given: a newer merge of the same pane keeps its own.
    if (!holds(repoPath, paneID, ticket)) return;
    tickets_.erase({repoPath, paneID});
    queue.release(repoPath, paneID);
    Q_EMIT queueChanged();
}

// A merge still waiting for this pane ends with leftQueue at its next poll. One whose git work has
// started is not stopped; its own release then finds no ticket and does nothing.
void MergeGate::forgetPane(const std::string& paneID) {
    bool changed = false;
    for (auto it = tickets_.begin(); it != tickets_.end();) {
        // erase returns the next entry; stepping on from the erased iterator would be invalid.
        if (it->first.second == paneID) it = tickets_.erase(it);
        else ++it;
    }
    // Loops over a copy, because releasing a place changes the queue's own lines.
    auto lines = queue.lines;
    for (const auto& [repo, panes] : lines)
        for (const auto& p : panes)
            if (p == paneID) {
                queue.release(repo, paneID);
                changed = true;
            }
    if (changed) Q_EMIT queueChanged();
}

// Gives the place back however the merge ends.
struct MergeGate::Place {
    MergeGate* gate;
    std::string repoPath, paneID;
    uint64_t ticket;
    ~Place() { gate->release(repoPath, paneID, ticket); }
};

QCoro::Task<Result<void, MergeRefusal>> MergeGate::merge(Request request) {
    // Asks for the workspace anew at each call, since it can change while the merge waits. A
    // request without the callback counts as having no workspace.
    auto currentSpace = [&]() -> std::optional<WorkspaceSpace> { return request.space ? request.space() : std::nullopt; };
    std::optional<WorkspaceSpace> space = currentSpace();
    if (!space) co_return unexpected(MergeRefusal{MergeRefusal::Kind::noWorkspace, {}, 0, {}});
    if (auto idle = requireIdleCheckout(*space); !idle) co_return unexpected(idle.error());

    MergeQueue::Admission admission = queue.enqueue(request.repoPath, request.paneID);
    // Returns before admit() is called: a new ticket here would push the pane's first merge out of
    // its place.
    if (admission.kind == MergeQueue::Admission::Kind::alreadyQueued) co_return unexpected(MergeRefusal::pending());
    // From here on, each way out of the coroutine gives the place back through the destructor.
    Place place{this, request.repoPath, request.paneID, admit(request.repoPath, request.paneID)};
    Q_EMIT queueChanged();
    if (admission.kind == MergeQueue::Admission::Kind::queued && request.onQueued) request.onQueued(admission.position);

    while (true) {
        if (!holds(request.repoPath, request.paneID, place.ticket))
            co_return unexpected(MergeRefusal{MergeRefusal::Kind::leftQueue, {}, 0, {}});
        // Being first ends the wait before `cancelled` is asked, so a merge whose turn has come is
        // no longer cancelled here.
        if (queue.position(request.repoPath, request.paneID) == 0) break;
        if (request.cancelled && request.cancelled())
            co_return unexpected(MergeRefusal{MergeRefusal::Kind::cancelled, {}, 0, {}});
        co_await QCoro::sleepFor(pollInterval);
    }

    // An agent may have started work in the main checkout during the wait, so the first check no
    // longer counts.
    space = currentSpace();
    if (!space) co_return unexpected(MergeRefusal{MergeRefusal::Kind::noWorkspace, {}, 0, {}});
    if (auto idle = requireIdleCheckout(*space); !idle) co_return unexpected(idle.error());

    // Called here and not in the pool job, which gets only the finished text.
    const std::string message = request.commitMessage ? request.commitMessage() : std::string();
    QFuture<Result<void, MergeRefusal>> work = ReviewWork::run(
        [repo = request.repoPath, worktree = request.worktreePath, branch = request.branch,
         message]() -> Result<void, MergeRefusal> {
            // Checked at the merge's turn because the merges before it move the base. If two
            // branches start from the same commit, the first one's squash commit leaves the second
            // 1 behind, and it is refused as stale.
            if (auto fresh = requireUpToDate(repo, branch); !fresh) return fresh;
            if (auto merged = GitReview::squashMergeBack(repo, worktree, branch, message); !merged)
                return unexpected(MergeRefusal::failure(merged.error().description));
            return {};
        });
    // The place is held during this wait, so the next merge in line starts only after the git work
    // has ended.
    Result<void, MergeRefusal> outcome = co_await work;
    co_return outcome;
}

}  // namespace kestrune
