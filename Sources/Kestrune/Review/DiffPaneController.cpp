#include "Review/DiffPaneController.h"

#include <qcoro/qcorofuture.h>

#include "Git/DiffParser.h"
#include "Git/ForgePrompt.h"
#include "Review/ForgeService.h"
#include "Review/GitReview.h"
#include "Review/MergeGate.h"
#include "Review/ReviewWork.h"
#include "Support/Unicode.h"

namespace kestrune {

DiffPaneController::DiffPaneController(std::string paneID_, std::string worktreePath_,
                                       std::optional<std::string> repoPath_, QObject* parent)
    : QObject(parent),
      paneID(std::move(paneID_)),
      worktreePath(std::move(worktreePath_)),
      repoPath(std::move(repoPath_)),
      gate(&MergeGate::shared()) {}

void DiffPaneController::setShowMergeSheet(bool show) {
    if (showMergeSheet_ == show) return;
    showMergeSheet_ = show;
    Q_EMIT changed();
}

void DiffPaneController::setCurrentHunk(int hunk) {
    if (currentHunk_ == hunk) return;
    currentHunk_ = hunk;
    Q_EMIT changed();
}

void DiffPaneController::setBranch(std::optional<std::string> branch) {
    branch_ = std::move(branch);
    Q_EMIT changed();
}

void DiffPaneController::setCommitMessageQ(const QString& text) {
    commitMessage = text.toStdString();
    Q_EMIT changed();
}

void DiffPaneController::setError(std::optional<std::string> text) {
    if (errorText_ == text) return;
    errorText_ = std::move(text);
    Q_EMIT changed();
}

// MARK: - Diff

void DiffPaneController::appear() { readBranchThenDiff(); }

QCoro::Task<> DiffPaneController::readBranchThenDiff() {
    QPointer<DiffPaneController> self(this);
    QFuture<std::optional<std::string>> read = ReviewWork::run([path = worktreePath] { return GitBranch::current(path); });
    std::optional<std::string> branch = co_await read;
    if (!self) co_return;
    setBranch(std::move(branch));
    QCoro::Task<> loading = loadDiff();
    co_await std::move(loading);
}

void DiffPaneController::refresh() { loadDiff(); }

QCoro::Task<> DiffPaneController::loadDiff() {
    if (!repoPath) {
        if (!files_.empty()) {
            files_.clear();
            Q_EMIT changed();
        }
        co_return;
    }
    // A later load supersedes this one: its result is dropped.
    const uint64_t generation = ++loadGeneration_;
    QPointer<DiffPaneController> self(this);
    using Loaded = std::pair<std::vector<DiffFile>, std::optional<std::string>>;
    QFuture<Loaded> work = ReviewWork::run([repo = *repoPath, worktree = worktreePath]() -> Loaded {
        auto text = GitReview::diff(repo, worktree);
        if (!text) return {{}, text.error().description};
        return {DiffParser::parse(*text), std::nullopt};
    });
    Loaded loaded = co_await work;
    if (!self || generation != loadGeneration_) co_return;
    if (loaded.second) {
        setError(loaded.second);
        co_return;
    }
    errorText_.reset();
    if (loaded.first != files_) files_ = std::move(loaded.first);
    int hunks = 0;
    for (const auto& f : files_) hunks += static_cast<int>(f.hunks.size());
    currentHunk_ = std::min(currentHunk_, std::max(hunks - 1, 0));
    Q_EMIT changed();
}

// MARK: - Merge back

void DiffPaneController::performMerge() {
    if (!repoPath || !branch_) return;
    setShowMergeSheet(false);
    mergeBack(*repoPath, *branch_);
}

std::string DiffPaneController::waitingText(int ahead) {
    return "Waiting: queued behind " + std::to_string(ahead) + " merge" + (ahead == 1 ? "" : "s") + "\u2026";
}

QCoro::Task<> DiffPaneController::mergeBack(std::string repo, std::string branch) {
    QPointer<DiffPaneController> self(this);
    std::optional<WorkspaceSpace> space = spaceForRepo ? spaceForRepo(repo) : std::nullopt;
    Result<void, MergeRefusal> outcome;
    if (!space) {
        // No open workspace owns the repository: nothing to wait for or guard.
        QFuture<Result<void, GitReview::ReviewError>> work =
            ReviewWork::run([repo, worktree = worktreePath, branch, message = commitMessage] {
                return GitReview::squashMergeBack(repo, worktree, branch, message);
            });
        auto merged = co_await work;
        if (!merged) outcome = unexpected(MergeRefusal::failure(merged.error().description));
    } else {
        MergeGate::Request request;
        request.repoPath = repo;
        request.worktreePath = worktreePath;
        request.branch = branch;
        request.paneID = paneID;
        request.space = [self, repo]() -> std::optional<WorkspaceSpace> {
            if (!self || !self->spaceForRepo) return std::nullopt;
            return self->spaceForRepo(repo);
        };
        request.commitMessage = [self] { return self ? self->commitMessage : std::string(); };
        request.onQueued = [self](int ahead) {
            if (self) self->setError(waitingText(ahead));
        };
        // A pane that closes while it waits gives its place up.
        request.cancelled = [self] { return !self; };
        QCoro::Task<Result<void, MergeRefusal>> merging = gate->merge(std::move(request));
        outcome = co_await std::move(merging);
    }
    if (!self) co_return;
    if (outcome) {
        setError(std::nullopt);
        if (onMergeComplete) onMergeComplete();
    } else {
        setError(outcome.error().message());
    }
}

// MARK: - Review of the open pull request

void DiffPaneController::reviewPR() {
    if (!forgeService || !branch_) return;
    reviewBusy_ = true;
    reviewNotice_.reset();
    reviewNoticeIsError_ = false;
    Q_EMIT changed();
    review(forgeService, *branch_);
}

QCoro::Task<> DiffPaneController::review(QPointer<ForgeService> service, std::string branch) {
    QPointer<DiffPaneController> self(this);
    auto finish = [&](std::optional<std::string> notice, bool isError) {
        reviewNotice_ = std::move(notice);
        reviewNoticeIsError_ = isError;
        reviewBusy_ = false;
        Q_EMIT changed();
    };
    QCoro::Task<Result<std::optional<PRStatus>, ForgeLookupError>> asking = service->pullRequestStatus(worktreePath, branch);
    auto status = co_await std::move(asking);
    if (!self) co_return;
    if (!status) co_return finish(status.error().message, true);
    if (!*status) co_return finish("no open PR for this branch", true);
    const int64_t number = (*status)->number;
    // No co_await inside a conditional expression: g++ 12 destroys its temporaries twice.
    std::optional<ForgeRemote> remote;
    if (service) {
        QCoro::Task<std::optional<ForgeRemote>> lookup = service->remoteForRepo(worktreePath);
        remote = co_await std::move(lookup);
    }
    if (!self) co_return;
    std::optional<std::string> slug;
    if (remote) slug = remote->owner + "/" + remote->repo;
    const std::string prompt = ForgePrompt::reviewPR(number, slug);
    if (sendToAgent && sendToAgent(prompt)) co_return finish("sent PR #" + std::to_string(number) + " to agent for review", false);
    finish("launch or resume an agent for this workspace", true);
}

// MARK: - Helpers

std::string DiffPaneController::displayText(const DiffLine& line) {
    const char* prefix = line.kind == DiffLine::Kind::addition ? "+" : line.kind == DiffLine::Kind::deletion ? "-" : " ";
    return prefix + (line.text.empty() ? std::string(" ") : line.text);
}

KestruneTheme::RGBA DiffPaneController::background(DiffLine::Kind kind, const KestruneTheme& theme) {
    auto tinted = [](KestruneTheme::RGBA c) {
        c.opacity *= 0.08;
        return c;
    };
    switch (kind) {
    case DiffLine::Kind::addition: return tinted(theme.status.done);
    case DiffLine::Kind::deletion: return tinted(theme.status.error);
    case DiffLine::Kind::context: break;
    }
    return KestruneTheme::RGBA{0, 0, 0, 0};
}

std::string DiffPaneController::humanized(const std::string& branch) {
    std::string last;
    size_t start = 0;
    while (start <= branch.size()) {
        size_t end = branch.find('/', start);
        std::string piece = branch.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!piece.empty()) last = piece;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    if (last.empty()) last = branch;
    for (char& c : last)
        if (c == '-' || c == '_') c = ' ';
    if (last.empty()) return last;
    const std::string first = unicode::graphemePrefix(last, 1);
    return unicode::uppercased(first) + last.substr(first.size());
}

}  // namespace kestrune
