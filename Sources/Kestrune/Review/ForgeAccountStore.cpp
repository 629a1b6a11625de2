/*
 * Keeps the account list in user defaults and moves tokens to and from the keyring under each
 * account's id. Adding or removing touches the keyring first and then the list, and the list step
 * runs whatever the keyring answered, with failures logged. Token lookups compute the id from kind
 * and host and do not consult the list. The coroutine forms follow the same order but suspend
 * during the keyring call, so those that change the list first check that the store still exists.
 */
#include "Review/ForgeAccountStore.h"

#include <QPointer>
#include <qcoro/qcorofuture.h>
#include <nlohmann/json.hpp>

#include "Support/Log.h"
#include "Support/Unicode.h"
#include "Support/UserDefaults.h"

namespace kestrune {

ForgeAccountStore::ForgeAccountStore(UserDefaults* defaults, std::string service, QObject* parent)
    : QObject(parent), defaults_(defaults), service_(std::move(service)) {
    loadAccounts();
}

UserDefaults& ForgeAccountStore::defaults() const { return defaults_ ? *defaults_ : UserDefaults::standard(); }

void ForgeAccountStore::publish(std::vector<ForgeAccount> accounts) {
    accounts_ = std::move(accounts);
    Q_EMIT accountsChanged();
}

void ForgeAccountStore::loadAccounts() {
    std::vector<ForgeAccount> loaded;
    if (auto data = defaults().data(defaultsKey)) {
        // Data that does not decode gives an empty list, as does an absent entry; the stored data
        // stays until the next save.
        if (auto decoded = decodeJSON<std::vector<ForgeAccount>>(std::string_view(*data))) loaded = std::move(*decoded);
    }
    publish(std::move(loaded));
}

void ForgeAccountStore::saveAccounts() { defaults().setData(defaultsKey, encodeJSON(toJSON(accounts_))); }

std::optional<SecretStoreError> ForgeAccountStore::addOrUpdate(std::string_view host, ForgeKind kind, std::string label,
                                                               std::string_view token) {
    ForgeAccount account = ForgeAccount::make(host, kind, std::move(label));
    std::optional<SecretStoreError> problem;
    if (auto stored = SecretStore::store(service_, account.id, token); !stored) {
        problem = stored.error();
        log::error("ForgeAccountStore",
                   "storing the token of " + service_ + "/" + account.id + " failed: " + problem->message());
    }
    putAccount(host, kind, account.label);
    return problem;
}

ForgeAccount ForgeAccountStore::putAccount(std::string_view host, ForgeKind kind, std::string label) {
    ForgeAccount account = ForgeAccount::make(host, kind, std::move(label));
    auto list = accounts_;
    bool replaced = false;
    for (auto& existing : list)
        if (existing.id == account.id) {
            // Overwriting in place keeps the order: updating B in A, B, C leaves B second, where
            // removing and appending would move it last. Order matters to account(), which takes
            // the first match on a host.
            existing = account;
            replaced = true;
            break;
        }
    if (!replaced) list.push_back(account);
    publish(std::move(list));
    saveAccounts();
    return account;
}

void ForgeAccountStore::forgetAccount(const std::string& id) {
    std::vector<ForgeAccount> list;
    // id is read only before publish replaces the list, so it may refer to an entry of accounts_.
    for (const auto& a : accounts_)
        if (a.id != id) list.push_back(a);
    publish(std::move(list));
    saveAccounts();
}

std::optional<std::string> ForgeAccountStore::token(std::string_view host, ForgeKind kind) const {
    const std::string id = ForgeAccount::makeID(kind, host);
    auto found = SecretStore::read(service_, id);
    if (!found) {
        log::error("ForgeAccountStore", "reading the token of " + service_ + "/" + id + " failed: " +
                                            found.error().message());
        // The caller gets the same answer as for an account without a token; only the log tells
        // them apart.
        return std::nullopt;
    }
    return *found;
}

std::optional<ForgeAccount> ForgeAccountStore::account(std::string_view forHost) const {
    // Both sides are lowercased, so Git.Example.org finds an account stored as git.example.org.
    const std::string wanted = unicode::lowercased(forHost);
    for (const auto& a : accounts_)
        if (unicode::lowercased(a.host) == wanted) return a;
    return std::nullopt;
}

void ForgeAccountStore::remove(const std::string& id) {
    if (auto removed = SecretStore::remove(service_, id); !removed)
        log::error("ForgeAccountStore",
                   "removing the token of " + service_ + "/" + id + " failed: " + removed.error().message());
    forgetAccount(id);
}

QCoro::Task<std::optional<SecretStoreError>> ForgeAccountStore::addOrUpdateLater(std::string host, ForgeKind kind,
                                                                                 std::string label, std::string token) {
    // The store may be destroyed while the keyring call is pending. After the co_await only self,
    // the parameters and locals are used, and the log text leaves out service_, which belongs to
    // the store.
    QPointer<ForgeAccountStore> self(this);
    ForgeAccount account = ForgeAccount::make(host, kind, std::move(label));
    auto storing = SecretStore::storeLater(service_, account.id, std::move(token));
    auto stored = co_await storing;
    std::optional<SecretStoreError> problem;
    if (!stored) {
        problem = stored.error();
        log::error("ForgeAccountStore", "storing the token of " + account.id + " failed: " + problem->message());
    }
    if (self) self->putAccount(host, kind, account.label);
    co_return problem;
}

QCoro::Task<std::optional<std::string>> ForgeAccountStore::tokenLater(std::string host, ForgeKind kind) const {
    const std::string id = ForgeAccount::makeID(kind, host);
    // service_ is read before suspending; what follows uses locals only, so no guard pointer is
    // needed.
    auto reading = SecretStore::readLater(service_, id);
    auto found = co_await reading;
    if (!found) {
        log::error("ForgeAccountStore", "reading the token of " + id + " failed: " + found.error().message());
        co_return std::nullopt;
    }
    co_return *found;
}

// The id is taken by value, so the coroutine holds its own copy across the wait, whatever happens
// to the entry it came from.
QCoro::Task<> ForgeAccountStore::removeLater(std::string id) {
    QPointer<ForgeAccountStore> self(this);
    auto removing = SecretStore::removeLater(service_, id);
    auto removed = co_await removing;
    if (!removed) log::error("ForgeAccountStore", "removing the token of " + id + " failed: " + removed.error().message());
    if (self) self->forgetAccount(id);
}

}  // namespace kestrune
