#include "Review/DiffPaneController.h"
#include "DesignSystem/StatusColors.h"

#include <filesystem>

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QUrl>
#include <qcoro/qcorofuture.h>

#include "Git/DiffParser.h"
#include "Git/ForgePrompt.h"
#include "Review/ForgeService.h"
#include "Review/GitReview.h"
#include "Review/MergeGate.h"
#include "Review/DiffRowsModel.h"
#include "Review/ReviewWork.h"
#include "Support/Unicode.h"

namespace kestrune {

DiffPaneController::DiffPaneController(std::string paneID_, std::string worktreePath_,
                                       std::optional<std::string> repoPath_, QObject* parent)
    : QObject(parent),
      paneID(std::move(paneID_)),
      worktreePath(std::move(worktreePath_)),
      repoPath(std::move(repoPath_)),
      gate(&MergeGate::shared()),
      rows_(new DiffRowsModel(this)) {
    rows_->setFiles(&files_);
    poll_.setInterval(pollMilliseconds);
    // A poll whose load is still running waits for the next tick: loads never pile up.
    connect(&poll_, &QTimer::timeout, this, [this] {
        if (!loading_) loadDiff();
    });
}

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

void DiffPaneController::setMergeStatus(std::optional<std::string> text, bool isError) {
    if (mergeStatus_ == text && mergeStatusIsError_ == isError) return;
    mergeStatus_ = std::move(text);
    mergeStatusIsError_ = isError;
    Q_EMIT changed();
}

void DiffPaneController::dismissMergeStatus() { setMergeStatus(std::nullopt, false); }

std::string DiffPaneController::undeliveredNotice(ReviewPrompt::Delivery delivery, const std::string& notRunning) {
    if (delivery == ReviewPrompt::Delivery::awaitingAnswer)
        return "the agent is waiting for an answer \u2014 answer it, then try again";
    return notRunning;
}

// MARK: - Diff

void DiffPaneController::appear() {
    readBranchThenDiff();
    readRemote();
    poll_.setInterval(pollMilliseconds);
    poll_.start();
}

void DiffPaneController::disappear() { poll_.stop(); }

QCoro::Task<> DiffPaneController::readRemote() {
    if (!forgeService) co_return;
    QPointer<DiffPaneController> self(this);
    QCoro::Task<std::optional<ForgeRemote>> lookup = forgeService->remoteForRepo(worktreePath);
    std::optional<ForgeRemote> remote = co_await std::move(lookup);
    if (!self) co_return;
    hasRemote_ = remote.has_value();
    Q_EMIT changed();
}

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
    loading_ = true;
    using Loaded = std::pair<std::vector<DiffFile>, std::optional<std::string>>;
    QFuture<Loaded> work = ReviewWork::run([repo = *repoPath, worktree = worktreePath]() -> Loaded {
        auto text = GitReview::diff(repo, worktree);
        if (!text) return {{}, text.error().description};
        return {DiffParser::parse(*text), std::nullopt};
    });
    Loaded loaded = co_await work;
    if (!self || generation != loadGeneration_) co_return;
    loading_ = false;
    if (loaded.second) {
        setError(loaded.second);
        co_return;
    }
    bool any = errorText_.has_value();
    errorText_.reset();
    if (loaded.first != files_) {
        files_ = std::move(loaded.first);
        rows_->setFiles(&files_);
        any = true;
    }
    const int before = currentHunk_;
    clampCurrentHunk();
    if (any || before != currentHunk_) Q_EMIT changed();
}

void DiffPaneController::clampCurrentHunk() {
    const int count = static_cast<int>(hunkAddresses().size());
    currentHunk_ = std::min(currentHunk_, std::max(count - 1, 0));
}

// MARK: - Content

QObject* DiffPaneController::rowsObject() const { return rows_; }

QString DiffPaneController::subtitle() const {
    return branch_ ? QString::fromStdString("diff \u00b7 " + *branch_) : QString();
}

void DiffPaneController::openMergeSheet() {
    commitMessage = "Merge agent work: " + branch_.value_or(worktreePath);
    showMergeSheet_ = true;
    Q_EMIT changed();
}

bool DiffPaneController::isWorktreeReview() const {
    if (!repoPath) return false;
    auto standard = [](const std::string& p) { return std::filesystem::absolute(p).lexically_normal().string(); };
    auto trimmed = [](std::string p) {
        while (p.size() > 1 && p.back() == '/') p.pop_back();
        return p;
    };
    return trimmed(standard(*repoPath)) != trimmed(standard(worktreePath));
}

