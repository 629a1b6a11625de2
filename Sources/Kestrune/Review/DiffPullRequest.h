#pragma once
// The diff pane's pull request: the sheet's form, filled from git off the GUI thread, the push
// and the forge's new pull request, and the result's address. GUI thread; part of its pane.
#include <cstdint>
#include <optional>
#include <string>

#include <QObject>
#include <QPointer>
#include <qcoro/qcorotask.h>

#include "Git/Forge.h"

namespace kestrune {

class DiffPaneController;
class ForgeService;

class DiffPullRequest : public QObject {
    Q_OBJECT
public:
    explicit DiffPullRequest(DiffPaneController& pane);

    std::string title, base, body;
    // Each emits a change only when the text changes.
    void setTitle(std::string text);
    void setBase(std::string text);
    void setBody(std::string text);
    bool showSheet() const { return showSheet_; }
    void setShowSheet(bool show);
    bool submitting() const { return submitting_; }
    const std::optional<std::string>& error() const { return error_; }
    const std::optional<std::string>& url() const { return url_; }
    // "Push & Create" needs a title and a base; blanks count as text.
    bool canSubmit() const { return !submitting_ && !title.empty() && !base.empty(); }
    // "kestrune/fix → main"
    std::string route() const;

    // "Create PR": fills the form from git (off the GUI thread), then opens the sheet.
    void prepare();
    // "Push & Create": pushes the branch and opens the pull request on the forge.
    void submit();
    // The result's "Open": only http and https addresses go to the browser; false otherwise.
    bool openURL();
    // The result's "Copy".
    void copyURL();

    // Blocking git reads of the form, in the worktree.
    // origin's default branch without "refs/remotes/origin/", or "main".
    static std::string defaultBase(const std::string& worktreePath);
    // The subject of the last commit, or nothing.
    static std::optional<std::string> lastCommitSubject(const std::string& worktreePath);
    // "## Commits\n<log base..HEAD>\n\n## Changes\n<diff base...HEAD --stat>"
    static std::string bodyDraft(const std::string& worktreePath, const std::string& base);
    // Whether an address may be handed to the browser.
    static bool isWebAddress(const std::string& url);
    // A readable title from a branch name: kestrune/fix-login_page gives "Fix login page".
    static std::string humanized(const std::string& branch);

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<> fill();
    QCoro::Task<> push(QPointer<ForgeService> service, PullRequestDraft draft);

    DiffPaneController& pane_;
    bool showSheet_ = false;
    bool submitting_ = false;
    std::optional<std::string> error_;
    std::optional<std::string> url_;
    uint64_t fillGeneration_ = 0;
};

}  // namespace kestrune
