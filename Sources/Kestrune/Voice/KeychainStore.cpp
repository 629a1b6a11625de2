#include "Voice/KeychainStore.h"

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

}  // namespace kestrune::KeychainStore
