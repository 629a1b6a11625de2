#pragma once
// The work behind the diff pane: reading the worktree's diff off the GUI thread, merging the
// worktree back through the merge gate, and asking the worktree's agent to review its open pull
// request. The pane's view binds to these properties; GUI thread.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include "Git/DiffFile.h"
#include "Git/Forge.h"
#include "Review/ReviewPrompt.h"
#include "Themes/KestruneTheme.h"
#include "Workspace/WorkspaceSpace.h"

namespace kestrune {

class DiffRowsModel;
class ForgeService;
class MergeGate;

class DiffPaneController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString errorText READ errorTextQ NOTIFY changed)
    Q_PROPERTY(QString mergeStatus READ mergeStatusQ NOTIFY changed)
    Q_PROPERTY(bool mergeStatusIsError READ mergeStatusIsError NOTIFY changed)
    Q_PROPERTY(bool showMergeSheet READ showMergeSheet WRITE setShowMergeSheet NOTIFY changed)
    Q_PROPERTY(QString commitMessage READ commitMessageQ WRITE setCommitMessageQ NOTIFY changed)
    Q_PROPERTY(QString branch READ branchQ NOTIFY changed)
    Q_PROPERTY(bool reviewBusy READ reviewBusy NOTIFY changed)
    Q_PROPERTY(QString reviewNotice READ reviewNoticeQ NOTIFY changed)
    Q_PROPERTY(bool reviewNoticeIsError READ reviewNoticeIsError NOTIFY changed)
    Q_PROPERTY(int currentHunk READ currentHunk WRITE setCurrentHunk NOTIFY changed)
    Q_PROPERTY(int fileCount READ fileCount NOTIFY changed)
    Q_PROPERTY(QObject* rows READ rowsObject CONSTANT)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
    Q_PROPERTY(QString contentState READ contentState NOTIFY changed)
    Q_PROPERTY(QString placeholderDetail READ placeholderDetail NOTIFY changed)
    Q_PROPERTY(bool isWorktreeReview READ isWorktreeReview CONSTANT)
    Q_PROPERTY(bool hasForge READ hasForge NOTIFY changed)
    Q_PROPERTY(bool hasRemote READ hasRemote NOTIFY changed)
    Q_PROPERTY(bool isSelected READ isSelected WRITE setSelected NOTIFY changed)
    Q_PROPERTY(QString reviewTargetName READ reviewTargetNameQ WRITE setReviewTargetNameQ NOTIFY changed)
    Q_PROPERTY(int currentFile READ currentFile NOTIFY changed)
    Q_PROPERTY(int currentHunkInFile READ currentHunkInFile NOTIFY changed)
    Q_PROPERTY(int currentHunkRow READ currentHunkRow NOTIFY changed)
    Q_PROPERTY(bool composerVisible READ composerVisible NOTIFY changed)
    Q_PROPERTY(QString commentText READ commentTextQ WRITE setCommentTextQ NOTIFY changed)
    Q_PROPERTY(bool canSend READ canSend NOTIFY changed)
    Q_PROPERTY(QString sentConfirmation READ sentConfirmationQ NOTIFY changed)
    Q_PROPERTY(bool confirmingDiscard READ confirmingDiscard NOTIFY changed)
    Q_PROPERTY(bool showPRSheet READ showPRSheet WRITE setShowPRSheet NOTIFY changed)
    Q_PROPERTY(QString prTitle READ prTitleQ WRITE setPRTitleQ NOTIFY changed)
    Q_PROPERTY(QString prBase READ prBaseQ WRITE setPRBaseQ NOTIFY changed)
    Q_PROPERTY(QString prBody READ prBodyQ WRITE setPRBodyQ NOTIFY changed)
    Q_PROPERTY(bool prSubmitting READ prSubmitting NOTIFY changed)
    Q_PROPERTY(QString prError READ prErrorQ NOTIFY changed)
    Q_PROPERTY(QString prURL READ prURLQ NOTIFY changed)
    Q_PROPERTY(bool canSubmitPR READ canSubmitPR NOTIFY changed)
    Q_PROPERTY(QString prRoute READ prRoute NOTIFY changed)
