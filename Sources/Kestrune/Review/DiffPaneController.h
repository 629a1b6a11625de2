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
#include <qcoro/qcorotask.h>

#include "Git/DiffFile.h"
#include "Themes/KestruneTheme.h"
#include "Workspace/WorkspaceSpace.h"

namespace kestrune {

class ForgeService;
class MergeGate;

class DiffPaneController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString errorText READ errorTextQ NOTIFY changed)
    Q_PROPERTY(bool showMergeSheet READ showMergeSheet WRITE setShowMergeSheet NOTIFY changed)
    Q_PROPERTY(QString commitMessage READ commitMessageQ WRITE setCommitMessageQ NOTIFY changed)
    Q_PROPERTY(QString branch READ branchQ NOTIFY changed)
    Q_PROPERTY(bool reviewBusy READ reviewBusy NOTIFY changed)
    Q_PROPERTY(QString reviewNotice READ reviewNoticeQ NOTIFY changed)
    Q_PROPERTY(bool reviewNoticeIsError READ reviewNoticeIsError NOTIFY changed)
    Q_PROPERTY(int currentHunk READ currentHunk WRITE setCurrentHunk NOTIFY changed)
    Q_PROPERTY(int fileCount READ fileCount NOTIFY changed)
public:
    DiffPaneController(std::string paneID, std::string worktreePath, std::optional<std::string> repoPath,
                       QObject* parent = nullptr);

    const std::string paneID;
    const std::string worktreePath;
    const std::optional<std::string> repoPath;  // the main checkout
    QPointer<ForgeService> forgeService;
    // Runs after a successful merge back (closes the diff pane with its agent pane).
    std::function<void()> onMergeComplete;
    // Types a prompt into the worktree's running agent without submitting it; false when none runs.
    std::function<bool(const std::string&)> sendToAgent;
    // The open local workspace whose project path is the repository, or nothing.
    std::function<std::optional<WorkspaceSpace>(const std::string& repoPath)> spaceForRepo;
    // The gate merges share (tests give their own).
    MergeGate* gate;

    const std::vector<DiffFile>& files() const { return files_; }
    const std::optional<std::string>& errorText() const { return errorText_; }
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
    // The merge sheet's Commit.
    Q_INVOKABLE void performMerge();
    // The action bar's "Review PR".
    Q_INVOKABLE void reviewPR();

    QCoro::Task<> loadDiff();
    QCoro::Task<> mergeBack(std::string repo, std::string branch);
    QCoro::Task<> review(QPointer<ForgeService> service, std::string branch);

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
    QString commitMessageQ() const { return QString::fromStdString(commitMessage); }
    void setCommitMessageQ(const QString& text);
    QString branchQ() const { return QString::fromStdString(branch_.value_or("")); }
    QString reviewNoticeQ() const { return QString::fromStdString(reviewNotice_.value_or("")); }
    void setError(std::optional<std::string> text);
    QCoro::Task<> readBranchThenDiff();

    std::vector<DiffFile> files_;
    std::optional<std::string> errorText_;
    std::optional<std::string> branch_;
    std::optional<std::string> reviewNotice_;
    bool showMergeSheet_ = false;
    bool reviewBusy_ = false;
    bool reviewNoticeIsError_ = false;
    int currentHunk_ = 0;
    uint64_t loadGeneration_ = 0;
};

}  // namespace kestrune
