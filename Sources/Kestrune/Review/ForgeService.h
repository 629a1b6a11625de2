#pragma once
// Connects a repository folder to its forge: the `origin` remote, recognised with the kind of
// the user's account for its host, the account's token and a ready client; and the push of a
// branch. GUI thread: the coroutines run git and the clients' HTTP on ReviewWork's pool; the
// plain functions block and are for worker threads.
#include <memory>
#include <optional>
#include <string>

#include <QObject>
#include <QPointer>
#include <qcoro/qcorotask.h>

#include "Git/Forge.h"
#include "Support/Result.h"

namespace kestrune {

class ForgeAccountStore;

struct ForgeServiceError {
    enum class Kind { noAccount, unknownForge, pushFailed, noRemote };
    Kind kind = Kind::noRemote;
    std::string detail;  // the host, or the push failure's text

    static ForgeServiceError noAccount(std::string host) { return {Kind::noAccount, std::move(host)}; }
    static ForgeServiceError unknownForge(std::string host) { return {Kind::unknownForge, std::move(host)}; }
    static ForgeServiceError pushFailed(std::string message) { return {Kind::pushFailed, std::move(message)}; }
    static ForgeServiceError noRemote() { return {Kind::noRemote, {}}; }

    std::string message() const;
    bool operator==(const ForgeServiceError&) const = default;
};

// A failure of the service or of the forge request, as the user reads it.
struct ForgeLookupError {
    std::string message;
    bool operator==(const ForgeLookupError&) const = default;
};

class ForgeService : public QObject {
    Q_OBJECT
public:
    // The application's time-out for forge requests.
    static constexpr double requestTimeoutSeconds = 20;

    // `accounts` must outlive the service.
    ForgeService(ForgeAccountStore* accounts, HTTPFunction http, QObject* parent = nullptr);

    // The application's service over the user's accounts, with the application's time-out:
    // made by the first makeApplication() (`accounts` must live for the rest of the run), none
    // before. The window's views and the action layer share it.
    static ForgeService* application();
    static ForgeService& makeApplication(ForgeAccountStore& accounts);

    // Nothing once the store is gone.
    ForgeAccountStore* accounts() const { return accountsAlive_ ? accounts_ : nullptr; }
    const HTTPFunction& http() const { return http_; }

    // Blocking: the trimmed URL of `origin`, or nothing.
    static std::optional<std::string> originURL(const std::string& repoPath);
    // From the URL: parsed, then parsed again with the kind of the account for its host.
    std::optional<ForgeRemote> remote(const std::string& url) const;
    // The client for a remote URL. Blocks on the keyring for up to its time limit: the GUI thread
    // awaits forgeLater or forgeForRepo instead.
    Result<std::shared_ptr<const Forge>, ForgeServiceError> forge(const std::optional<std::string>& url) const;

    // The same, with the token read off the GUI thread (the keyring may take its time limit).
    QCoro::Task<Result<std::shared_ptr<const Forge>, ForgeServiceError>> forgeLater(std::optional<std::string> url);

    QCoro::Task<std::optional<ForgeRemote>> remoteForRepo(std::string repoPath);
    QCoro::Task<Result<std::shared_ptr<const Forge>, ForgeServiceError>> forgeForRepo(std::string repoPath);
    // The branch's pull request through the repository's forge; nothing when it has none.
    QCoro::Task<Result<std::optional<PRStatus>, ForgeLookupError>> pullRequestStatus(std::string repoPath,
                                                                                     std::string branch);
    // git push -u origin <branch> in `cwd`.
    QCoro::Task<Result<void, ForgeServiceError>> push(std::string branch, std::string cwd);

private:
    ForgeAccountStore* accounts_;
    QPointer<QObject> accountsAlive_;
    HTTPFunction http_;
};

}  // namespace kestrune
