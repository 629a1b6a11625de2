/*
 * Turns a repository folder into a ready forge client: git gives the origin URL, the URL is parsed
 * into a remote, the account store supplies the account for its host, and Forges::make joins the
 * remote, the token and the HTTP function. The coroutines build on each other in that order:
 * pullRequestStatus awaits forgeForRepo, which awaits forgeLater. Where a coroutine uses the
 * service again after a wait, it first checks through a QPointer that the service still exists.
 * Pushing needs no account and goes straight to git.
 */
#include "Review/ForgeService.h"

#include <qcoro/qcorofuture.h>

#include "Git/Forges.h"
#include "Review/ForgeAccountStore.h"
#include "Review/GitWorktree.h"
#include "Review/ReviewWork.h"
#include "Support/Log.h"
#include "Support/Unicode.h"

namespace kestrune {

std::string ForgeServiceError::message() const {
    switch (kind) {
    case Kind::noAccount: return "No forge account is configured for " + detail + ". Add one in Settings.";
    case Kind::unknownForge: return "Kestrune does not recognize the forge at " + detail + ".";
    case Kind::pushFailed: return "git push failed: " + detail;
    // noRemote shares the return after the switch. With no default label, a compiler can warn when
    // a new Kind has no case.
    case Kind::noRemote: break;
    }
    return "No git 'origin' remote found for this repository.";
}

namespace {
// Hands out a reference to the one static pointer, so that application() reads the same slot that
// makeApplication() fills.
ForgeService*& applicationService() {
    static ForgeService* service = nullptr;
    return service;
}
}  // namespace

ForgeService* ForgeService::application() { return applicationService(); }

// Only the first call uses `accounts`; a later call with another store gets the existing service.
// The object has no parent and is not deleted here.
ForgeService& ForgeService::makeApplication(ForgeAccountStore& accounts) {
    if (!applicationService())
        applicationService() = new ForgeService(&accounts, Forges::urlSessionHTTP(requestTimeoutSeconds));
    return *applicationService();
}

ForgeService::ForgeService(ForgeAccountStore* accounts, HTTPFunction http, QObject* parent)
    : QObject(parent), accounts_(accounts), accountsAlive_(accounts), http_(std::move(http)) {}

std::optional<std::string> ForgeService::originURL(const std::string& repoPath) {
    auto output = GitWorktree::run({"remote", "get-url", "origin"}, repoPath);
    if (!output) return std::nullopt;
    // git ends the URL with a newline, which must not reach the parser.
    return unicode::trimmed(*output);
}

std::optional<ForgeRemote> ForgeService::remote(const std::string& url) const {
    // This parse only serves to learn the host, the key for the account lookup. The kind found
    // there steers the second parse.
    auto first = ForgeRemote::parse(url);
    if (!first) return std::nullopt;
    std::optional<ForgeKind> hint;
    if (accounts())
        if (auto account = accounts()->account(first->host)) hint = account->kind;
    return ForgeRemote::parse(url, hint);
}

// A missing URL and one that does not parse both end as noRemote; a missing account and a missing
// token both end as noAccount.
Result<std::shared_ptr<const Forge>, ForgeServiceError> ForgeService::forge(const std::optional<std::string>& url) const {
    std::optional<ForgeRemote> parsed = url ? remote(*url) : std::nullopt;
    if (!parsed) return unexpected(ForgeServiceError::noRemote());
    std::optional<std::string> token;
    if (accounts())
        if (auto account = accounts()->account(parsed->host)) token = accounts()->token(account->host, account->kind);
    if (!token) return unexpected(ForgeServiceError::noAccount(parsed->host));
    auto client = Forges::make(*parsed, *token, http_);
    if (!client) return unexpected(ForgeServiceError::unknownForge(parsed->host));
    return client;
}

// The URL is taken by value because the coroutine's frame must own it while it is suspended.
QCoro::Task<Result<std::shared_ptr<const Forge>, ForgeServiceError>> ForgeService::forgeLater(
    std::optional<std::string> url) {
    QPointer<ForgeService> self(this);
    std::optional<ForgeRemote> parsed = url ? remote(*url) : std::nullopt;
    if (!parsed) co_return unexpected(ForgeServiceError::noRemote());
    std::optional<ForgeAccount> account = accounts() ? accounts()->account(parsed->host) : std::nullopt;
    if (!account) co_return unexpected(ForgeServiceError::noAccount(parsed->host));
    // The store is asked for the service name and the account before the wait; only the secret
    // itself is read later.
    QFuture<Result<std::optional<std::string>, SecretStoreError>> reading =
        SecretStore::readLater(accounts()->service(), ForgeAccount::makeID(account->kind, account->host));
    auto token = co_await reading;
    // The service may have been deleted during the wait, and `http_` below belongs to it.
    if (!self) co_return unexpected(ForgeServiceError::noAccount(parsed->host));
    if (!token) log::error("ForgeService", "reading the token for " + parsed->host + " failed: " + token.error().message());
    // Two layers: the read can fail, or succeed without finding a token. Only the failure is
    // logged, but the caller gets noAccount for both.
    if (!token || !*token) co_return unexpected(ForgeServiceError::noAccount(parsed->host));
    auto client = Forges::make(*parsed, **token, http_);
    if (!client) co_return unexpected(ForgeServiceError::unknownForge(parsed->host));
    co_return client;
}

QCoro::Task<std::optional<ForgeRemote>> ForgeService::remoteForRepo(std::string repoPath) {
    QPointer<ForgeService> self(this);
    // The job copies the path and calls a static function, so it does not depend on the service
    // staying alive.
    QFuture<std::optional<std::string>> work = ReviewWork::run([repoPath] { return originURL(repoPath); });
    std::optional<std::string> url = co_await work;
    if (!self || !url) co_return std::nullopt;
    co_return remote(*url);
}

QCoro::Task<Result<std::shared_ptr<const Forge>, ForgeServiceError>> ForgeService::forgeForRepo(std::string repoPath) {
    QPointer<ForgeService> self(this);
    QFuture<std::optional<std::string>> work = ReviewWork::run([repoPath] { return originURL(repoPath); });
    std::optional<std::string> url = co_await work;
    if (!self) co_return unexpected(ForgeServiceError::noRemote());
    // An empty `url` is passed on as it is: forgeLater answers it with noRemote.
    QCoro::Task<Result<std::shared_ptr<const Forge>, ForgeServiceError>> making = forgeLater(url);
    co_return co_await std::move(making);
}

QCoro::Task<Result<std::optional<PRStatus>, ForgeLookupError>> ForgeService::pullRequestStatus(std::string repoPath,
                                                                                               std::string branch) {
    QCoro::Task<Result<std::shared_ptr<const Forge>, ForgeServiceError>> lookup = forgeForRepo(repoPath);
    auto client = co_await std::move(lookup);
    if (!client) co_return unexpected(ForgeLookupError{client.error().message()});
    // The job holds its own shared pointer to the client, which keeps it alive on the pool thread
    // even if the service goes away.
    QFuture<Result<std::optional<PRStatus>, ForgeError>> work =
        ReviewWork::run([forge = *client, branch] { return forge->pullRequestStatus(branch); });
    auto status = co_await work;
    if (!status) co_return unexpected(ForgeLookupError{status.error().message()});
    // Success with an empty optional means that the branch has no pull request, which is not an
    // error.
    co_return *status;
}

QCoro::Task<Result<void, ForgeServiceError>> ForgeService::push(std::string branch, std::string cwd) {
    // Allows 300 seconds in place of the default 120, since a push may have much to send.
    QFuture<Result<std::string, GitWorktree::Failure>> work = ReviewWork::run(
        [branch, cwd] { return GitWorktree::run({"push", "-u", "origin", branch}, cwd, {0}, std::chrono::seconds(300)); });
    auto pushed = co_await work;
    if (!pushed) co_return unexpected(ForgeServiceError::pushFailed(pushed.error().description));
    co_return Result<void, ForgeServiceError>{};
}

}  // namespace kestrune
