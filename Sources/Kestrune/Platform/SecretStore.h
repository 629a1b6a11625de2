#pragma once
// Passwords kept in the desktop's keyring through the Secret Service (libsecret), each found by
// two attributes, "service" and "account". Items are readable only while their keyring is
// unlocked. There is no fallback: without a running secret service every call fails with
// `unavailable`, and nothing is ever written anywhere else. Values never appear in messages.
// Each call runs on a thread of the store's own and gives up after timeLimit() (a service that
// never answers, a prompt nobody sees): it then fails with `unavailable`. The blocking calls are
// for threads other than the GUI thread; the GUI thread uses the ones returning a future.
#include <QFuture>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "Support/Result.h"

namespace kestrune {

struct SecretStoreError {
    enum class Kind {
        unavailable,  // no session bus, no secret service, no keyring to store into, or no answer in time
        failed,       // the service answered with an error (locked and not unlocked, refused, ...)
    };
    // What was not there, for an unavailable keyring; told in words of its own, not GLib's.
    enum class Missing { unknown, sessionBus, secretService, keyring };
    Kind kind = Kind::failed;
    std::string detail;  // the service's own text
    Missing missing = Missing::unknown;

    std::string message() const;
    bool operator==(const SecretStoreError&) const = default;
};

namespace SecretStore {

// Stores or replaces the password of service + account in the default keyring.
Result<void, SecretStoreError> store(std::string_view service, std::string_view account, std::string_view password);
// The stored password; none when there is no such item or its bytes are not UTF-8 text.
Result<std::optional<std::string>, SecretStoreError> read(std::string_view service, std::string_view account);
// Removes the item; removing an item that does not exist succeeds.
Result<void, SecretStoreError> remove(std::string_view service, std::string_view account);
// Where store() puts new items: a collection alias ("default", or "session" for items that
// must not outlive the login, as self-tests use). Empty restores the default keyring.
void useCollection(std::string alias);

inline constexpr std::chrono::milliseconds defaultTimeLimit{20000};
std::chrono::milliseconds timeLimit();
void setTimeLimit(std::chrono::milliseconds limit);
// A store the user asked for (a token typed and saved) may wait on the keyring's own unlock
// prompt, which takes as long as the user does: it gives up only after promptLimit().
inline constexpr std::chrono::milliseconds defaultPromptLimit{300000};
std::chrono::milliseconds promptLimit();
void setPromptLimit(std::chrono::milliseconds limit);

// The same calls, finished on a thread of the store's own; the GUI thread awaits these.
QFuture<Result<void, SecretStoreError>> storeLater(std::string service, std::string account, std::string password);
// As storeLater, for a store the user asked for: within promptLimit().
QFuture<Result<void, SecretStoreError>> storeAskedLater(std::string service, std::string account, std::string password);
QFuture<Result<std::optional<std::string>, SecretStoreError>> readLater(std::string service, std::string account);
QFuture<Result<void, SecretStoreError>> removeLater(std::string service, std::string account);

}  // namespace SecretStore
}  // namespace kestrune
