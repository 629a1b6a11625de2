/*
 * Merges a pane's branch back into its repository or discards it, and keeps the status line that
 * reports the result. openSheet fills in the message, and perform checks repository and branch and
 * starts merge; a discard goes from requestDiscard through confirmDiscard to discard. Both
 * coroutines look up the workspace that owns the repository through pane_.spaceForRepo, and both
 * report failures through setStatus.
 */
#include "Review/DiffMergeBack.h"

#include <QPointer>
#include <filesystem>
#include <qcoro/qcorofuture.h>

#include "Review/DiffPaneController.h"
#include "Review/GitReview.h"
#include "Review/MergeGate.h"
#include "Review/ReviewWork.h"

namespace kestrune {

DiffMergeBack::DiffMergeBack(DiffPaneController& pane) : QObject(&pane), pane_(pane) {}

void DiffMergeBack::setCommitMessage(std::string text) {
    if (commitMessage == text) return;
    commitMessage = std::move(text);
    Q_EMIT changed();
}

void DiffMergeBack::setShowMergeSheet(bool show) {
    if (showMergeSheet_ == show) return;
    showMergeSheet_ = show;
    Q_EMIT changed();
}

void DiffMergeBack::setStatus(std::optional<std::string> text, bool isError) {
    if (status_ == text && statusIsError_ == isError) return;
    status_ = std::move(text);
    statusIsError_ = isError;
    Q_EMIT changed();
}

void DiffMergeBack::openSheet() {
    // Without a known branch the worktree's path takes its place, so the message still names the
    // work.
    commitMessage = "Merge agent work: " + pane_.branch().value_or(pane_.worktreePath);
    showMergeSheet_ = true;
    Q_EMIT changed();
}

void DiffMergeBack::perform() {
    if (!pane_.repoPath || !pane_.branch()) return;
    setShowMergeSheet(false);
    setStatus(std::nullopt, false);
    merge(*pane_.repoPath, *pane_.branch());
}

std::string DiffMergeBack::waitingText(int ahead) {
    return "Waiting: queued behind " + std::to_string(ahead) + " merge" + (ahead == 1 ? "" : "s") + "\u2026";
}

std::string DiffMergeBack::mergedText(const std::string& branch, const std::string& repo) {
    // filename is empty for a path that ends in a slash: /src/app gives "app", while /src/app/
    // falls back to the whole path.
    std::string folder = std::filesystem::path(repo).filename().string();
    if (folder.empty()) folder = repo;
    return "Merged " + branch + " into " + folder + ".";
}

// repo and branch are taken by value, since the pane's own may change while the coroutine is
// suspended.
QCoro::Task<> DiffMergeBack::merge(std::string repo, std::string branch) {
    QPointer<DiffMergeBack> self(this);
    std::optional<WorkspaceSpace> space = pane_.spaceForRepo ? pane_.spaceForRepo(repo) : std::nullopt;
    // Starts as success; the direct path below overwrites it only on failure.
    Result<void, MergeRefusal> outcome;
    if (!space) {
        // No open workspace owns the repository: nothing to wait for or guard.
        QFuture<Result<void, GitReview::ReviewError>> work =
            ReviewWork::run([repo, worktree = pane_.worktreePath, branch, message = commitMessage] {
                return GitReview::squashMergeBack(repo, worktree, branch, message);
            });
        auto merged = co_await work;
        if (!merged) outcome = unexpected(MergeRefusal::failure(merged.error().description));
    } else {
        MergeGate::Request request;
        request.repoPath = repo;
        request.worktreePath = pane_.worktreePath;
        request.branch = branch;
        request.paneID = pane_.paneID;
        // Looks the workspace up anew at each call, so the gate sees its state at that moment and
        // not the one found above.
        request.space = [self, repo]() -> std::optional<WorkspaceSpace> {
            if (!self || !self->pane_.spaceForRepo) return std::nullopt;
            return self->pane_.spaceForRepo(repo);
        };
        // Read when the gate asks for it, so edits made before then still count; the direct path
        // copies the message at the start.
        request.commitMessage = [self] { return self ? self->commitMessage : std::string(); };
        request.onQueued = [self](int ahead) {
            if (self) self->setStatus(waitingText(ahead), false);
        };
        // A pane that closes while it waits gives its place up.
        request.cancelled = [self] { return !self; };
        QCoro::Task<Result<void, MergeRefusal>> merging = pane_.gate->merge(std::move(request));
        outcome = co_await std::move(merging);
    }
    // The pane may have closed during the merge, and pane_ and the status are out of reach then.
    if (!self) co_return;
    // The outcome has a line of its own: the diff's next reload would clear its error.
    if (outcome) {
        setStatus(mergedText(branch, repo), false);
        if (pane_.onMergeComplete) pane_.onMergeComplete();
    } else {
        setStatus(outcome.error().message(), true);
    }
}

void DiffMergeBack::requestDiscard() {
    // isWorktreeReview keeps the question from opening when the pane shows the repository's own
    // folder.
    if (!pane_.repoPath || !pane_.branch() || !pane_.isWorktreeReview()) return;
    confirmingDiscard_ = true;
    Q_EMIT changed();
}

void DiffMergeBack::cancelDiscard() {
    confirmingDiscard_ = false;
    Q_EMIT changed();
}

void DiffMergeBack::confirmDiscard() {
    confirmingDiscard_ = false;
    Q_EMIT changed();
    if (!pane_.repoPath || !pane_.branch()) return;
    setStatus(std::nullopt, false);
    discard(*pane_.repoPath, *pane_.branch());
}

QCoro::Task<> DiffMergeBack::discard(std::string repo, std::string branch) {
    QPointer<DiffMergeBack> self(this);
    if (pane_.spaceForRepo) {
        if (std::optional<WorkspaceSpace> space = pane_.spaceForRepo(repo)) {
            // A checkout that isn't idle refuses the discard before git is called; without an
            // owning workspace there is nothing to ask.
            if (auto idle = MergeGate::requireIdleCheckout(*space); !idle) {
                setStatus(idle.error().message(), true);
                co_return;
            }
        }
    }
    QFuture<Result<void, GitReview::ReviewError>> work = ReviewWork::run(
        [repo, worktree = pane_.worktreePath, branch] { return GitReview::discardReporting(repo, worktree, branch); });
    auto removed = co_await work;
    if (!self) co_return;
    if (!removed) {
        setStatus(removed.error().description, true);
        co_return;
    }
    // Success sets no status; the callback is the only sign of it.
    if (pane_.onDiscardComplete) pane_.onDiscardComplete();
}

}  // namespace kestrune
