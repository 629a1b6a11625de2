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

#include "Platform/GioTypes.h"
#include "Support/SharedLibrary.h"

namespace kestrune {

namespace {

// libsecret, with the GIO and GObject it brings, is opened by the first keyring call, not linked:
// linked, its eight libraries were loaded by every start before the window's first frame. Only
// GLib, which Qt has loaded already, is linked.
struct Secret {
    SharedLibrary library{"libsecret-1.so.0"};
    decltype(::secret_password_storev_sync)* storev = library.function<decltype(::secret_password_storev_sync)>("secret_password_storev_sync");
    decltype(::secret_password_lookupv_sync)* lookupv = library.function<decltype(::secret_password_lookupv_sync)>("secret_password_lookupv_sync");
    decltype(::secret_password_clearv_sync)* clearv = library.function<decltype(::secret_password_clearv_sync)>("secret_password_clearv_sync");
    decltype(::secret_password_free)* passwordFree = library.function<decltype(::secret_password_free)>("secret_password_free");
    decltype(::secret_service_disconnect)* disconnect = library.function<decltype(::secret_service_disconnect)>("secret_service_disconnect");
    decltype(::secret_error_get_quark)* secretError = library.function<decltype(::secret_error_get_quark)>("secret_error_get_quark");
    decltype(::g_io_error_quark)* ioError = library.function<decltype(::g_io_error_quark)>("g_io_error_quark");
    decltype(::g_dbus_error_quark)* dbusError = library.function<decltype(::g_dbus_error_quark)>("g_dbus_error_quark");
    decltype(::g_cancellable_new)* cancellableNew = library.function<decltype(::g_cancellable_new)>("g_cancellable_new");
    decltype(::g_cancellable_cancel)* cancel = library.function<decltype(::g_cancellable_cancel)>("g_cancellable_cancel");
    decltype(::g_cancellable_is_cancelled)* isCancelled = library.function<decltype(::g_cancellable_is_cancelled)>("g_cancellable_is_cancelled");
    decltype(::g_object_unref)* unref = library.function<decltype(::g_object_unref)>("g_object_unref");
    // Why the keyring cannot be used at all (no library, or one without these functions).
    std::string missing = storev && lookupv && clearv && passwordFree && disconnect && secretError && ioError && dbusError &&
                                  cancellableNew && cancel && isCancelled && unref
                              ? std::string()
                              : "libsecret cannot be used: " + library.error();
};

Secret& secret() {
    static Secret* api = new Secret;  // never closed: a cancelled call may still be running at exit
    return *api;
}

// The two attributes every item is found by, as libsecret's v-calls take them.
struct Attributes {
    GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
    Attributes(const std::string& service, const std::string& account) {
        g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
        g_hash_table_insert(table, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
    }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
    ~Attributes() { g_hash_table_unref(table); }
};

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
    if (error->domain == secret().ioError()) return true;
    // The service runs but has no keyring (collection) to keep the item in.
    if (error->domain == secret().secretError()) return error->code == SECRET_ERROR_NO_SUCH_OBJECT;
    if (error->domain != secret().dbusError()) return false;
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

// Which part of the way to a keyring was not there.
SecretStoreError::Missing missingPart(const GError* error) {
    using M = SecretStoreError::Missing;
    if (error->domain == secret().secretError()) return error->code == SECRET_ERROR_NO_SUCH_OBJECT ? M::keyring : M::unknown;
    // No bus address, none to start, or nothing listening at it.
    if (error->domain == secret().ioError())
        return error->code == G_IO_ERROR_TIMED_OUT || error->code == G_IO_ERROR_CANCELLED ? M::unknown : M::sessionBus;
    if (error->domain != secret().dbusError()) return M::unknown;
    switch (error->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_UNKNOWN_METHOD:
    case G_DBUS_ERROR_UNKNOWN_OBJECT:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
        return M::secretService;
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_DISCONNECTED:
    case G_DBUS_ERROR_FILE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
        return M::sessionBus;
    default:
        return M::unknown;
    }
}

SecretStoreError takeError(GError* error) {
    SecretStoreError e;
    e.kind = meansUnavailable(error) ? SecretStoreError::Kind::unavailable : SecretStoreError::Kind::failed;
    e.detail = error->message ? error->message : "";
    if (e.kind == SecretStoreError::Kind::unavailable) e.missing = missingPart(error);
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
    if (g_error_matches(error, secret().ioError(), G_IO_ERROR_CANCELLED)) return false;
    if (g_error_matches(error, secret().secretError(), SECRET_ERROR_IS_LOCKED)) return false;
    return meansUnavailable(error) || error->domain == secret().dbusError() || error->domain == secret().secretError();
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
    if (!*error || secret().isCancelled(cancel) || !mayBeStale(*error)) return *value;
    g_clear_error(error);
    {
        std::unique_lock exclusive(connectionLock(), std::defer_lock);
        if (exclusive.try_lock_for(std::chrono::seconds(2))) secret().disconnect();
    }
    std::shared_lock shared(connectionLock());
    return call(error);
}

}  // namespace

std::string SecretStoreError::message() const {
    switch (kind) {
    case Kind::unavailable:
        switch (missing) {
        case Missing::sessionBus:
            return "The keyring is not available: this session has no D-Bus session bus, so no secret service can be "
                   "reached. Start Kestrune from a desktop session, or under dbus-run-session with a keyring running.";
        case Missing::secretService:
            return "The keyring is not available: no secret service (such as GNOME Keyring or KWallet) runs on this "
                   "session's bus. Start one, or log in to a desktop session that has one.";
        case Missing::keyring:
            return "The keyring is not available: the secret service has no keyring to keep this in. Create a default "
                   "keyring (for example with Passwords and Keys) and try again.";
        case Missing::unknown:
            break;
        }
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
    GCancellable* handle = secret().missing.empty() ? secret().cancellableNew() : nullptr;
    ~Cancellable() {
        if (handle) secret().unref(handle);
    }
};

// The pool's threads make their first calls at once: the types those calls set up are set up
// here first, on the calling thread, so no two first uses meet inside GLib's type locks.
void prepareTypes() {
    static std::once_flag once;
    std::call_once(once, [] {
        platform::prepareGioTypes();
        auto& library = secret().library;
        auto* classRef = library.function<decltype(::g_type_class_ref)>("g_type_class_ref");
        auto* classUnref = library.function<decltype(::g_type_class_unref)>("g_type_class_unref");
        if (!classRef || !classUnref) return;
        for (const char* name : {"secret_service_get_type", "secret_collection_get_type", "secret_item_get_type",
                                 "secret_prompt_get_type"})
            if (auto* type = library.function<GType()>(name)) classUnref(classRef(type()));
    });
}

// Runs `work` (given a cancellable) on the store's pool; past the time limit the call is
// cancelled and reported unavailable.
template <class T, class F>
Result<T, SecretStoreError> withinLimit(F work, std::chrono::milliseconds limit = std::chrono::milliseconds(limitMilliseconds.load())) {
    if (!secret().missing.empty())
        return unexpected(SecretStoreError{SecretStoreError::Kind::unavailable, secret().missing});
    prepareTypes();
    auto cancellable = std::make_shared<Cancellable>();
    auto promise = std::make_shared<std::promise<Result<T, SecretStoreError>>>();
    auto future = promise->get_future();
    pool().start([cancellable, promise, work = std::move(work)]() mutable {
        promise->set_value(work(cancellable->handle));
    });
    if (future.wait_for(limit) == std::future_status::ready) return future.get();
    if (cancellable->handle) secret().cancel(cancellable->handle);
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
            Attributes attributes(s, a);
            return secret().storev(schema(), attributes.table, collection.empty() ? SECRET_COLLECTION_DEFAULT : collection.c_str(),
                                   label.c_str(), p.c_str(), cancel, e);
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
            Attributes attributes(s, a);
            return secret().lookupv(schema(), attributes.table, cancel, e);
        });
        if (error) return unexpected(takeError(error));
        if (!found) return std::optional<std::string>();
        std::optional<std::string> value;
        if (g_utf8_validate(found, -1, nullptr)) value = std::string(found);
        secret().passwordFree(found);
        return value;
    });
}

Result<void, SecretStoreError> remove(std::string_view service, std::string_view account) {
    std::string s(service), a(account);
    return withinLimit<void>([s, a](GCancellable* cancel) -> Result<void, SecretStoreError> {
        GError* error = nullptr;
        reconnecting(cancel, &error, [&](GError** e) {
            Attributes attributes(s, a);
            return secret().clearv(schema(), attributes.table, cancel, e);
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
