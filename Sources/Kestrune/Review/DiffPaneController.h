#pragma once
// The work behind the diff pane: reading the worktree's diff off the GUI thread and moving
// through its hunks; the merge back and discard, the pull request, and the reviews and comment
// composer are parts of their own (DiffMergeBack, DiffPullRequest, DiffReviewing) that this
// controller puts behind the pane's one QML surface. Each group of properties has its own change
// signal, so a poll of the diff does not re-evaluate the sheets' bindings. GUI thread.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include "Git/DiffFile.h"
#include "Review/DiffMergeBack.h"
#include "Review/DiffNavigation.h"
#include "Review/DiffPullRequest.h"
#include "Review/DiffReviewing.h"
#include "Review/ReviewPrompt.h"
#include "Themes/KestruneTheme.h"
#include "Workspace/WorkspaceSpace.h"

namespace kestrune {

class DiffRowsModel;
class ForgeService;
class MergeGate;

class DiffPaneController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the pane area for each diff pane")
    Q_MOC_INCLUDE("Review/DiffRowsModel.h")
    // The diff.
    Q_PROPERTY(QString errorText READ errorTextQ NOTIFY diffChanged)
    Q_PROPERTY(QString branch READ branchQ NOTIFY diffChanged)
    Q_PROPERTY(int fileCount READ fileCount NOTIFY diffChanged)
    Q_PROPERTY(kestrune::DiffRowsModel* rows READ rows CONSTANT)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY diffChanged)
    Q_PROPERTY(ContentState contentState READ contentState NOTIFY diffChanged)
    Q_PROPERTY(QString placeholderDetail READ placeholderDetail NOTIFY diffChanged)
    Q_PROPERTY(bool isWorktreeReview READ isWorktreeReview CONSTANT)
    Q_PROPERTY(bool hasForge READ hasForge NOTIFY diffChanged)
    Q_PROPERTY(bool hasRemote READ hasRemote NOTIFY diffChanged)
    // Selection and navigation.
    Q_PROPERTY(bool isSelected READ isSelected WRITE setSelected NOTIFY selectionChanged)
    Q_PROPERTY(QString reviewTargetName READ reviewTargetNameQ WRITE setReviewTargetNameQ NOTIFY selectionChanged)
    Q_PROPERTY(int currentHunk READ currentHunk WRITE setCurrentHunk NOTIFY navigationChanged)
    Q_PROPERTY(int currentFile READ currentFile NOTIFY navigationChanged)
    Q_PROPERTY(int currentHunkInFile READ currentHunkInFile NOTIFY navigationChanged)
    Q_PROPERTY(int currentHunkRow READ currentHunkRow NOTIFY navigationChanged)
    // Merge back and discard.
    Q_PROPERTY(QString mergeStatus READ mergeStatusQ NOTIFY mergeChanged)
    Q_PROPERTY(bool mergeStatusIsError READ mergeStatusIsError NOTIFY mergeChanged)
    Q_PROPERTY(bool showMergeSheet READ showMergeSheet WRITE setShowMergeSheet NOTIFY mergeChanged)
    Q_PROPERTY(QString commitMessage READ commitMessageQ WRITE setCommitMessageQ NOTIFY mergeChanged)
    Q_PROPERTY(bool confirmingDiscard READ confirmingDiscard NOTIFY mergeChanged)
    // Reviews and the composer.
    Q_PROPERTY(bool reviewBusy READ reviewBusy NOTIFY reviewChanged)
    Q_PROPERTY(QString reviewNotice READ reviewNoticeQ NOTIFY reviewChanged)
    Q_PROPERTY(bool reviewNoticeIsError READ reviewNoticeIsError NOTIFY reviewChanged)
    Q_PROPERTY(bool composerVisible READ composerVisible NOTIFY reviewChanged)
    Q_PROPERTY(QString commentText READ commentTextQ WRITE setCommentTextQ NOTIFY reviewChanged)
    Q_PROPERTY(bool canSend READ canSend NOTIFY reviewChanged)
    Q_PROPERTY(QString sentConfirmation READ sentConfirmationQ NOTIFY reviewChanged)
    // The pull request.
    Q_PROPERTY(bool showPRSheet READ showPRSheet WRITE setShowPRSheet NOTIFY prChanged)
    Q_PROPERTY(QString prTitle READ prTitleQ WRITE setPRTitleQ NOTIFY prChanged)
    Q_PROPERTY(QString prBase READ prBaseQ WRITE setPRBaseQ NOTIFY prChanged)
    Q_PROPERTY(QString prBody READ prBodyQ WRITE setPRBodyQ NOTIFY prChanged)
    Q_PROPERTY(bool prSubmitting READ prSubmitting NOTIFY prChanged)
    Q_PROPERTY(QString prError READ prErrorQ NOTIFY prChanged)
    Q_PROPERTY(QString prURL READ prURLQ NOTIFY prChanged)
    Q_PROPERTY(bool canSubmitPR READ canSubmitPR NOTIFY prChanged)
    Q_PROPERTY(QString prRoute READ prRoute NOTIFY prChanged)
