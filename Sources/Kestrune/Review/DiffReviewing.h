#pragma once
// The diff pane's reviews: the action bar's "Review PR", "Review diff" and "Address review
// comments", which hand a prompt to the worktree's agent, and the comment composer, which types a
// comment on the current hunk into the review target. GUI thread; part of its pane.
#include <optional>
#include <string>

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include "Review/ReviewPrompt.h"

namespace kestrune {

class DiffPaneController;
class ForgeService;

class DiffReviewing : public QObject {
    Q_OBJECT
public:
    explicit DiffReviewing(DiffPaneController& pane);

    bool busy() const { return busy_; }
    const std::optional<std::string>& notice() const { return notice_; }
    bool noticeIsError() const { return noticeIsError_; }

    void reviewPR();
    // The worktree's diff, read off the GUI thread, to the agent.
    void reviewLocalDiff();
    void addressReviewComments();

    // The composer.
    bool composerVisible() const { return composerVisible_; }
    const std::string& commentText() const { return commentText_; }
    void setCommentText(std::string text);
    bool canSend() const;
    const std::optional<std::string>& sentConfirmation() const { return sentConfirmation_; }
    void openComposer();
    void closeComposer();
    void sendComment();
    // "Review comment on src/app.c (@@ … @@): use a constant\nPlease address it."
    static std::string commentMessage(const std::string& path, const std::string& header, const std::string& text);

Q_SIGNALS:
    void changed();

private:
    // False when a review is already running.
    bool begin();
    void finish(std::optional<std::string> notice, bool isError);
    // The notice of a review action whose prompt did not reach the agent.
    static std::string undeliveredNotice(ReviewPrompt::Delivery delivery, const std::string& notRunning);
    ReviewPrompt::Delivery toAgent(const std::string& prompt) const;
    QCoro::Task<> review(QPointer<ForgeService> service, std::string branch);
    QCoro::Task<> addressComments(QPointer<ForgeService> service, std::string branch);
    QCoro::Task<> reviewDiff(std::string repo);

    DiffPaneController& pane_;
    bool busy_ = false;
    std::optional<std::string> notice_;
    bool noticeIsError_ = false;
    bool composerVisible_ = false;
    std::string commentText_;
    std::optional<std::string> sentConfirmation_;
    // One for the line shown: a newer comment's line gets its full time.
    QTimer confirmationTimer_;
};

}  // namespace kestrune
