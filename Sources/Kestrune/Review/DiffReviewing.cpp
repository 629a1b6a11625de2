/*
 * Builds prompts from the worktree's diff, the pull request or its review comments and passes them
 * to the agent, and sends typed comments on the current hunk to the review target. A review action
 * sets the busy state, gathers its material in a coroutine, delivers the prompt and ends in
 * finish, which shows the outcome as a notice. The composer works without a coroutine: it reports
 * through a confirmation that a timer removes. Both paths treat a prompt that was not delivered as
 * a normal outcome and tell the user what to do next.
 */
#include "Review/DiffReviewing.h"

#include <qcoro/qcorofuture.h>

#include "Git/ForgePrompt.h"
#include "Review/DiffPaneController.h"
#include "Review/ForgeService.h"
#include "Review/GitReview.h"
#include "Review/ReviewWork.h"

namespace kestrune {

DiffReviewing::DiffReviewing(DiffPaneController& pane) : QObject(&pane), pane_(pane) {
    confirmationTimer_.setSingleShot(true);
    // With this object as the context, the connection ends when it is destroyed, so the lambda
    // cannot run on a dead object.
    connect(&confirmationTimer_, &QTimer::timeout, this, [this] {
        sentConfirmation_.reset();
        Q_EMIT changed();
    });
}

// Callers handle delivered first, because any value other than the two tested here gives the
// notRunning text. That text is a parameter since the advice differs between actions.
std::string DiffReviewing::undeliveredNotice(ReviewPrompt::Delivery delivery, const std::string& notRunning) {
    if (delivery == ReviewPrompt::Delivery::awaitingAnswer)
        return "the agent is waiting for an answer \u2014 answer it, then try again";
    if (delivery == ReviewPrompt::Delivery::inputPending)
        return "the agent's input line holds unsent text \u2014 send or clear it, then try again";
    return notRunning;
}

// A pane without a callback counts as having no running agent, so the user gets the usual advice
// to launch one.
ReviewPrompt::Delivery DiffReviewing::toAgent(const std::string& prompt) const {
    return pane_.sendToAgent ? pane_.sendToAgent(prompt) : ReviewPrompt::Delivery::notRunning;
}

// A true result must be matched by one call of finish. Without it busy_ stays set and later calls
// return false.
bool DiffReviewing::begin() {
    if (busy_) return false;
    busy_ = true;
    notice_.reset();
    noticeIsError_ = false;
    Q_EMIT changed();
    return true;
}

// The notice and the busy flag change before the single signal, so the view never sees an idle
// state with the old notice.
void DiffReviewing::finish(std::optional<std::string> notice, bool isError) {
    notice_ = std::move(notice);
    noticeIsError_ = isError;
    busy_ = false;
    Q_EMIT changed();
}

// MARK: - The local diff

void DiffReviewing::reviewLocalDiff() {
    // begin comes last in the condition: if it ran before a failing check, busy_ would stay set
    // with no coroutine to clear it.
    if (!pane_.repoPath || !begin()) return;
    reviewDiff(*pane_.repoPath);
}

QCoro::Task<> DiffReviewing::reviewDiff(std::string repo) {
    QPointer<DiffReviewing> self(this);
    // The worker holds its own copies of both paths, so it does not depend on the pane staying
    // open.
    QFuture<std::string> work = ReviewWork::run([repo, worktree = pane_.worktreePath] {
        auto text = GitReview::diff(repo, worktree);
        return text ? *text : std::string();
    });
    const std::string diff = co_await work;
    if (!self) co_return;
    // The agent is approached only once the diff is ready, so the delivery reflects its state now
    // and not at the time of the press.
    const auto delivery = toAgent(ForgePrompt::reviewLocalDiff(diff));
    if (delivery == ReviewPrompt::Delivery::delivered) co_return finish("sent diff to agent for review", false);
    finish(undeliveredNotice(delivery, "launch or resume an agent for this workspace"), true);
}

// MARK: - Review comments

void DiffReviewing::addressReviewComments() {
    // The same order as for the local diff: the service and branch are checked before begin takes
    // the busy state.
    if (!pane_.forgeService || !pane_.branch() || !begin()) return;
    addressComments(pane_.forgeService, *pane_.branch());
}

QCoro::Task<> DiffReviewing::addressComments(QPointer<ForgeService> service, std::string branch) {
    QPointer<DiffReviewing> self(this);
    const std::string worktree = pane_.worktreePath;
    QCoro::Task<Result<std::optional<PRStatus>, ForgeLookupError>> asking = service->pullRequestStatus(worktree, branch);
    auto status = co_await std::move(asking);
    if (!self) co_return;
    // The answer has two layers: the outer result fails when the lookup itself failed, while the
    // inner optional is empty when the lookup worked but found no pull request.
    if (!status) co_return finish(status.error().message, true);
    if (!*status) co_return finish("no open PR for this branch", true);
    const int64_t number = (*status)->number;
    // The weak pointer is tested again because the service may have been deleted during the
    // lookup.
    if (!service) co_return finish("no forge", true);
    QCoro::Task<Result<std::shared_ptr<const Forge>, ForgeServiceError>> resolving = service->forgeForRepo(worktree);
    auto forge = co_await std::move(resolving);
    if (!self) co_return;
    if (!forge) co_return finish(forge.error().message(), true);
    using Threads = Result<std::vector<ReviewThread>, ForgeError>;
    // The request blocks a worker, not the GUI thread, and its copy of the shared pointer keeps
    // the client alive until the answer arrives.
    QFuture<Threads> work = ReviewWork::run([client = *forge, number] { return client->reviewComments(number); });
    Threads threads = co_await work;
    if (!self) co_return;
    if (!threads) co_return finish(threads.error().message(), true);
    // Having nothing to address is a good outcome, so the notice is not marked as an error and the
    // agent is not disturbed.
    if (threads->empty()) co_return finish("no unresolved review comments", false);
    // The count picks the plural: 1 gives "sent 1 comment to agent", 3 gives "sent 3 comments to
    // agent".
    const size_t n = threads->size();
    const auto delivery = toAgent(ForgePrompt::reviewComments(*threads, number));
    if (delivery == ReviewPrompt::Delivery::delivered)
        co_return finish("sent " + std::to_string(n) + " comment" + (n == 1 ? "" : "s") + " to agent", false);
    finish(undeliveredNotice(delivery, "launch or resume an agent for this workspace to address these"), true);
}

// MARK: - The open pull request

void DiffReviewing::reviewPR() {
    if (!pane_.forgeService || !pane_.branch()) return;
    busy_ = true;
    notice_.reset();
    noticeIsError_ = false;
    Q_EMIT changed();
    review(pane_.forgeService, *pane_.branch());
}

QCoro::Task<> DiffReviewing::review(QPointer<ForgeService> service, std::string branch) {
    QPointer<DiffReviewing> self(this);
    const std::string worktree = pane_.worktreePath;
    QCoro::Task<Result<std::optional<PRStatus>, ForgeLookupError>> asking = service->pullRequestStatus(worktree, branch);
    auto status = co_await std::move(asking);
    if (!self) co_return;
    if (!status) co_return finish(status.error().message, true);
    if (!*status) co_return finish("no open PR for this branch", true);
    const int64_t number = (*status)->number;
    // No co_await inside a conditional expression: g++ 12 destroys its temporaries twice.
    std::optional<ForgeRemote> remote;
    // The remote only adds detail to the prompt. If the service is gone or finds no remote, the
    // review goes on with the number alone.
    if (service) {
        QCoro::Task<std::optional<ForgeRemote>> lookup = service->remoteForRepo(worktree);
        remote = co_await std::move(lookup);
    }
    if (!self) co_return;
    std::optional<std::string> slug;
    // Owner "acme" and repository "app" give "acme/app".
    if (remote) slug = remote->owner + "/" + remote->repo;
    const auto delivery = toAgent(ForgePrompt::reviewPR(number, slug));
    if (delivery == ReviewPrompt::Delivery::delivered)
        co_return finish("sent PR #" + std::to_string(number) + " to agent for review", false);
    finish(undeliveredNotice(delivery, "launch or resume an agent for this workspace"), true);
}

// MARK: - The composer

void DiffReviewing::openComposer() {
    // Without a named target the composer stays shut. Each opening starts with empty text, which
    // also drops a comment kept from an earlier try.
    if (!pane_.reviewTargetName()) return;
    commentText_.clear();
    composerVisible_ = true;
    Q_EMIT changed();
}

// Hides the composer but leaves the text in place until the next opening clears it.
void DiffReviewing::closeComposer() {
    composerVisible_ = false;
    Q_EMIT changed();
}

void DiffReviewing::setCommentText(std::string text) {
    if (commentText_ == text) return;
    commentText_ = std::move(text);
    Q_EMIT changed();
}

bool DiffReviewing::canSend() const { return commentText_.find_first_not_of(" \t") != std::string::npos; }

// Path "src/a.cpp", header "@@ -1,4 +1,5 @@" and text "rename this" give "Review comment on
// src/a.cpp (@@ -1,4 +1,5 @@): rename this", followed by the request on a line of its own.
std::string DiffReviewing::commentMessage(const std::string& path, const std::string& header, const std::string& text) {
    return "Review comment on " + path + " (" + header + "): " + text + "\nPlease address it.";
}

void DiffReviewing::sendComment() {
    const size_t first = commentText_.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return;
    // For "  fix \n" first is 2 and the last kept index is 4, so "fix" is sent.
    const std::string text = commentText_.substr(first, commentText_.find_last_not_of(" \t\r\n") - first + 1);
    // There is no address when no hunk is current, and then nothing is sent and the composer stays
    // as it is.
    const auto at = pane_.navigation().currentAddress();
    if (!at) return;
    // The address holds indices into the list that navigation was built on. Both are read here
    // without an await between them, so a reload cannot replace the list in the meantime.
    const DiffFile& file = pane_.files()[static_cast<size_t>(at->file)];
    const std::string message = commentMessage(file.path, file.hunks[static_cast<size_t>(at->hunk)].header, text);
    const ReviewPrompt::Delivery delivery =
        pane_.sendReviewComment ? pane_.sendReviewComment(message) : ReviewPrompt::Delivery::notRunning;
    const bool delivered = delivery == ReviewPrompt::Delivery::delivered;
    // "agent" fits the middle of a sentence, as in "Sent to agent". The not-running message opens
    // with the name, so it uses "The agent" instead.
    const std::string target = pane_.reviewTargetName().value_or("agent");
    // A blocked agent's prompt is a question: the comment stays in the composer for later.
    sentConfirmation_ = delivered ? "Sent to " + target
                        : delivery == ReviewPrompt::Delivery::awaitingAnswer
                            ? target + " is waiting for an answer \u2014 comment kept"
                        : delivery == ReviewPrompt::Delivery::inputPending
                            ? target + " has unsent text on its input line \u2014 comment kept"
                            : (pane_.reviewTargetName() ? target : std::string("The agent")) +
                                  " is not running \u2014 start it, then send; comment kept";
    // Only a delivered comment closes the composer. Otherwise it stays open with its text, as the
    // confirmation promises.
    if (delivered) composerVisible_ = false;
    Q_EMIT changed();
    // Starting a running timer restarts it, so a second message gets its full time and is not
    // removed by the first one's timeout.
    confirmationTimer_.start(pane_.confirmationMilliseconds);
}

}  // namespace kestrune
