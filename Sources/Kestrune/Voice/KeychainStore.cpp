/*
 * Reads and writes API keys in the secret store and keeps an in-memory copy of those seen, so
 * known() can answer without asking the store. get() and set() update the copy through remember(),
 * which announces real changes; the Later variants run them on a separate thread pool.
 */
#include "Voice/KeychainStore.h"

#include <QThreadPool>
#include <map>
#include <mutex>
#include <QtConcurrent/QtConcurrent>

#include "Platform/SecretStore.h"
#include "Support/AppPaths.h"
#include "Support/Log.h"

namespace kestrune {

// Never destroyed, so a worker still running at exit can use it.
KeychainKeys& KeychainKeys::shared() {
    static auto* keys = new KeychainKeys;
    return *keys;
}

}  // namespace kestrune

namespace kestrune::KeychainStore {

namespace {
// Empty means the production service.
std::string& scratch() {
    static std::string name;
    return name;
}

std::mutex knownLock;
std::map<std::string, std::string>& knownKeys() {
    static std::map<std::string, std::string> keys;
    return keys;
}
}  // namespace

// None means no key is remembered, which is also the answer before the first get().
std::optional<std::string> known(const std::string& account) {
    std::lock_guard guard(knownLock);
    auto it = knownKeys().find(account);
    if (it == knownKeys().end()) return std::nullopt;
    return it->second;
}

// An empty value counts as no key. Storing the same key again, or removing one that is not there,
// returns early and emits nothing.
void remember(const std::string& account, const std::optional<std::string>& value) {
    {
        std::lock_guard guard(knownLock);
        auto it = knownKeys().find(account);
        const bool same = value && !value->empty() ? it != knownKeys().end() && it->second == *value
                                                   : it == knownKeys().end();
        if (same) return;
        if (value && !value->empty())
            knownKeys()[account] = *value;
        else
            knownKeys().erase(account);
    }
    // Queued, so changed() is emitted from the event loop of the thread that KeychainKeys lives
    // in, not from the calling worker.
    QMetaObject::invokeMethod(&KeychainKeys::shared(), [] { Q_EMIT KeychainKeys::shared().changed(); }, Qt::QueuedConnection);
}

std::string service() { return scratch().empty() ? std::string(AppPaths::productionBundleIdentifier) : scratch(); }

void useScratchService(const std::string& name) {
    scratch() = name;
    {
        std::lock_guard guard(knownLock);
        knownKeys().clear();  // another service's keys
    }
    SecretStore::useCollection(name.empty() ? "" : "session");
}

// A failed read leaves the remembered key as it was; a successful read that finds nothing erases
// it.
std::optional<std::string> get(const std::string& account) {
    auto found = SecretStore::read(service(), account);
    if (!found) return std::nullopt;
    remember(account, *found);
    return *found;
}

// Returns none on success, otherwise a message for the user. An empty value means removal.
std::optional<std::string> set(const std::string& value, const std::string& account) {
    // For a non-empty value a failed removal is not reported; the store call below decides the
    // result.
    auto removed = SecretStore::remove(service(), account);
    if (removed) remember(account, std::nullopt);
    if (value.empty()) {
        if (removed) return std::nullopt;
        std::string message = "The API key was not removed: " + removed.error().message();
        // The log gets the error and the account, not the key.
        log::error("KeychainStore", message + " (" + account + ")");
        return message;
    }
    auto stored = SecretStore::store(service(), account, value);
    if (stored) {
        remember(account, value);
        return std::nullopt;
    }
    std::string message = "The API key was not saved: " + stored.error().message();
    log::error("KeychainStore", message + " (" + account + ")");
    return message;
}

namespace {
// Never the secret store's own pools: their calls wait on those.
QThreadPool& keyCalls() {
    static auto* pool = new QThreadPool;
    return *pool;
}
}  // namespace

QFuture<std::optional<std::string>> getLater(std::string account) {
    return QtConcurrent::run(&keyCalls(), [account = std::move(account)] { return get(account); });
}

// The futures are dropped because the effect wanted is get() calling remember(), which fills
// known() and emits changed().
void readLater(const std::vector<std::string>& accounts) {
    for (const auto& account : accounts) (void)getLater(account);
}

QFuture<std::optional<std::string>> setLater(std::string value, std::string account) {
    // The lambda owns both strings, so they outlive the caller until a pool thread runs it.
    return QtConcurrent::run(&keyCalls(), [value = std::move(value), account = std::move(account)] {
        return set(value, account);
    });
}

}  // namespace kestrune::KeychainStore
