#pragma once
// The diff pane's merge back and discard: the merge sheet and its commit message, the merge
// through the merge gate (or straight, when no open workspace owns the repository), the discard
// after its confirmation, and the line that says what happened. GUI thread; part of its pane.
#include <optional>
#include <string>

#include <QObject>
#include <qcoro/qcorotask.h>

namespace kestrune {

class DiffPaneController;

class DiffMergeBack : public QObject {
    Q_OBJECT
public:
    explicit DiffMergeBack(DiffPaneController& pane);

    std::string commitMessage;
    void setCommitMessage(std::string text);
    bool showMergeSheet() const { return showMergeSheet_; }
    void setShowMergeSheet(bool show);
    // The merge back's waiting line, or why a merge back or discard failed; reloads of the diff
    // leave it alone.
    const std::optional<std::string>& status() const { return status_; }
    bool statusIsError() const { return statusIsError_; }
    bool confirmingDiscard() const { return confirmingDiscard_; }

    // "Merge back": the sheet opens with "Merge agent work: <branch>".
    void openSheet();
    // The sheet's Commit.
    void perform();
    void dismissStatus() { setStatus(std::nullopt, false); }
    // "Discard" asks first; the answer comes through confirmDiscard / cancelDiscard.
    void requestDiscard();
    void cancelDiscard();
    void confirmDiscard();

    // "Waiting: queued behind 2 merges…"
    static std::string waitingText(int ahead);
    // What a merge back that went through says: "Merged <branch> into <repository folder>."
    static std::string mergedText(const std::string& branch, const std::string& repo);

Q_SIGNALS:
    void changed();

private:
    void setStatus(std::optional<std::string> text, bool isError);
    QCoro::Task<> merge(std::string repo, std::string branch);
    QCoro::Task<> discard(std::string repo, std::string branch);

    DiffPaneController& pane_;
    bool showMergeSheet_ = false;
    std::optional<std::string> status_;
    bool statusIsError_ = false;
    bool confirmingDiscard_ = false;
};

}  // namespace kestrune
