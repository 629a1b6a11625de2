#include "Platform/SecretStore.h"

#include <libsecret/secret.h>

namespace kestrune {

namespace {

const SecretSchema* schema() {
    static const SecretSchema s = [] {
        SecretSchema made{};
        made.name = "dev.tulvar.Kestrune.Password";
        made.flags = SECRET_SCHEMA_NONE;
        made.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        made.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return made;
    }();
    return &s;
}

bool meansUnavailable(const GError* error) {
    // Failing to reach the bus at all is an I/O error; a bus without the service answers one of these.
    if (error->domain == G_IO_ERROR) return true;
    if (error->domain != G_DBUS_ERROR) return false;
    switch (error->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_DISCONNECTED:
    case G_DBUS_ERROR_FILE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
    case G_DBUS_ERROR_SPAWN_NO_MEMORY:
    case G_DBUS_ERROR_NO_MEMORY:
    case G_DBUS_ERROR_TIMEOUT:
    case G_DBUS_ERROR_TIMED_OUT:
        return true;
    default:
        return false;
    }
}

SecretStoreError takeError(GError* error) {
    SecretStoreError e;
    e.kind = meansUnavailable(error) ? SecretStoreError::Kind::unavailable : SecretStoreError::Kind::failed;
    e.detail = error->message ? error->message : "";
    g_error_free(error);
    return e;
}

}  // namespace

std::string SecretStoreError::message() const {
    switch (kind) {
    case Kind::unavailable:
        return "The keyring is not available (no secret service is running): " + detail;
    case Kind::failed:
        break;
    }
    return "The keyring refused the request: " + detail;
}

namespace SecretStore {

namespace {
std::string& collectionAlias() {
    static std::string alias;
    return alias;
}
}  // namespace

void useCollection(std::string alias) { collectionAlias() = std::move(alias); }

Result<void, SecretStoreError> store(std::string_view service, std::string_view account, std::string_view password) {
    const std::string s(service), a(account), p(password);
    const std::string label = s + " (" + a + ")";
    GError* error = nullptr;
    gboolean ok = secret_password_store_sync(schema(),
                                             collectionAlias().empty() ? SECRET_COLLECTION_DEFAULT
                                                                       : collectionAlias().c_str(), label.c_str(), p.c_str(), nullptr,
                                             &error, "service", s.c_str(), "account", a.c_str(), nullptr);
    if (error) return unexpected(takeError(error));
    if (!ok) return unexpected(SecretStoreError{SecretStoreError::Kind::failed, "the item was not stored"});
    return {};
}

Result<std::optional<std::string>, SecretStoreError> read(std::string_view service, std::string_view account) {
    const std::string s(service), a(account);
    GError* error = nullptr;
    gchar* found = secret_password_lookup_sync(schema(), nullptr, &error, "service", s.c_str(), "account", a.c_str(),
                                               nullptr);
    if (error) return unexpected(takeError(error));
    if (!found) return std::optional<std::string>();
    std::optional<std::string> value;
    if (g_utf8_validate(found, -1, nullptr)) value = std::string(found);
    secret_password_free(found);
    return value;
}

Result<void, SecretStoreError> remove(std::string_view service, std::string_view account) {
    const std::string s(service), a(account);
    GError* error = nullptr;
    secret_password_clear_sync(schema(), nullptr, &error, "service", s.c_str(), "account", a.c_str(), nullptr);
    if (error) return unexpected(takeError(error));
    return {};
}

}  // namespace SecretStore
}  // namespace kestrune