QString DiffPaneController::contentState() const {
    if (errorText_) return QStringLiteral("error");
    if (!files_.empty()) return QStringLiteral("files");
    return QStringLiteral("empty");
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
    Q_EMIT changed();
}

void DiffPaneController::setReviewTargetName(std::optional<std::string> name) {
    if (reviewTargetName_ == name) return;
    reviewTargetName_ = std::move(name);
    Q_EMIT changed();
}

void DiffPaneController::setReviewTargetNameQ(const QString& name) {
    setReviewTargetName(name.isEmpty() ? std::nullopt : std::optional<std::string>(name.toStdString()));
}

// MARK: - Hunk navigation

std::vector<DiffPaneController::HunkAddress> DiffPaneController::hunkAddresses() const {
    std::vector<HunkAddress> out;
    for (int f = 0; f < static_cast<int>(files_.size()); ++f)
        for (int h = 0; h < static_cast<int>(files_[static_cast<size_t>(f)].hunks.size()); ++h) out.push_back({f, h});
    return out;
}

bool DiffPaneController::isCurrentHunk(int file, int hunk) const {
    const auto addresses = hunkAddresses();
    return currentHunk_ >= 0 && currentHunk_ < static_cast<int>(addresses.size()) &&
           addresses[static_cast<size_t>(currentHunk_)] == HunkAddress{file, hunk};
}

int DiffPaneController::currentFile() const {
    const auto addresses = hunkAddresses();
    if (currentHunk_ < 0 || currentHunk_ >= static_cast<int>(addresses.size())) return -1;
    return addresses[static_cast<size_t>(currentHunk_)].file;
}

int DiffPaneController::currentHunkInFile() const {
    const auto addresses = hunkAddresses();
    if (currentHunk_ < 0 || currentHunk_ >= static_cast<int>(addresses.size())) return -1;
    return addresses[static_cast<size_t>(currentHunk_)].hunk;
}

int DiffPaneController::currentHunkRow() const { return rows_->hunkRow(currentFile(), currentHunkInFile()); }

void DiffPaneController::moveHunk(int step) {
    const int count = static_cast<int>(hunkAddresses().size());
    if (count == 0) return;
    setCurrentHunk(std::clamp(currentHunk_ + step, 0, count - 1));
}

void DiffPaneController::moveFile(int step) {
    const auto addresses = hunkAddresses();
    if (currentHunk_ < 0 || currentHunk_ >= static_cast<int>(addresses.size())) return;
    const int target = std::clamp(addresses[static_cast<size_t>(currentHunk_)].file + step, 0,
                                  static_cast<int>(files_.size()) - 1);
    for (size_t i = 0; i < addresses.size(); ++i)
        if (addresses[i].file == target) return setCurrentHunk(static_cast<int>(i));
}

void DiffPaneController::selectHunk(int file, int hunk) {
    const auto addresses = hunkAddresses();
    for (size_t i = 0; i < addresses.size(); ++i)
        if (addresses[i] == HunkAddress{file, hunk}) return setCurrentHunk(static_cast<int>(i));
}

