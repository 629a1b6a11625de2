/*
 * Loads the pane's branch, remote and diff, and holds the parsed files that the row model and the
 * hunk navigation work on. appear reads the branch and then the diff, and starts a poll; refresh
 * and the poll call loadDiff as well. Of overlapping loads, loadGeneration_ lets only the newest
 * deliver its result. The merge back, pull request and reviewing helpers are built on this object,
 * and their changes are passed on as its own signals.
 */
#include "Review/DiffPaneController.h"
#include "DesignSystem/StatusColors.h"

#include <filesystem>

#include <qcoro/qcorofuture.h>

#include "Git/DiffParser.h"
#include "Review/DiffRowsModel.h"
#include "Review/ForgeService.h"
#include "Review/GitReview.h"
#include "Review/MergeGate.h"
#include "Review/ReviewWork.h"

namespace kestrune {

DiffPaneController::DiffPaneController(std::string paneID_, std::string worktreePath_,
                                       std::optional<std::string> repoPath_, QObject* parent)
    : QObject(parent),
      paneID(std::move(paneID_)),
      worktreePath(std::move(worktreePath_)),
      repoPath(std::move(repoPath_)),
      gate(&MergeGate::shared()),
      rows_(new DiffRowsModel(this)),
      mergeBack_(new DiffMergeBack(*this)),
      pullRequest_(new DiffPullRequest(*this)),
      reviewing_(new DiffReviewing(*this)) {
    // The model gets a pointer to files_, and each later replacement of the files is followed by
    // another setFiles.
    rows_->setFiles(&files_);
    connect(mergeBack_, &DiffMergeBack::changed, this, &DiffPaneController::mergeChanged);
    connect(pullRequest_, &DiffPullRequest::changed, this, &DiffPaneController::prChanged);
    connect(reviewing_, &DiffReviewing::changed, this, &DiffPaneController::reviewChanged);
    poll_.setInterval(pollMilliseconds);
    // A poll whose load is still running waits for the next tick: loads never pile up.
    connect(&poll_, &QTimer::timeout, this, [this] {
        if (!loading_) loadDiff();
    });
}

void DiffPaneController::setBranch(std::optional<std::string> branch) {
    branch_ = std::move(branch);
    Q_EMIT diffChanged();
    Q_EMIT prChanged();  // the route names the branch
}

void DiffPaneController::setError(std::optional<std::string> text) {
    // An unchanged text emits nothing, so a poll that keeps failing in the same way doesn't signal
    // again.
    if (errorText_ == text) return;
    errorText_ = std::move(text);
    Q_EMIT diffChanged();
}

// MARK: - Diff

void DiffPaneController::appear() {
    readBranchThenDiff();
    readRemote();
    poll_.setInterval(pollMilliseconds);
    poll_.start();
}

// Stops only the timer: a load under way still delivers its result.
void DiffPaneController::disappear() { poll_.stop(); }

QCoro::Task<> DiffPaneController::readRemote() {
    if (!forgeService) co_return;
    QPointer<DiffPaneController> self(this);
    QCoro::Task<std::optional<ForgeRemote>> lookup = forgeService->remoteForRepo(worktreePath);
    std::optional<ForgeRemote> remote = co_await std::move(lookup);
    if (!self) co_return;
    hasRemote_ = remote.has_value();
    Q_EMIT diffChanged();
}

QCoro::Task<> DiffPaneController::readBranchThenDiff() {
    QPointer<DiffPaneController> self(this);
    QFuture<std::optional<std::string>> read = ReviewWork::run([path = worktreePath] { return GitBranch::current(path); });
    std::optional<std::string> branch = co_await read;
    if (!self) co_return;
    // The branch is set before the diff is loaded, so the subtitle doesn't have to wait for the
    // diff.
    setBranch(std::move(branch));
    QCoro::Task<> loading = loadDiff();
    co_await std::move(loading);
}

void DiffPaneController::refresh() { loadDiff(); }

QCoro::Task<> DiffPaneController::loadDiff() {
    // Without a repository files_ is emptied once; later calls find nothing to clear and emit
    // nothing.
    if (!repoPath) {
        if (!files_.empty()) {
            files_.clear();
            rows_->setFiles(&files_);
            navigation_.clamp();
            Q_EMIT diffChanged();
            Q_EMIT navigationChanged();
        }
        co_return;
    }
    // A later load supersedes this one: its result is dropped.
    const uint64_t generation = ++loadGeneration_;
    QPointer<DiffPaneController> self(this);
    loading_ = true;
    using Loaded = std::pair<std::vector<DiffFile>, std::optional<std::string>>;
    QFuture<Loaded> work = ReviewWork::run([repo = *repoPath, worktree = worktreePath]() -> Loaded {
        auto text = GitReview::diff(repo, worktree);
        if (!text) return {{}, text.error().description};
        return {DiffParser::parse(*text), std::nullopt};
    });
    Loaded loaded = co_await work;
    // If load 5 starts while load 4 runs, 4 ends here and leaves loading_ to 5. self is tested
    // first because loadGeneration_ is a member.
    if (!self || generation != loadGeneration_) co_return;
    loading_ = false;
    if (loaded.second) {
        // On an error files_ stays as it was; contentState puts the error before the files, and
        // the next good load removes it.
        setError(loaded.second);
        co_return;
    }
    // Noted before the reset, so that the end of an error is announced even if the files are the
    // same.
    bool any = errorText_.has_value();
    errorText_.reset();
    bool filesChanged = false;
    if (loaded.first != files_) {
        files_ = std::move(loaded.first);
        rows_->setFiles(&files_);
        any = filesChanged = true;
    }
    // Comes after the new files are in place, since the clamp counts their hunks.
    const bool moved = navigation_.clamp();
    if (any) Q_EMIT diffChanged();
    // The current hunk's row moves with the rows.
    if (filesChanged || moved) Q_EMIT navigationChanged();
}

// MARK: - Content

QString DiffPaneController::subtitle() const {
    return branch_ ? QString::fromStdString("diff \u00b7 " + *branch_) : QString();
}

bool DiffPaneController::hasForge() const { return !forgeService.isNull(); }

bool DiffPaneController::isWorktreeReview() const {
    if (!repoPath) return false;
    // The paths are compared as text once they are absolute and their dots are resolved:
    // /r/x/../app/ and /r/app count as the same folder.
    auto standard = [](const std::string& p) { return std::filesystem::absolute(p).lexically_normal().string(); };
    // lexically_normal keeps a trailing slash, which is taken off here; the size test keeps the
    // root / whole.
    auto trimmed = [](std::string p) {
        while (p.size() > 1 && p.back() == '/') p.pop_back();
        return p;
    };
    return trimmed(standard(*repoPath)) != trimmed(standard(worktreePath));
}

DiffPaneController::ContentState DiffPaneController::contentState() const {
    if (errorText_) return ContentState::Error;
    if (!files_.empty()) return ContentState::Files;
    return ContentState::Empty;
}

QString DiffPaneController::placeholderDetail() const {
    if (errorText_) return QString::fromStdString(*errorText_);
    if (!repoPath) return QStringLiteral("This workspace isn't a git repository, so there's nothing to diff.");
    if (isWorktreeReview()) return QStringLiteral("This worktree matches the branch it was created from.");
    return QStringLiteral("The working tree matches the last commit \u2014 nothing uncommitted to show.");
}

void DiffPaneController::setSelected(bool selected) {
    if (isSelected_ == selected) return;
    isSelected_ = selected;
    Q_EMIT selectionChanged();
}

void DiffPaneController::setReviewTargetName(std::optional<std::string> name) {
    if (reviewTargetName_ == name) return;
    reviewTargetName_ = std::move(name);
    Q_EMIT selectionChanged();
}

void DiffPaneController::setReviewTargetNameQ(const QString& name) {
    // An empty string stands for no target, and handleKey then leaves C alone.
    setReviewTargetName(name.isEmpty() ? std::nullopt : std::optional<std::string>(name.toStdString()));
}

// MARK: - Hunk navigation

void DiffPaneController::navigated(bool moved) {
    if (moved) Q_EMIT navigationChanged();
}

void DiffPaneController::setCurrentHunk(int hunk) { navigated(navigation_.set(hunk)); }

int DiffPaneController::currentHunkRow() const { return rows_->hunkRow(currentFile(), currentHunkInFile()); }

void DiffPaneController::moveHunk(int step) { navigated(navigation_.move(step)); }

void DiffPaneController::moveFile(int step) { navigated(navigation_.moveFile(step)); }

void DiffPaneController::selectHunk(int file, int hunk) { navigated(navigation_.select(file, hunk)); }

bool DiffPaneController::handleKey(int key) {
    // Keys pass through while the composer is open, so that typing a c or using the arrows there
    // doesn't act on the diff.
    if (!isSelected_ || composerVisible()) return false;
    // With hunks present an arrow counts as handled even at the end of the list, where the move
    // changes nothing.
    const bool navigable = !hunkAddresses().empty();
    switch (key) {
    case Qt::Key_Up: if (!navigable) return false; moveHunk(-1); return true;
    case Qt::Key_Down: if (!navigable) return false; moveHunk(+1); return true;
    case Qt::Key_Left: if (!navigable) return false; moveFile(-1); return true;
    case Qt::Key_Right: if (!navigable) return false; moveFile(+1); return true;
    case Qt::Key_C:
        if (!reviewTargetName_) return false;
        openComposer();
        return true;
    default: return false;
    }
}

// MARK: - Helpers

std::string DiffPaneController::displayText(const DiffLine& line) {
    const char* prefix = line.kind == DiffLine::Kind::addition ? "+" : line.kind == DiffLine::Kind::deletion ? "-" : " ";
    // An empty line becomes one space, so an added empty line reads "+ " and not a bare prefix.
    return prefix + (line.text.empty() ? std::string(" ") : line.text);
}

KestruneTheme::RGBA DiffPaneController::background(DiffLine::Kind kind, const KestruneTheme& theme) {
    auto tinted = [](KestruneTheme::RGBA c) {
        // Scales the colour's own opacity: 1.0 becomes 0.08 and 0.5 becomes 0.04.
        c.opacity *= 0.08;
        return c;
    };
    switch (kind) {
    case DiffLine::Kind::addition: return tinted(StatusColors::diffAddition(theme));
    case DiffLine::Kind::deletion: return tinted(theme.status.error);
    case DiffLine::Kind::context: break;
    }
    return KestruneTheme::RGBA{0, 0, 0, 0};
}

}  // namespace kestrune