public:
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

    struct HunkAddress {
        int file;
        int hunk;
        bool operator==(const HunkAddress&) const = default;
    };
    std::vector<HunkAddress> hunkAddresses() const;
    bool isCurrentHunk(int file, int hunk) const;
    bool isWorktreeReview() const;
    DiffRowsModel* rows() const { return rows_; }
    QObject* rowsObject() const;
    // "diff · kestrune/fix" when the branch is known.
    QString subtitle() const;
    QString contentState() const;
    QString placeholderDetail() const;
    bool hasForge() const { return forgeService != nullptr; }
    bool hasRemote() const { return hasRemote_; }
    bool isSelected() const { return isSelected_; }
    void setSelected(bool selected);
    const std::optional<std::string>& reviewTargetName() const { return reviewTargetName_; }
    void setReviewTargetName(std::optional<std::string> name);
    int currentFile() const;
    int currentHunkInFile() const;
    int currentHunkRow() const;
    bool composerVisible() const { return composerVisible_; }
    const std::string& commentText() const { return commentText_; }
    void setCommentText(std::string text);
    bool canSend() const;
    const std::optional<std::string>& sentConfirmation() const { return sentConfirmation_; }
    bool confirmingDiscard() const { return confirmingDiscard_; }

    // The pull-request sheet.
    bool showPRSheet() const { return showPRSheet_; }
    void setShowPRSheet(bool show);
    std::string prTitle, prBase, prBody;
    bool prSubmitting() const { return prSubmitting_; }
    const std::optional<std::string>& prError() const { return prError_; }
    const std::optional<std::string>& prURL() const { return prURL_; }
    // "Push & Create" needs a title and a base; blanks count as text.
    bool canSubmitPR() const { return !prSubmitting_ && !prTitle.empty() && !prBase.empty(); }
    // "kestrune/fix → main"
    QString prRoute() const;

    const std::vector<DiffFile>& files() const { return files_; }
    const std::optional<std::string>& errorText() const { return errorText_; }
    // The merge back's waiting line, or why a merge back or discard failed; reloads of the diff
    // leave it alone.
    const std::optional<std::string>& mergeStatus() const { return mergeStatus_; }
    bool mergeStatusIsError() const { return mergeStatusIsError_; }
    const std::optional<std::string>& branch() const { return branch_; }
    const std::optional<std::string>& reviewNotice() const { return reviewNotice_; }
    bool showMergeSheet() const { return showMergeSheet_; }
    bool reviewBusy() const { return reviewBusy_; }
    bool reviewNoticeIsError() const { return reviewNoticeIsError_; }
    int currentHunk() const { return currentHunk_; }
    int fileCount() const { return static_cast<int>(files_.size()); }
    std::string commitMessage;

    void setShowMergeSheet(bool show);
    void setCurrentHunk(int hunk);
    void setBranch(std::optional<std::string> branch);

    // Each appearance: reads the worktree's branch, then the diff.
    Q_INVOKABLE void appear();
    // The header's refresh button.
    Q_INVOKABLE void refresh();
    // "Merge back": the sheet opens with "Merge agent work: <branch>".
    Q_INVOKABLE void openMergeSheet();
    // The merge sheet's Commit.
    Q_INVOKABLE void performMerge();
    // The close button of that failure.
    Q_INVOKABLE void dismissMergeStatus();
    // The action bar's "Review PR".
    Q_INVOKABLE void reviewPR();
    // The action bar's "Review diff": the worktree's diff, read off the GUI thread, to the agent.
    Q_INVOKABLE void reviewLocalDiff();
    // The action bar's "Address review comments".
    Q_INVOKABLE void addressReviewComments();
    // "Discard" asks first; the answer comes through confirmDiscard / cancelDiscard.
    Q_INVOKABLE void requestDiscard();
    Q_INVOKABLE void cancelDiscard();
    Q_INVOKABLE void confirmDiscard();
    // "Create PR": fills the form from git (off the GUI thread), then opens the sheet.
    Q_INVOKABLE void preparePR();
    // "Push & Create": pushes the branch and opens the pull request on the forge.
    Q_INVOKABLE void submitPR();
    // The result's "Open": only http and https addresses go to the browser; false otherwise.
    Q_INVOKABLE bool openPRURL();
    // The result's "Copy".
    Q_INVOKABLE void copyPRURL();
    // The pane left the screen: polling stops.
    Q_INVOKABLE void disappear();

    // Hunk navigation and the comment composer.
    Q_INVOKABLE void moveHunk(int step);
    Q_INVOKABLE void moveFile(int step);
    Q_INVOKABLE void selectHunk(int file, int hunk);
    // An arrow key or "c" pressed while the pane has focus; true when handled.
    Q_INVOKABLE bool handleKey(int key);
    Q_INVOKABLE void openComposer();
    Q_INVOKABLE void closeComposer();
    Q_INVOKABLE void sendComment();
    // "Review comment on src/app.c (@@ … @@): use a constant\nPlease address it."
    static std::string commentMessage(const std::string& path, const std::string& header, const std::string& text);

    QCoro::Task<> loadDiff();
    QCoro::Task<> mergeBack(std::string repo, std::string branch);
    QCoro::Task<> review(QPointer<ForgeService> service, std::string branch);
    QCoro::Task<> addressComments(QPointer<ForgeService> service, std::string branch);
    QCoro::Task<> runReviewLocalDiff(std::string repo);
    QCoro::Task<> runDiscard(std::string repo, std::string branch);
    QCoro::Task<> runPreparePR();
    QCoro::Task<> runSubmitPR(QPointer<ForgeService> service, PullRequestDraft draft);

    // Blocking git reads of the form, in the worktree.
    // origin's default branch without "refs/remotes/origin/", or "main".
    static std::string defaultBase(const std::string& worktreePath);
    // The subject of the last commit, or nothing.
    static std::optional<std::string> lastCommitSubject(const std::string& worktreePath);
    // "## Commits\n<log base..HEAD>\n\n## Changes\n<diff base...HEAD --stat>"
    static std::string prBodyDraft(const std::string& worktreePath, const std::string& base);
    // Whether an address may be handed to the browser.
    static bool isWebAddress(const std::string& url);

    // "Waiting: queued behind 2 merges…"
    static std::string waitingText(int ahead);
    // The line with its prefix (" ", "+", "-"); an empty line shows as one space.
    static std::string displayText(const DiffLine& line);
    // The line's background: additions and deletions tinted 8 % with the status colours.
    static KestruneTheme::RGBA background(DiffLine::Kind kind, const KestruneTheme& theme);
    // A readable title from a branch name: kestrune/fix-login_page gives "Fix login page".
    static std::string humanized(const std::string& branch);

