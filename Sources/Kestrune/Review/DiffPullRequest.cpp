/*
 * Fills a pull request form from git, publishes the branch to the forge and keeps the new pull
 * request's address for opening or copying. prepare clears the last outcome and starts fill, which
 * reads git on a worker and then opens the sheet. submit hands a copy of the form to push, which
 * awaits three steps in order: push the branch, find the forge, create the request. State is read
 * and written between the awaits, and after each await a QPointer tells whether this object still
 * exists before its members are touched.
 */
#include "Review/DiffPullRequest.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QUrl>
#include <qcoro/qcorofuture.h>

#include "Review/DiffPaneController.h"
#include "Review/ForgeService.h"
#include "Review/GitWorktree.h"
#include "Review/ReviewWork.h"
#include "Support/Unicode.h"

namespace kestrune {

namespace {

// For " main\n" first is 1 and the last kept index is 4, so 4 characters remain. Text of blanks
// alone returns early, because substr would throw with npos as its start.
std::string diffPRTrimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The trimmed output of git in the worktree, or nothing when git fails.
std::optional<std::string> diffPRGitOutput(const std::vector<std::string>& arguments, const std::string& cwd) {
    auto out = GitWorktree::run(arguments, cwd);
    if (!out) return std::nullopt;
    return diffPRTrimmed(*out);
}

}  // namespace

DiffPullRequest::DiffPullRequest(DiffPaneController& pane) : QObject(&pane), pane_(pane) {}

// Equal text stops here, so a view that writes back the value it was just told of does not start
// another round of signals.
void DiffPullRequest::setTitle(std::string text) {
    if (title == text) return;
    title = std::move(text);
    Q_EMIT changed();
}

void DiffPullRequest::setBase(std::string text) {
    if (base == text) return;
    base = std::move(text);
    Q_EMIT changed();
}

void DiffPullRequest::setBody(std::string text) {
    if (body == text) return;
    body = std::move(text);
    Q_EMIT changed();
}

void DiffPullRequest::setShowSheet(bool show) {
    if (showSheet_ == show) return;
    showSheet_ = show;
    Q_EMIT changed();
}

// A "?" stands in for an unknown branch or an empty base: "kestrune/fix → ?" while the base field
// is blank.
std::string DiffPullRequest::route() const {
    return pane_.branch().value_or("?") + " \u2192 " + (base.empty() ? std::string("?") : base);
}

// Git answers with a full ref such as refs/remotes/origin/main, which the loop cuts to "main". A
// failed call and an empty answer both take the fallback.
std::string DiffPullRequest::defaultBase(const std::string& worktreePath) {
    std::string found = diffPRGitOutput({"symbolic-ref", "refs/remotes/origin/HEAD"}, worktreePath).value_or("");
    const std::string prefix = "refs/remotes/origin/";
    for (size_t at; (at = found.find(prefix)) != std::string::npos;) found.erase(at, prefix.size());
    return found.empty() ? std::string("main") : found;
}

// An empty subject counts as none, so fill goes on to the branch name for its title.
std::optional<std::string> DiffPullRequest::lastCommitSubject(const std::string& worktreePath) {
    auto subject = diffPRGitOutput({"log", "-1", "--format=%s"}, worktreePath);
    if (!subject || subject->empty()) return std::nullopt;
    return subject;
}

std::string DiffPullRequest::bodyDraft(const std::string& worktreePath, const std::string& base) {
    // A base that begins with "-" would reach git as an option: its sections stay empty.
    const bool usable = !base.empty() && base.front() != '-';
    // Two dots list the commits that HEAD has and the base lacks. The three dots below compare
    // HEAD with the merge base, so later work on the base does not show up as changes. The closing
    // "--" keeps git from reading the range as a path. A failed call leaves its heading with
    // nothing under it.
    const std::string commits =
        usable ? diffPRGitOutput({"log", "--oneline", base + "..HEAD", "--"}, worktreePath).value_or("") : "";
    const std::string changes =
        usable ? diffPRGitOutput({"diff", "--stat", base + "...HEAD", "--"}, worktreePath).value_or("") : "";
    return "## Commits\n" + commits + "\n\n## Changes\n" + changes;
}

bool DiffPullRequest::isWebAddress(const std::string& url) {
    const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host().isEmpty()) return false;
    const QString scheme = parsed.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

std::string DiffPullRequest::humanized(const std::string& branch) {
    std::string last;
    size_t start = 0;
    // Keeps the last piece that is not empty, so "kestrune/fix/" gives "fix". The bound includes
    // size() because a trailing slash puts start exactly there, where substr still returns an
    // empty string.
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
    // The first visible character may span several bytes, so it is uppercased as a whole. The rest
    // is cut by the length of the original prefix, since the uppercase form may have another
    // length.
    const std::string first = unicode::graphemePrefix(last, 1);
    return unicode::uppercased(first) + last.substr(first.size());
}

void DiffPullRequest::prepare() {
    error_.reset();
    url_.reset();
    Q_EMIT changed();
    fill();
}

QCoro::Task<> DiffPullRequest::fill() {
    // A second press supersedes the first: only the latest form opens.
    const uint64_t generation = ++fillGeneration_;
    QPointer<DiffPullRequest> self(this);
    struct Form {
        std::string base, title, body;
    };
    // The worker gets copies of the path and branch and never touches this object, which may be
    // deleted while git runs.
    QFuture<Form> work = ReviewWork::run([worktree = pane_.worktreePath, branch = pane_.branch()] {
        Form form;
        form.base = defaultBase(worktree);
        // The title falls back from the last commit's subject to the branch name, then to empty
        // text, which canSubmit turns down.
        form.title = lastCommitSubject(worktree).value_or(branch ? humanized(*branch) : std::string());
        form.body = bodyDraft(worktree, form.base);
        return form;
    });
    Form form = co_await work;
    // After two quick presses the first call resumes holding 1 while the counter is 2, and leaves
    // the form alone. self is tested first because the counter is a member.
    if (!self || generation != fillGeneration_) co_return;
    base = std::move(form.base);
    title = std::move(form.title);
    body = std::move(form.body);
    showSheet_ = true;
    Q_EMIT changed();
}

void DiffPullRequest::submit() {
    // canSubmit is false while a submission runs, so a second press does nothing. The draft copies
    // the form, so edits made during the push do not reach the request.
    if (!pane_.forgeService || !pane_.branch() || !canSubmit()) return;
    submitting_ = true;
    error_.reset();
    Q_EMIT changed();
    push(pane_.forgeService, PullRequestDraft{title, body, *pane_.branch(), base});
}

QCoro::Task<> DiffPullRequest::push(QPointer<ForgeService> service, PullRequestDraft draft) {
    QPointer<DiffPullRequest> self(this);
    const std::string worktree = pane_.worktreePath;
    // Uses members through this, so call it only after self has been tested. The form's text stays
    // as it was, ready for another try.
    auto fail = [&](std::string text) {
        error_ = std::move(text);
        submitting_ = false;
        Q_EMIT changed();
    };
    QCoro::Task<Result<void, ForgeServiceError>> pushing = service->push(draft.head, worktree);
    auto pushed = co_await std::move(pushing);
    if (!self) co_return;
    if (!pushed) co_return fail(pushed.error().message());
    // The service is held weakly and may have been deleted during the push. By now the branch has
    // been pushed, and a failure from here on does not undo that.
    if (!service) co_return fail("The forge service is gone.");
    QCoro::Task<Result<std::shared_ptr<const Forge>, ForgeServiceError>> resolving = service->forgeForRepo(worktree);
    auto forge = co_await std::move(resolving);
    if (!self) co_return;
    if (!forge) co_return fail(forge.error().message());
    using Created = Result<PullRequest, ForgeError>;
    // The copied shared pointer keeps the forge client alive on the worker, even if the service
    // goes away.
    QFuture<Created> work = ReviewWork::run([client = *forge, draft] { return client->createPullRequest(draft); });
    Created created = co_await work;
    if (!self) co_return;
    if (!created) co_return fail(created.error().message());
    url_ = created->url;
    submitting_ = false;
    Q_EMIT changed();
}

bool DiffPullRequest::openURL() {
    // The desktop picks a program by the address's scheme, so the address from the forge is
    // checked before it is handed over.
    if (!url_ || !isWebAddress(*url_)) return false;
    return QDesktopServices::openUrl(QUrl(QString::fromStdString(*url_)));
}

void DiffPullRequest::copyURL() {
    if (!url_) return;
    if (QClipboard* clipboard = QGuiApplication::clipboard()) {
        clipboard->clear();
        clipboard->setText(QString::fromStdString(*url_));
    }
}

}  // namespace kestrune