public:
    // What the pane shows: the diff's files, why it could not be read, or that there is nothing.
    enum class ContentState { Files, Error, Empty };
    Q_ENUM(ContentState)

    DiffPaneController(std::string paneID, std::string worktreePath, std::optional<std::string> repoPath,
                       QObject* parent = nullptr);

    const std::string paneID;
    const std::string worktreePath;
    const std::optional<std::string> repoPath;  // the main checkout
    QPointer<ForgeService> forgeService;
    // Runs after a successful merge back (closes the diff pane with its agent pane).
    std::function<void()> onMergeComplete;
    // Types a prompt into the worktree's running agent without submitting it.
    std::function<ReviewPrompt::Delivery(const std::string&)> sendToAgent;
    // The open local workspace whose project path is the repository, or nothing.
    std::function<std::optional<WorkspaceSpace>(const std::string& repoPath)> spaceForRepo;
    // Runs after a successful discard (closes the diff pane with its agent pane).
    std::function<void()> onDiscardComplete;
    // Types a review comment into the review target and submits it.
    std::function<ReviewPrompt::Delivery(const std::string&)> sendReviewComment;
    // The gate merges share (tests give their own).
    MergeGate* gate;
    // How long the toast of a sent comment stays (tests shorten it).
    int confirmationMilliseconds = 2500;
    // The reload cadence while the pane is shown.
    int pollMilliseconds = 2000;

    // The parts.
    DiffMergeBack& mergeBack() { return *mergeBack_; }
    DiffPullRequest& pullRequest() { return *pullRequest_; }
    DiffReviewing& reviewing() { return *reviewing_; }
    const DiffNavigation& navigation() const { return navigation_; }

    // The diff.
    const std::vector<DiffFile>& files() const { return files_; }
    const std::optional<std::string>& errorText() const { return errorText_; }
    const std::optional<std::string>& branch() const { return branch_; }
    void setBranch(std::optional<std::string> branch);
    int fileCount() const { return static_cast<int>(files_.size()); }
    DiffRowsModel* rows() const { return rows_; }
    bool isWorktreeReview() const;
    // "diff · kestrune/fix" when the branch is known.
    QString subtitle() const;
    ContentState contentState() const;
    QString placeholderDetail() const;
    bool hasForge() const;
    bool hasRemote() const { return hasRemote_; }

    // Selection and navigation.
    using HunkAddress = DiffNavigation::HunkAddress;
    std::vector<HunkAddress> hunkAddresses() const { return navigation_.hunkAddresses(); }
    bool isCurrentHunk(int file, int hunk) const { return navigation_.isCurrent(file, hunk); }
    bool isSelected() const { return isSelected_; }
    void setSelected(bool selected);
    const std::optional<std::string>& reviewTargetName() const { return reviewTargetName_; }
    void setReviewTargetName(std::optional<std::string> name);
    int currentHunk() const { return navigation_.current(); }
    void setCurrentHunk(int hunk);
    int currentFile() const { return navigation_.currentFile(); }
    int currentHunkInFile() const { return navigation_.currentHunkInFile(); }
    int currentHunkRow() const;

    // The parts' state, as the view reads it.
    const std::optional<std::string>& mergeStatus() const { return mergeBack_->status(); }
    bool mergeStatusIsError() const { return mergeBack_->statusIsError(); }
    bool showMergeSheet() const { return mergeBack_->showMergeSheet(); }
    void setShowMergeSheet(bool show) { mergeBack_->setShowMergeSheet(show); }
    bool confirmingDiscard() const { return mergeBack_->confirmingDiscard(); }
    bool reviewBusy() const { return reviewing_->busy(); }
    const std::optional<std::string>& reviewNotice() const { return reviewing_->notice(); }
    bool reviewNoticeIsError() const { return reviewing_->noticeIsError(); }
    bool composerVisible() const { return reviewing_->composerVisible(); }
    const std::string& commentText() const { return reviewing_->commentText(); }
    void setCommentText(std::string text) { reviewing_->setCommentText(std::move(text)); }
    bool canSend() const { return reviewing_->canSend(); }
    const std::optional<std::string>& sentConfirmation() const { return reviewing_->sentConfirmation(); }
    bool showPRSheet() const { return pullRequest_->showSheet(); }
    void setShowPRSheet(bool show) { pullRequest_->setShowSheet(show); }
    bool prSubmitting() const { return pullRequest_->submitting(); }
    const std::optional<std::string>& prError() const { return pullRequest_->error(); }
    const std::optional<std::string>& prURL() const { return pullRequest_->url(); }
    bool canSubmitPR() const { return pullRequest_->canSubmit(); }
    QString prRoute() const { return QString::fromStdString(pullRequest_->route()); }

    // Each appearance: reads the worktree's branch, then the diff.
    Q_INVOKABLE void appear();
    // The header's refresh button.
    Q_INVOKABLE void refresh();
    // The pane left the screen: polling stops.
    Q_INVOKABLE void disappear();
    QCoro::Task<> loadDiff();

    // The parts' operations, as the view calls them.
    Q_INVOKABLE void openMergeSheet() { mergeBack_->openSheet(); }
    Q_INVOKABLE void performMerge() { mergeBack_->perform(); }
    Q_INVOKABLE void dismissMergeStatus() { mergeBack_->dismissStatus(); }
    Q_INVOKABLE void requestDiscard() { mergeBack_->requestDiscard(); }
    Q_INVOKABLE void cancelDiscard() { mergeBack_->cancelDiscard(); }
    Q_INVOKABLE void confirmDiscard() { mergeBack_->confirmDiscard(); }
    Q_INVOKABLE void reviewPR() { reviewing_->reviewPR(); }
    Q_INVOKABLE void reviewLocalDiff() { reviewing_->reviewLocalDiff(); }
    Q_INVOKABLE void addressReviewComments() { reviewing_->addressReviewComments(); }
    Q_INVOKABLE void openComposer() { reviewing_->openComposer(); }
    Q_INVOKABLE void closeComposer() { reviewing_->closeComposer(); }
    Q_INVOKABLE void sendComment() { reviewing_->sendComment(); }
    Q_INVOKABLE void preparePR() { pullRequest_->prepare(); }
    Q_INVOKABLE void submitPR() { pullRequest_->submit(); }
    Q_INVOKABLE bool openPRURL() { return pullRequest_->openURL(); }
    Q_INVOKABLE void copyPRURL() { pullRequest_->copyURL(); }

    // Hunk navigation.
    Q_INVOKABLE void moveHunk(int step);
    Q_INVOKABLE void moveFile(int step);
    Q_INVOKABLE void selectHunk(int file, int hunk);
    // An arrow key or "c" pressed while the pane has focus; true when handled.
    Q_INVOKABLE bool handleKey(int key);

    // The line with its prefix (" ", "+", "-"); an empty line shows as one space.
    static std::string displayText(const DiffLine& line);
    // The line's background: additions and deletions tinted 8 % with the status colours.
    static KestruneTheme::RGBA background(DiffLine::Kind kind, const KestruneTheme& theme);