Q_SIGNALS:
    void changed();

private:
    QString errorTextQ() const { return QString::fromStdString(errorText_.value_or("")); }
    QString mergeStatusQ() const { return QString::fromStdString(mergeStatus_.value_or("")); }
    void setMergeStatus(std::optional<std::string> text, bool isError);
    // The notice of a review action whose prompt did not reach the agent.
    static std::string undeliveredNotice(ReviewPrompt::Delivery delivery, const std::string& notRunning);
    QString commitMessageQ() const { return QString::fromStdString(commitMessage); }
    void setCommitMessageQ(const QString& text);
    QString branchQ() const { return QString::fromStdString(branch_.value_or("")); }
    QString reviewNoticeQ() const { return QString::fromStdString(reviewNotice_.value_or("")); }
    void setError(std::optional<std::string> text);
    QCoro::Task<> readBranchThenDiff();
    QCoro::Task<> readRemote();
    void finishReview(std::optional<std::string> notice, bool isError);
    QString reviewTargetNameQ() const { return QString::fromStdString(reviewTargetName_.value_or("")); }
    void setReviewTargetNameQ(const QString& name);
    QString commentTextQ() const { return QString::fromStdString(commentText_); }
    void setCommentTextQ(const QString& text) { setCommentText(text.toStdString()); }
    QString sentConfirmationQ() const { return QString::fromStdString(sentConfirmation_.value_or("")); }
    void clampCurrentHunk();
    QString prTitleQ() const { return QString::fromStdString(prTitle); }
    void setPRTitleQ(const QString& text);
    QString prBaseQ() const { return QString::fromStdString(prBase); }
    void setPRBaseQ(const QString& text);
    QString prBodyQ() const { return QString::fromStdString(prBody); }
    void setPRBodyQ(const QString& text);
    QString prErrorQ() const { return QString::fromStdString(prError_.value_or("")); }
    QString prURLQ() const { return QString::fromStdString(prURL_.value_or("")); }

    std::vector<DiffFile> files_;
    std::optional<std::string> errorText_;
    std::optional<std::string> mergeStatus_;
    bool mergeStatusIsError_ = false;
    std::optional<std::string> branch_;
    std::optional<std::string> reviewNotice_;
    bool showMergeSheet_ = false;
    bool reviewBusy_ = false;
    bool reviewNoticeIsError_ = false;
    int currentHunk_ = 0;
    uint64_t loadGeneration_ = 0;
    bool loading_ = false;
    DiffRowsModel* rows_;
    QTimer poll_;
    bool hasRemote_ = false;
    bool isSelected_ = false;
    std::optional<std::string> reviewTargetName_;
    bool composerVisible_ = false;
    std::string commentText_;
    std::optional<std::string> sentConfirmation_;
    bool confirmingDiscard_ = false;
    bool showPRSheet_ = false;
    bool prSubmitting_ = false;
    std::optional<std::string> prError_;
    std::optional<std::string> prURL_;
    uint64_t prepareGeneration_ = 0;
};

}  // namespace kestrune