bool DiffPaneController::handleKey(int key) {
    if (!isSelected_ || composerVisible_) return false;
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

// MARK: - Comments

void DiffPaneController::openComposer() {
    if (!reviewTargetName_) return;
    commentText_.clear();
    composerVisible_ = true;
    Q_EMIT changed();
}

void DiffPaneController::closeComposer() {
    composerVisible_ = false;
    Q_EMIT changed();
}

void DiffPaneController::setCommentText(std::string text) {
    if (commentText_ == text) return;
    commentText_ = std::move(text);
    Q_EMIT changed();
}

bool DiffPaneController::canSend() const {
    return commentText_.find_first_not_of(" \t") != std::string::npos;
}

std::string DiffPaneController::commentMessage(const std::string& path, const std::string& header, const std::string& text) {
    return "Review comment on " + path + " (" + header + "): " + text + "\nPlease address it.";
}

void DiffPaneController::sendComment() {
    const size_t first = commentText_.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return;
    const std::string text = commentText_.substr(first, commentText_.find_last_not_of(" \t\r\n") - first + 1);
    const auto addresses = hunkAddresses();
    if (currentHunk_ < 0 || currentHunk_ >= static_cast<int>(addresses.size())) return;
    const HunkAddress at = addresses[static_cast<size_t>(currentHunk_)];
    const DiffFile& file = files_[static_cast<size_t>(at.file)];
    const std::string message = commentMessage(file.path, file.hunks[static_cast<size_t>(at.hunk)].header, text);
    const ReviewPrompt::Delivery delivery =
        sendReviewComment ? sendReviewComment(message) : ReviewPrompt::Delivery::notRunning;
    const bool delivered = delivery == ReviewPrompt::Delivery::delivered;
    const std::string target = reviewTargetName_.value_or("agent");
    // A blocked agent's prompt is a question: the comment stays in the composer for later.
    sentConfirmation_ = delivered ? "Sent to " + target
                        : delivery == ReviewPrompt::Delivery::awaitingAnswer
                            ? target + " is waiting for an answer \u2014 comment kept"
                            : std::string("Agent not running");
    if (delivered) composerVisible_ = false;
    Q_EMIT changed();
    QTimer::singleShot(confirmationMilliseconds, this, [this] {
        sentConfirmation_.reset();
        Q_EMIT changed();
    });
}

// MARK: - Merge back

void DiffPaneController::performMerge() {
    if (!repoPath || !branch_) return;
    setShowMergeSheet(false);
    setMergeStatus(std::nullopt, false);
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
            if (self) self->setMergeStatus(waitingText(ahead), false);
        };
        // A pane that closes while it waits gives its place up.
        request.cancelled = [self] { return !self; };
        QCoro::Task<Result<void, MergeRefusal>> merging = gate->merge(std::move(request));
        outcome = co_await std::move(merging);
    }
    if (!self) co_return;
    // The outcome has a line of its own: the diff's next reload would clear errorText.
    if (outcome) {
        setMergeStatus(std::nullopt, false);
        if (onMergeComplete) onMergeComplete();
    } else {
        setMergeStatus(outcome.error().message(), true);
    }
}

// MARK: - Discard

void DiffPaneController::requestDiscard() {
    if (!repoPath || !branch_ || !isWorktreeReview()) return;
    confirmingDiscard_ = true;
    Q_EMIT changed();
}

void DiffPaneController::cancelDiscard() {
    confirmingDiscard_ = false;
    Q_EMIT changed();
}

void DiffPaneController::confirmDiscard() {
    confirmingDiscard_ = false;
    Q_EMIT changed();
    if (!repoPath || !branch_) return;
    setMergeStatus(std::nullopt, false);
    runDiscard(*repoPath, *branch_);
}

QCoro::Task<> DiffPaneController::runDiscard(std::string repo, std::string branch) {
    QPointer<DiffPaneController> self(this);
    if (spaceForRepo) {
        if (std::optional<WorkspaceSpace> space = spaceForRepo(repo)) {
            if (auto idle = MergeGate::requireIdleCheckout(*space); !idle) {
                setMergeStatus(idle.error().message(), true);
                co_return;
            }
        }
    }
    QFuture<Result<void, GitReview::ReviewError>> work = ReviewWork::run(
        [repo, worktree = worktreePath, branch] { return GitReview::discardReporting(repo, worktree, branch); });
    auto removed = co_await work;
    if (!self) co_return;
    if (!removed) {
        setMergeStatus(removed.error().description, true);
        co_return;
    }
    if (onDiscardComplete) onDiscardComplete();
}

// MARK: - Review of the local diff and of review comments

void DiffPaneController::finishReview(std::optional<std::string> notice, bool isError) {
    reviewNotice_ = std::move(notice);
    reviewNoticeIsError_ = isError;
    reviewBusy_ = false;
    Q_EMIT changed();
}

void DiffPaneController::reviewLocalDiff() {
    if (!repoPath || reviewBusy_) return;
    reviewBusy_ = true;
    reviewNotice_.reset();
    reviewNoticeIsError_ = false;
    Q_EMIT changed();
    runReviewLocalDiff(*repoPath);
}

