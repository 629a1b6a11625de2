#include "Voice/KeychainStore.h"

#include <QThreadPool>
#include <QtConcurrent/QtConcurrent>

#include "Platform/SecretStore.h"
#include "Support/AppPaths.h"
#include "Support/Log.h"

namespace kestrune::KeychainStore {

namespace {
std::string& scratch() {
    static std::string name;
    return name;
}
}  // namespace

std::string service() { return scratch().empty() ? std::string(AppPaths::productionBundleIdentifier) : scratch(); }

void useScratchService(const std::string& name) {
    scratch() = name;
    SecretStore::useCollection(name.empty() ? "" : "session");
}

std::optional<std::string> get(const std::string& account) {
    auto found = SecretStore::read(service(), account);
    if (!found) return std::nullopt;
    return *found;
}

std::optional<std::string> set(const std::string& value, const std::string& account) {
    (void)SecretStore::remove(service(), account);
    if (value.empty()) return std::nullopt;
    auto stored = SecretStore::store(service(), account, value);
    if (stored) return std::nullopt;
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

QFuture<std::optional<std::string>> setLater(std::string value, std::string account) {
    return QtConcurrent::run(&keyCalls(), [value = std::move(value), account = std::move(account)] {
        return set(value, account);
    });
}

}  // namespace kestrune::KeychainStore
