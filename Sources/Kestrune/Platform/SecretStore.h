#pragma once
// Passwords kept in the desktop's keyring through the Secret Service (libsecret), each found by
// two attributes, "service" and "account". Items are readable only while their keyring is
// unlocked. There is no fallback: without a running secret service every call fails with
// `unavailable`, and nothing is ever written anywhere else. Values never appear in messages.
// Calls are synchronous (a local D-Bus round trip).
#include <optional>
#include <string>
#include <string_view>

#include "Support/Result.h"

namespace kestrune {

struct SecretStoreError {
    enum class Kind {
        unavailable,  // no session bus, or no secret service answers on it
        failed,       // the service answered with an error (locked and not unlocked, refused, ...)
    };
    Kind kind = Kind::failed;
    std::string detail;  // the service's own text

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

}  // namespace SecretStore
}  // namespace kestrune