QCoro::Task<> DiffPaneController::runReviewLocalDiff(std::string repo) {
    QPointer<DiffPaneController> self(this);
    QFuture<std::string> work = ReviewWork::run([repo, worktree = worktreePath] {
        auto text = GitReview::diff(repo, worktree);
        return text ? *text : std::string();
    });
    const std::string diff = co_await work;
    if (!self) co_return;
    const auto delivery = sendToAgent ? sendToAgent(ForgePrompt::reviewLocalDiff(diff)) : ReviewPrompt::Delivery::notRunning;
    if (delivery == ReviewPrompt::Delivery::delivered) co_return finishReview("sent diff to agent for review", false);
    finishReview(undeliveredNotice(delivery, "launch or resume an agent for this workspace"), true);
}

void DiffPaneController::addressReviewComments() {
    if (!forgeService || !branch_ || reviewBusy_) return;
    reviewBusy_ = true;
    reviewNotice_.reset();
    reviewNoticeIsError_ = false;
    Q_EMIT changed();
    addressComments(forgeService, *branch_);
}

QCoro::Task<> DiffPaneController::addressComments(QPointer<ForgeService> service, std::string branch) {
    QPointer<DiffPaneController> self(this);
    QCoro::Task<Result<std::optional<PRStatus>, ForgeLookupError>> asking = service->pullRequestStatus(worktreePath, branch);
    auto status = co_await std::move(asking);
    if (!self) co_return;
    if (!status) co_return finishReview(status.error().message, true);
    if (!*status) co_return finishReview("no open PR for this branch", true);
    const int64_t number = (*status)->number;
    if (!service) co_return finishReview("no forge", true);
    QCoro::Task<Result<std::shared_ptr<const Forge>, ForgeServiceError>> resolving = service->forgeForRepo(worktreePath);
    auto forge = co_await std::move(resolving);
    if (!self) co_return;
    if (!forge) co_return finishReview(forge.error().message(), true);
    using Threads = Result<std::vector<ReviewThread>, ForgeError>;
    QFuture<Threads> work = ReviewWork::run([client = *forge, number] { return client->reviewComments(number); });
    Threads threads = co_await work;
    if (!self) co_return;
    if (!threads) co_return finishReview(threads.error().message(), true);
    if (threads->empty()) co_return finishReview("no unresolved review comments", false);
    const size_t n = threads->size();
    const auto delivery =
        sendToAgent ? sendToAgent(ForgePrompt::reviewComments(*threads, number)) : ReviewPrompt::Delivery::notRunning;
    if (delivery == ReviewPrompt::Delivery::delivered)
        co_return finishReview("sent " + std::to_string(n) + " comment" + (n == 1 ? "" : "s") + " to agent", false);
    finishReview(undeliveredNotice(delivery, "launch or resume an agent for this workspace to address these"), true);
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
    const auto delivery = sendToAgent ? sendToAgent(prompt) : ReviewPrompt::Delivery::notRunning;
    if (delivery == ReviewPrompt::Delivery::delivered)
        co_return finish("sent PR #" + std::to_string(number) + " to agent for review", false);
    finish(undeliveredNotice(delivery, "launch or resume an agent for this workspace"), true);
}

// MARK: - Pull request

namespace {

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The trimmed output of git in the worktree, or nothing when git fails.
std::optional<std::string> gitOutput(const std::vector<std::string>& arguments, const std::string& cwd) {
    auto out = GitWorktree::run(arguments, cwd);
    if (!out) return std::nullopt;
    return trimmed(*out);
}

}  // namespace

std::string DiffPaneController::defaultBase(const std::string& worktreePath) {
    std::string base = gitOutput({"symbolic-ref", "refs/remotes/origin/HEAD"}, worktreePath).value_or("");
    const std::string prefix = "refs/remotes/origin/";
    for (size_t at; (at = base.find(prefix)) != std::string::npos;) base.erase(at, prefix.size());
    return base.empty() ? std::string("main") : base;
}

std::optional<std::string> DiffPaneController::lastCommitSubject(const std::string& worktreePath) {
    auto subject = gitOutput({"log", "-1", "--format=%s"}, worktreePath);
    if (!subject || subject->empty()) return std::nullopt;
    return subject;
}

std::string DiffPaneController::prBodyDraft(const std::string& worktreePath, const std::string& base) {
    // A base that begins with "-" would reach git as an option: its sections stay empty.
    const bool usable = !base.empty() && base.front() != '-';
    const std::string commits =
        usable ? gitOutput({"log", "--oneline", base + "..HEAD", "--"}, worktreePath).value_or("") : "";
    const std::string changes =
        usable ? gitOutput({"diff", "--stat", base + "...HEAD", "--"}, worktreePath).value_or("") : "";
    return "## Commits\n" + commits + "\n\n## Changes\n" + changes;
}

