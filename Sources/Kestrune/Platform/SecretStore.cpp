#include "Platform/SecretStore.h"

#include <QThreadPool>
#include <QtConcurrent/QtConcurrent>
#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>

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
    // Failing to reach the bus at all is an I/O error (a call given up on is one too); a bus
    // without the service answers one of these.
    if (error->domain == G_IO_ERROR) return true;
    // The service runs but has no keyring (collection) to keep the item in.
    if (error->domain == SECRET_ERROR) return error->code == SECRET_ERROR_NO_SUCH_OBJECT;
    if (error->domain != G_DBUS_ERROR) return false;
    switch (error->code) {
    case G_DBUS_ERROR_NO_REPLY:
    case G_DBUS_ERROR_UNKNOWN_METHOD:
    case G_DBUS_ERROR_UNKNOWN_OBJECT:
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

// The service connection libsecret keeps holds a session with the keyring that opened it; a
// keyring started again since knows nothing of it. Calls share the connection; dropping it waits
// for them, and is skipped when one hangs (the fresh call then goes over the old connection).
std::shared_timed_mutex& connectionLock() {
    static std::shared_timed_mutex lock;
    return lock;
}

bool mayBeStale(const GError* error) {
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return false;
    if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED)) return false;
    return meansUnavailable(error) || error->domain == G_DBUS_ERROR || error->domain == SECRET_ERROR;
}

// Runs one libsecret call (`call(GError**)`); a failure a restarted keyring explains drops the
// cached connection and calls once more, so a keyring that came back is found again.
template <class Call>
auto reconnecting(GCancellable* cancel, GError** error, Call call) {
    std::optional<decltype(call(error))> value;
    {
        std::shared_lock shared(connectionLock());
        value = call(error);
    }
    if (!*error || g_cancellable_is_cancelled(cancel) || !mayBeStale(*error)) return *value;
    g_clear_error(error);
    {
        std::unique_lock exclusive(connectionLock(), std::defer_lock);
        if (exclusive.try_lock_for(std::chrono::seconds(2))) secret_service_disconnect();
    }
    std::shared_lock shared(connectionLock());
    return call(error);
}

}  // namespace

