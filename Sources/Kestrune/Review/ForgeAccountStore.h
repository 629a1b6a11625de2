#pragma once
// The user's forge accounts: the list lives in user defaults, each token only in the keyring
// (service = the store's service, account = the account's id). Tokens are read on every lookup,
// never cached, never logged. Used on the GUI thread; the keyring calls that may take up to the
// secret store's time limit are awaited there (the ...Later forms), the blocking forms are for
// other threads.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QObject>
#include <qcoro/qcorotask.h>

#include "Git/ForgeAccount.h"
#include "Platform/SecretStore.h"

namespace kestrune {

class UserDefaults;

class ForgeAccountStore : public QObject {
    Q_OBJECT
public:
    static constexpr const char* defaultsKey = "Kestrune.forgeAccounts";
    // The keyring service of the application's own store.
    static constexpr const char* standardService = "dev.tulvar.Kestrune.forge";

    // Over the given defaults, which must outlive the store; nullptr: the standard defaults,
    // looked up on each use.
    ForgeAccountStore(UserDefaults* defaults, std::string service, QObject* parent = nullptr);

    const std::vector<ForgeAccount>& accounts() const { return accounts_; }
    UserDefaults& defaults() const;
    const std::string& service() const { return service_; }

    // Adds the account or replaces the one with the same id in place, storing the token first.
    // The account is kept even when the keyring refuses the token; that failure is returned.
    std::optional<SecretStoreError> addOrUpdate(std::string_view host, ForgeKind kind, std::string label,
                                                std::string_view token);
    std::optional<std::string> token(std::string_view host, ForgeKind kind) const;
    // The first account on the host, whatever its kind.
    std::optional<ForgeAccount> account(std::string_view forHost) const;
    // Removes the account's token and every account with the id.
    void remove(const std::string& id);
    // The same, with the keyring's part off the GUI thread. The list changes when the keyring has
    // answered, as the blocking forms do; a store gone meanwhile changes nothing.
    QCoro::Task<std::optional<SecretStoreError>> addOrUpdateLater(std::string host, ForgeKind kind, std::string label,
                                                                  std::string token);
    QCoro::Task<std::optional<std::string>> tokenLater(std::string host, ForgeKind kind) const;
    QCoro::Task<> removeLater(std::string id);
    // The list alone, for callers that store or remove the token off the GUI thread themselves.
    ForgeAccount putAccount(std::string_view host, ForgeKind kind, std::string label);
    void forgetAccount(const std::string& id);

Q_SIGNALS:
    void accountsChanged();

private:
    void loadAccounts();
    void saveAccounts();
    void publish(std::vector<ForgeAccount> accounts);

    UserDefaults* defaults_;
    std::string service_;
    std::vector<ForgeAccount> accounts_;
};

}  // namespace kestrune