bool DiffPaneController::isWebAddress(const std::string& url) {
    const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host().isEmpty()) return false;
    const QString scheme = parsed.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

QString DiffPaneController::prRoute() const {
    return QString::fromStdString(branch_.value_or("?") + " \u2192 " + (prBase.empty() ? std::string("?") : prBase));
}

void DiffPaneController::setShowPRSheet(bool show) {
    if (showPRSheet_ == show) return;
    showPRSheet_ = show;
    Q_EMIT changed();
}

void DiffPaneController::setPRTitleQ(const QString& text) {
    if (prTitle == text.toStdString()) return;
    prTitle = text.toStdString();
    Q_EMIT changed();
}

void DiffPaneController::setPRBaseQ(const QString& text) {
    if (prBase == text.toStdString()) return;
    prBase = text.toStdString();
    Q_EMIT changed();
}

void DiffPaneController::setPRBodyQ(const QString& text) {
    if (prBody == text.toStdString()) return;
    prBody = text.toStdString();
    Q_EMIT changed();
}

void DiffPaneController::preparePR() {
    prError_.reset();
    prURL_.reset();
    Q_EMIT changed();
    runPreparePR();
}

QCoro::Task<> DiffPaneController::runPreparePR() {
    // A second press supersedes the first: only the latest form opens.
    const uint64_t generation = ++prepareGeneration_;
    QPointer<DiffPaneController> self(this);
    struct Form {
        std::string base, title, body;
    };
    QFuture<Form> work = ReviewWork::run([worktree = worktreePath, branch = branch_] {
        Form form;
        form.base = defaultBase(worktree);
        form.title = lastCommitSubject(worktree).value_or(branch ? humanized(*branch) : std::string());
        form.body = prBodyDraft(worktree, form.base);
        return form;
    });
    Form form = co_await work;
    if (!self || generation != prepareGeneration_) co_return;
    prBase = std::move(form.base);
    prTitle = std::move(form.title);
    prBody = std::move(form.body);
    showPRSheet_ = true;
    Q_EMIT changed();
}

void DiffPaneController::submitPR() {
    if (!forgeService || !branch_ || !canSubmitPR()) return;
    prSubmitting_ = true;
    prError_.reset();
    Q_EMIT changed();
    runSubmitPR(forgeService, PullRequestDraft{prTitle, prBody, *branch_, prBase});
}

QCoro::Task<> DiffPaneController::runSubmitPR(QPointer<ForgeService> service, PullRequestDraft draft) {
    QPointer<DiffPaneController> self(this);
    auto fail = [&](std::string text) {
        prError_ = std::move(text);
        prSubmitting_ = false;
        Q_EMIT changed();
    };
    QCoro::Task<Result<void, ForgeServiceError>> pushing = service->push(draft.head, worktreePath);
    auto pushed = co_await std::move(pushing);
    if (!self) co_return;
    if (!pushed) co_return fail(pushed.error().message());
    if (!service) co_return fail("The forge service is gone.");
    QCoro::Task<Result<std::shared_ptr<const Forge>, ForgeServiceError>> resolving = service->forgeForRepo(worktreePath);
    auto forge = co_await std::move(resolving);
    if (!self) co_return;
    if (!forge) co_return fail(forge.error().message());
    using Created = Result<PullRequest, ForgeError>;
    QFuture<Created> work = ReviewWork::run([client = *forge, draft] { return client->createPullRequest(draft); });
    Created created = co_await work;
    if (!self) co_return;
    if (!created) co_return fail(created.error().message());
    prURL_ = created->url;
    prSubmitting_ = false;
    Q_EMIT changed();
}

bool DiffPaneController::openPRURL() {
    if (!prURL_ || !isWebAddress(*prURL_)) return false;
    return QDesktopServices::openUrl(QUrl(QString::fromStdString(*prURL_)));
}

void DiffPaneController::copyPRURL() {
    if (!prURL_) return;
    if (QClipboard* clipboard = QGuiApplication::clipboard()) {
        clipboard->clear();
        clipboard->setText(QString::fromStdString(*prURL_));
    }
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
    case DiffLine::Kind::addition: return tinted(StatusColors::diffAddition(theme));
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