std::string SecretStoreError::message() const {
    switch (kind) {
    case Kind::unavailable:
        // A service that did not answer in time runs; its detail says so.
        if (detail.rfind("no answer within", 0) == 0) return "The keyring is not available: " + detail;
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

std::atomic<int64_t> limitMilliseconds{defaultTimeLimit.count()};
std::atomic<int64_t> promptMilliseconds{defaultPromptLimit.count()};

// Never destroyed: a call that ignores its cancellation must not hold the process's exit.
QThreadPool& pool() {
    static auto* p = [] {
        auto* made = new QThreadPool;
        made->setMaxThreadCount(4);
        return made;
    }();
    return *p;
}

struct Cancellable {
    GCancellable* handle = g_cancellable_new();
    ~Cancellable() { g_object_unref(handle); }
};

// Runs `work` (given a cancellable) on the store's pool; past the time limit the call is
// cancelled and reported unavailable.
template <class T, class F>
Result<T, SecretStoreError> withinLimit(F work, std::chrono::milliseconds limit = std::chrono::milliseconds(limitMilliseconds.load())) {
    auto cancellable = std::make_shared<Cancellable>();
    auto promise = std::make_shared<std::promise<Result<T, SecretStoreError>>>();
    auto future = promise->get_future();
    pool().start([cancellable, promise, work = std::move(work)]() mutable {
        promise->set_value(work(cancellable->handle));
    });
    if (future.wait_for(limit) == std::future_status::ready) return future.get();
    g_cancellable_cancel(cancellable->handle);
    return unexpected(SecretStoreError{SecretStoreError::Kind::unavailable,
                                       "no answer within " + QString::number(limit.count() / 1000.0, 'g', 3).toStdString() +
                                           " s (the secret service hangs, or waits on a prompt)"});
}

// Where the futures' calls wait for the pool's answer: never the pool itself, which they wait on.
QThreadPool& waiters() {
    static auto* p = new QThreadPool;
    return *p;
}

template <class F>
auto later(F call) {
    return QtConcurrent::run(&waiters(), std::move(call));
}
}  // namespace

std::chrono::milliseconds timeLimit() { return std::chrono::milliseconds(limitMilliseconds.load()); }
void setTimeLimit(std::chrono::milliseconds limit) { limitMilliseconds.store(limit.count()); }
std::chrono::milliseconds promptLimit() { return std::chrono::milliseconds(promptMilliseconds.load()); }
void setPromptLimit(std::chrono::milliseconds limit) { promptMilliseconds.store(limit.count()); }

void useCollection(std::string alias) { collectionAlias() = std::move(alias); }

namespace {
Result<void, SecretStoreError> storeWithin(std::string_view service, std::string_view account, std::string_view password,
                                           std::chrono::milliseconds limit) {
    std::string s(service), a(account), p(password), collection = collectionAlias();
    return withinLimit<void>([s, a, p, collection](GCancellable* cancel) -> Result<void, SecretStoreError> {
        const std::string label = s + " (" + a + ")";
        GError* error = nullptr;
        gboolean ok = reconnecting(cancel, &error, [&](GError** e) {
            return secret_password_store_sync(schema(), collection.empty() ? SECRET_COLLECTION_DEFAULT : collection.c_str(),
                                              label.c_str(), p.c_str(), cancel, e, "service", s.c_str(), "account", a.c_str(),
                                              nullptr);
        });
        if (error) return unexpected(takeError(error));
        if (!ok) return unexpected(SecretStoreError{SecretStoreError::Kind::failed, "the item was not stored"});
        return {};
    }, limit);
}
}  // namespace

Result<void, SecretStoreError> store(std::string_view service, std::string_view account, std::string_view password) {
    return storeWithin(service, account, password, timeLimit());
}

Result<std::optional<std::string>, SecretStoreError> read(std::string_view service, std::string_view account) {
    using R = Result<std::optional<std::string>, SecretStoreError>;
    std::string s(service), a(account);
    return withinLimit<std::optional<std::string>>([s, a](GCancellable* cancel) -> R {
        GError* error = nullptr;
        gchar* found = reconnecting(cancel, &error, [&](GError** e) {
            return secret_password_lookup_sync(schema(), cancel, e, "service", s.c_str(), "account", a.c_str(), nullptr);
        });
        if (error) return unexpected(takeError(error));
        if (!found) return std::optional<std::string>();
        std::optional<std::string> value;
        if (g_utf8_validate(found, -1, nullptr)) value = std::string(found);
        secret_password_free(found);
        return value;
    });
}

Result<void, SecretStoreError> remove(std::string_view service, std::string_view account) {
    std::string s(service), a(account);
    return withinLimit<void>([s, a](GCancellable* cancel) -> Result<void, SecretStoreError> {
        GError* error = nullptr;
        reconnecting(cancel, &error, [&](GError** e) {
            return secret_password_clear_sync(schema(), cancel, e, "service", s.c_str(), "account", a.c_str(), nullptr);
        });
        if (error) return unexpected(takeError(error));
        return {};
    });
}

QFuture<Result<void, SecretStoreError>> storeLater(std::string service, std::string account, std::string password) {
    return later([=] { return store(service, account, password); });
}

QFuture<Result<void, SecretStoreError>> storeAskedLater(std::string service, std::string account, std::string password) {
    return later([=] { return storeWithin(service, account, password, promptLimit()); });
}

QFuture<Result<std::optional<std::string>, SecretStoreError>> readLater(std::string service, std::string account) {
    return later([=] { return read(service, account); });
}

QFuture<Result<void, SecretStoreError>> removeLater(std::string service, std::string account) {
    return later([=] { return remove(service, account); });
}

}  // namespace SecretStore
}  // namespace kestrune