Q_SIGNALS:
    void diffChanged();
    void selectionChanged();
    void navigationChanged();
    void mergeChanged();
    void reviewChanged();
    void prChanged();

private:
    QString errorTextQ() const { return QString::fromStdString(errorText_.value_or("")); }
    QString branchQ() const { return QString::fromStdString(branch_.value_or("")); }
    QString mergeStatusQ() const { return QString::fromStdString(mergeStatus().value_or("")); }
    QString commitMessageQ() const { return QString::fromStdString(mergeBack_->commitMessage); }
    void setCommitMessageQ(const QString& text) { mergeBack_->setCommitMessage(text.toStdString()); }
    QString reviewNoticeQ() const { return QString::fromStdString(reviewNotice().value_or("")); }
    QString reviewTargetNameQ() const { return QString::fromStdString(reviewTargetName_.value_or("")); }
    void setReviewTargetNameQ(const QString& name);
    QString commentTextQ() const { return QString::fromStdString(commentText()); }
    void setCommentTextQ(const QString& text) { setCommentText(text.toStdString()); }
    QString sentConfirmationQ() const { return QString::fromStdString(sentConfirmation().value_or("")); }
    QString prTitleQ() const { return QString::fromStdString(pullRequest_->title); }
    void setPRTitleQ(const QString& text) { pullRequest_->setTitle(text.toStdString()); }
    QString prBaseQ() const { return QString::fromStdString(pullRequest_->base); }
    void setPRBaseQ(const QString& text) { pullRequest_->setBase(text.toStdString()); }
    QString prBodyQ() const { return QString::fromStdString(pullRequest_->body); }
    void setPRBodyQ(const QString& text) { pullRequest_->setBody(text.toStdString()); }
    QString prErrorQ() const { return QString::fromStdString(prError().value_or("")); }
    QString prURLQ() const { return QString::fromStdString(prURL().value_or("")); }
    void setError(std::optional<std::string> text);
    void navigated(bool moved);
    QCoro::Task<> readBranchThenDiff();
    QCoro::Task<> readRemote();

    std::vector<DiffFile> files_;
    DiffNavigation navigation_{files_};
    std::optional<std::string> errorText_;
    std::optional<std::string> branch_;
    uint64_t loadGeneration_ = 0;
    bool loading_ = false;
    DiffRowsModel* rows_;
    QTimer poll_;
    bool hasRemote_ = false;
    bool isSelected_ = false;
    std::optional<std::string> reviewTargetName_;
    DiffMergeBack* mergeBack_;
    DiffPullRequest* pullRequest_;
    DiffReviewing* reviewing_;
};

}  // namespace kestrune
