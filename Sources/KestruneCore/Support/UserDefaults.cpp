/*
 * Keeps one domain of settings as a JSON object in a file and answers typed reads from layers:
 * queued changes first, then the file's content or the copy held after a failed save, then
 * registered defaults. A change is queued for a writer thread when deferral is on; otherwise the
 * calling thread rewrites the file itself. Both ways re-read the file under a cross-process lock
 * and merge into it, unless a failed save is still held in memory. mutex_ guards the in-memory
 * state and is taken after the file lock. Observers and the save-failure hook run with neither
 * lock held.
 */
#include "Support/UserDefaults.h"

#include "Support/AppPaths.h"

#include <condition_variable>
#include <cstdlib>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include "Support/AtomicFile.h"
#include "Support/Base64.h"
#include "Support/Log.h"
#include "Support/Paths.h"
#include "Support/Scheduler.h"

namespace kestrune {

namespace fs = std::filesystem;

namespace {

// A function-local static is built on first use, so code that runs during static initialization
// can call this too.
std::mutex& standardLock() {
    static std::mutex m;
    return m;
}
std::shared_ptr<UserDefaults>& standardOverride() {
    static std::shared_ptr<UserDefaults> d;
    return d;
}

// An advisory lock on a sibling file, held for one read-modify-write across processes.
class FileLock {
public:
    // The lock lives on a file of its own, so replacing the settings file does not disturb it.
    // Each FileLock opens its own description, so two of them exclude each other even within one
    // process; taking a second one for the same file on the same thread would block forever.
    explicit FileLock(const fs::path& file) {
        // Settings are the user's own: the folder is theirs alone (an older 0755 one is tightened).
        files::makePrivateFolder(file.parent_path());
        fd_ = ::open((file.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    }
    ~FileLock() {
        if (fd_ >= 0) {
            ::flock(fd_, LOCK_UN);
            ::close(fd_);
        }
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_ = -1;
};

// The pointer leads into the object and holds only until that object changes, so callers copy the
// value while they still hold mutex_.
const Json* lookup(const Json& object, std::string_view key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

}  // namespace

UserDefaults& UserDefaults::standard() {
    std::lock_guard guard(standardLock());
    if (standardOverride()) return *standardOverride();
    static UserDefaults defaults{std::string(kStandardDomain)};
    return defaults;
}

void UserDefaults::overrideStandard(std::shared_ptr<UserDefaults> defaults) {
    std::lock_guard guard(standardLock());
    standardOverride() = std::move(defaults);
}

// A build with a root of its own keeps its preferences there too, apart from every other instance's.
UserDefaults::UserDefaults(std::string domain)
    : file_((AppPaths::hasOwnRoot() ? AppPaths::instanceRoot() / "defaults" : paths::configHome() / "Kestrune") /
            (domain + ".json")) {}

// The unnamed bool only keeps this overload apart from the one that takes a domain name.
UserDefaults::UserDefaults(fs::path file, bool) : file_(std::move(file)) {}

std::shared_ptr<UserDefaults> UserDefaults::throwaway() {
    std::string tmpl = (paths::temporaryDirectory() / "kestrune-defaults-XXXXXX").string();
    files::createDirectories(paths::temporaryDirectory());
    // mkdtemp replaces the X's inside tmpl itself, so tmpl names the new folder afterwards. If it
    // fails, the process id makes the name.
    if (!::mkdtemp(tmpl.data())) tmpl = (paths::temporaryDirectory() / ("kestrune-defaults-" + std::to_string(::getpid()))).string();
    auto d = std::make_shared<UserDefaults>(fs::path(tmpl) / "defaults.json", true);
    d->removeFolderOnDestroy_ = true;
    return d;
}

// What the domain shares with its writer thread. The fields other than the thread are used under
// the domain's mutex_, which both condition variables wait on.
struct UserDefaults::Writer {
    Scheduler* turns = nullptr;
    std::optional<Scheduler::TaskID> posted;  // the hand-off of this turn's changes
    std::condition_variable wake;             // the writer has changes to write, or must stop
    std::condition_variable done;             // changes were written
    bool stop = false;
    std::thread thread;  // last: starts once everything above exists
};

UserDefaults::~UserDefaults() {
    // Writes out what is queued and joins the thread, which uses this object's members. It has to
    // come before the folder is removed, or the writer could still be working in it.
    deferWrites(nullptr);
    if (removeFolderOnDestroy_) {
        std::error_code ec;
        fs::remove_all(file_.parent_path(), ec);
    }
}

// The caller holds mutex_. The reference is good only until the next load or recorded write, so
// callers that let go of the lock copy first.
const Json& UserDefaults::load() const {
    // After a failed save the file is behind memory, and reading it would drop the changes held
    // here.
    if (unsaved_) return *unsaved_;
    std::error_code ec;
    auto stamp = fs::last_write_time(file_, ec);
    // A file whose time cannot be read, such as one not yet created, counts as an empty domain
    // that may be written.
    if (ec) {
        cache_ = Json::object();
        cacheStamp_.reset();
        writeRefused_ = false;
        readProblem_.reset();
        return cache_;
    }
    auto size = fs::file_size(file_, ec);
    // Time and size must both match. The size catches a rewrite that falls within the same clock
    // tick but changes the length.
    if (cacheStamp_ && *cacheStamp_ == stamp && cacheSize_ == size) return cache_;
    // A file that does not read as a domain starts from defaults, but only once its bytes are
    // kept aside: the next write must never be the only copy of what the user had.
    Json parsed = Json::object();
    writeRefused_ = false;
    readProblem_.reset();
    auto text = files::readOrError(file_);
    if (!text) {
        // Makes both write paths leave the file alone, since its content is unknown.
        writeRefused_ = true;
        // The reason alone: the message names the file, which the caller names anyway.
        const std::string& message = text.error().message;
        const std::string prefix = "cannot read " + file_.string() + ": ";
        // "cannot read F: Permission denied" becomes "Permission denied" when F is this file; a
        // message with another beginning is kept whole.
        readProblem_ = message.rfind(prefix, 0) == 0 ? message.substr(prefix.size()) : message;
        log::error("UserDefaults", text.error().message + "; settings are not saved");
    } else if (!text->empty()) {
        // An empty file does not get here: it counts as an empty domain, with nothing to keep
        // aside.
        auto r = parseJSON(*text);
        if (r && r->is_object()) {
            parsed = std::move(*r);
        } else if (!keptStamp_ || keptStamp_->first != stamp || keptStamp_->second != size) {
            // Write paths force a fresh read each time, so the remembered stamp and size prevent
            // another copy of the same bad file. Without a copy, writing stays refused.
            if (keepUnreadable(*text)) keptStamp_ = {stamp, size};
            else writeRefused_ = true;
        }
    }
    cache_ = std::move(parsed);
    // Both values were taken before the read, so a file changed in between is likely to mismatch
    // on the next call and be read again. They are stored for a refused file too, which is then
    // not reopened on every lookup.
    cacheStamp_ = stamp;
    cacheSize_ = size;
    return cache_;
}

bool UserDefaults::keepUnreadable(const std::string& bytes) const {
    std::string base = file_.stem().string() + ".unreadable-" + dates::iso8601(dates::now());
    fs::path kept = file_.parent_path() / (base + ".json");
    std::error_code ec;
    // If the name is taken, -2, -3 and so on are added until one is free, so an earlier copy is
    // not overwritten.
    for (int n = 2; fs::exists(kept, ec); ++n) kept = file_.parent_path() / (base + "-" + std::to_string(n) + ".json");
    auto written = files::writeAtomically(kept, bytes, 0600);
    if (!written) {
        log::error("UserDefaults", "cannot keep the unreadable settings file " + file_.string() + ": " +
                                       written.error().message + "; settings are not saved");
        return false;
    }
    log::error("UserDefaults", "kept the unreadable settings file " + file_.string() + " in " + kept.string() +
                                   "; starting from defaults");
    keptFile_ = kept;
    return true;
}

std::optional<std::filesystem::path> UserDefaults::keptUnreadableFile() const {
    std::lock_guard lock(mutex_);
    (void)load();
    // Stays set after a later good read, as load does not clear it.
    return keptFile_;
}

std::optional<std::string> UserDefaults::unreadableFileProblem() const {
    // Loading first brings the answer up to date with the file; a read that succeeds clears the
    // problem.
    std::lock_guard lock(mutex_);
    (void)load();
    return readProblem_;
}

// Has three outcomes: a pointer for a queued value, null with removed set for a queued removal,
// and null with removed clear when nothing is queued. The caller holds mutex_.
const Json* UserDefaults::pendingValue(std::string_view key, bool& removed) const {
    removed = false;
    auto it = pending_.find(key);
    if (it == pending_.end()) return nullptr;
    removed = !it->second.value;
    return it->second.value ? &*it->second.value : nullptr;
}

std::optional<Json> UserDefaults::object(std::string_view key) const {
    std::lock_guard guard(mutex_);
    bool removed = false;
    if (const Json* v = pendingValue(key, removed)) return *v;
    // A queued removal hides the value in the file, but the registered default still answers.
    if (!removed) {
        if (const Json* v = lookup(load(), key)) return *v;
    }
    if (const Json* v = lookup(registered_, key)) return *v;
    return std::nullopt;
}

bool UserDefaults::has(std::string_view key) const {
    std::lock_guard guard(mutex_);
    bool removed = false;
    if (pendingValue(key, removed)) return true;
    // Registered defaults do not count here, so object may return a value for a key that has says
    // is absent.
    return !removed && lookup(load(), key) != nullptr;
}

std::vector<std::string> UserDefaults::keys() const {
    std::lock_guard guard(mutex_);
    std::vector<std::string> out;
    // A copy, because the queued changes are laid over it and the cache must stay as the file has
    // it.
    Json all = load();
    for (const auto& [k, p] : pending_) {
        if (p.value) all[k] = *p.value;
        else all.erase(k);
    }
    for (auto& [k, v] : all.items()) out.push_back(k);
    return out;
}

// Starts, replaces or stops the writer thread; null goes back to writing on the calling thread. It
// joins the old thread, so it must not be called from that thread, for example by the save-failure
// hook.
void UserDefaults::deferWrites(Scheduler* turns) {
    std::unique_lock guard(mutex_);
    if (writer_ && writer_->turns == turns) return;
    if (writer_) {
        // What is pending is written before the writer goes.
        if (writer_->posted) writer_->turns->cancel(*writer_->posted);
        writer_->posted.reset();
        // Stands in for the cancelled hand-off, so the writer takes all queued changes before it
        // stops.
        requested_ = generation_;
        writer_->stop = true;
        writer_->wake.notify_all();
        auto writer = std::move(writer_);
        // The thread needs mutex_ to finish, so joining with it held would deadlock. writer_ is
        // already empty by then, and a change made meanwhile goes the direct way.
        guard.unlock();
        writer->thread.join();
        guard.lock();
    }
    if (!turns) return;
    writer_ = std::make_unique<Writer>();
    writer_->turns = turns;
    writer_->thread = std::thread([this, writer = writer_.get()] { writerLoop(*writer); });
}

void UserDefaults::flush() {
    std::unique_lock guard(mutex_);
    if (!writer_) return;
    // Fixing the target keeps later changes from prolonging the wait. With generation_ 7 and
    // written_ 5, this asks for 7 and returns once written_ reaches 7, even if the save failed and
    // the changes are only held in memory.
    const uint64_t target = generation_;
    if (written_ >= target) return;
    requested_ = std::max(requested_, target);
    writer_->wake.notify_all();
    writer_->done.wait(guard, [&] { return written_ >= target; });
}

// Returns false, with nothing changed, when there is no writer; the caller then has to write
// directly.
bool UserDefaults::defer(std::string_view key, std::optional<Json> value) {
    std::vector<Observer> toNotify;
    {
        std::lock_guard guard(mutex_);
        if (!writer_) return false;
        // A second change to the same key replaces the first, so a batch carries only the latest
        // value.
        auto& entry = pending_[std::string(key)];
        entry.value = std::move(value);
        entry.generation = ++generation_;
        // posted stays set until handOff runs, so the changes made before then share one hand-off.
        if (!writer_->posted) writer_->posted = writer_->turns->post([this] { handOff(); });
        // Copied so that observers run without mutex_ and can read or change settings themselves.
        // They may run before the file is written, but reads already find the new value in the
        // queue.
        for (auto& [token, o] : observers_) toNotify.push_back(o);
    }
    std::string k(key);
    for (auto& o : toNotify) o(k);
    return true;
}

void UserDefaults::handOff() {
    std::lock_guard guard(mutex_);
    // The writer may have been stopped since this was posted.
    if (!writer_) return;
    writer_->posted.reset();
    requested_ = generation_;
    writer_->wake.notify_all();
}

void UserDefaults::writerLoop(Writer& writer) {
    std::unique_lock guard(mutex_);
    for (;;) {
        // Stopping alone does not end the loop: requested work is written first, and only then
        // does the check below return.
        writer.wake.wait(guard, [&] { return writer.stop || requested_ > written_; });
        if (requested_ <= written_) return;  // stopping, nothing left
        const uint64_t target = requested_;
        std::map<std::string, Pending, std::less<>> batch;
        // Entries are copied and stay queued, so reads find them during the write. The generation
        // tells afterwards whether an entry is still the one written: if a key was batched at 3
        // and set again at 5, the newer entry remains for the next round.
        for (const auto& [k, p] : pending_)
            if (p.generation <= target) batch.emplace(k, p);
        guard.unlock();
        // Read, change and write the file under the cross-process lock; the domain's lock is held
        // only to read, so reads on other threads never wait for the disk.
        std::optional<std::string> failure;
        std::function<void(const std::string&)> hook;
        {
            FileLock lock(file_);
            guard.lock();
            cacheStamp_.reset();  // another process may have written
            Json all = load();
            // Read while mutex_ is held, because a load on another thread can change the flag once
            // it is released.
            const bool refused = writeRefused_;
            guard.unlock();
            if (!refused) {
                for (const auto& [k, p] : batch) {
                    if (p.value) all[k] = *p.value;
                    else all.erase(k);
                }
                auto written = files::writeAtomically(file_, encodePrettyJSON(all), 0600);
                // recordWrite changes the cache and the unsaved copy, so it needs mutex_ again.
                guard.lock();
                failure = recordWrite(all, written ? std::nullopt : std::optional<std::string>(written.error().message));
                hook = saveFailureHook_;
                guard.unlock();
            }
        }
        // written_ has not moved on yet, so a hook that calls flush or retrySave here would wait
        // for its own thread.
        if (failure && hook) hook(*failure);
        guard.lock();
        // A change kept unwritten (an unreadable file that could not be kept aside) stays readable.
        if (!writeRefused_)
            for (const auto& [k, p] : batch)
                if (auto it = pending_.find(k); it != pending_.end() && it->second.generation == p.generation)
                    pending_.erase(it);
        // Advances after a failed or refused save as well; otherwise flush would wait forever.
        written_ = std::max(written_, target);
        writer.done.notify_all();
    }
}

// Makes a change on the calling thread when there is no writer. change edits the freshly loaded
// object; key and value describe the same edit for the case where the file may not be written.
void UserDefaults::mutate(const std::function<void(Json&)>& change, std::string_view key, std::optional<Json> value) {
    std::vector<Observer> toNotify;
    std::optional<std::string> failure;
    std::function<void(const std::string&)> hook;
    {
        // The file's lock before the domain's, as the deferred writer takes them.
        FileLock lock(file_);
        std::lock_guard guard(mutex_);
        cacheStamp_.reset();  // always re-read under the lock: another process may have written
        Json all = load();
        if (writeRefused_) {
            // Nothing is written over a file that does not read: the change is kept in memory,
            // where reads find it, as a deferred one would be.
            auto& entry = pending_[std::string(key)];
            entry.value = std::move(value);
            entry.generation = ++generation_;
            // Marks the change as dealt with, so a flush does not wait for it.
            written_ = generation_;
        } else {
            change(all);
            failure = write(all);
        }
        // Observers are told even if saving failed, since reads return the new value from memory.
        for (auto& [token, o] : observers_) toNotify.push_back(o);
        hook = saveFailureHook_;
    }
    if (failure && hook) hook(*failure);
    std::string k(key);
    for (auto& o : toNotify) o(k);
}

// The caller holds the file's lock and mutex_.
std::optional<std::string> UserDefaults::write(const Json& all) {
    auto written = files::writeAtomically(file_, encodePrettyJSON(all), 0600);
    return recordWrite(all, written ? std::nullopt : std::optional<std::string>(written.error().message));
}

// Brings memory in line with the outcome of a write. A message comes back only for the first
// failure in a row, so the hook hears once per run of failures and not at every change.
std::optional<std::string> UserDefaults::recordWrite(const Json& all, const std::optional<std::string>& error) {
    if (error) {
        bool first = !unsaved_;
        unsaved_ = all;
        if (!first) return std::nullopt;
        std::string message = "cannot save settings to " + file_.string() + ": " + *error;
        log::error("UserDefaults", message + "; the changes are kept in memory and saved again later");
        return message;
    }
    if (unsaved_) log::info("UserDefaults", "saved the settings kept in memory to " + file_.string());
    unsaved_.reset();
    // The cache takes over what was written along with the file's new time and size, which spares
    // the next load a read. If the size cannot be read, the stamp is dropped and the file is read
    // again.
    cache_ = all;
    std::error_code ec;
    cacheStamp_ = fs::last_write_time(file_, ec);
    cacheSize_ = fs::file_size(file_, ec);
    if (ec) cacheStamp_.reset();
    return std::nullopt;
}

bool UserDefaults::hasUnsavedChanges() const {
    std::lock_guard guard(mutex_);
    return unsaved_.has_value();
}

bool UserDefaults::retrySave() {
    // Lets queued changes reach the file or the unsaved copy first, so the retry includes them.
    flush();
    {
        std::lock_guard guard(mutex_);
        if (!unsaved_) return true;
    }
    FileLock lock(file_);
    std::lock_guard guard(mutex_);
    // Checked again because another thread may have saved while this one waited for the file's
    // lock.
    if (!unsaved_) return true;
    Json all = *unsaved_;
    write(all);
    // A successful write clears the unsaved copy, so its absence is the result.
    return !unsaved_;
}

void UserDefaults::onSaveFailure(std::function<void(const std::string& message)> hook) {
    std::lock_guard guard(mutex_);
    saveFailureHook_ = std::move(hook);
}

void UserDefaults::set(std::string_view key, const Json& value) {
    // A queued change is complete for the caller; mutate runs only when deferral is off.
    if (defer(key, value)) return;
    std::string k(key);
    mutate([&](Json& all) { all[k] = value; }, key, value);
}

void UserDefaults::remove(std::string_view key) {
    // An empty optional stands for removal throughout the queue.
    if (defer(key, std::nullopt)) return;
    std::string k(key);
    mutate([&](Json& all) { all.erase(k); }, key, std::nullopt);
}

std::optional<std::string> UserDefaults::string(std::string_view key) const {
    auto v = object(key);
    if (v && v->is_string()) return v->get<std::string>();
    return std::nullopt;
}

std::optional<bool> UserDefaults::boolean(std::string_view key) const {
    auto v = object(key);
    // Any number other than zero is true, so 0.5 reads as true.
    if (v && v->is_boolean()) return v->get<bool>();
    // Numbers answer boolean reads as the platform's defaults do (0 is false).
    if (v && v->is_number()) return v->get<double>() != 0;
    return std::nullopt;
}

std::optional<int64_t> UserDefaults::integer(std::string_view key) const {
    auto v = object(key);
    if (!v) return std::nullopt;
    if (v->is_number_integer()) return v->get<int64_t>();
    // The fraction is cut off toward zero: 2.9 gives 2 and -2.9 gives -2.
    if (v->is_number_float()) return static_cast<int64_t>(v->get<double>());
    if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
    return std::nullopt;
}

std::optional<double> UserDefaults::number(std::string_view key) const {
    auto v = object(key);
    // Unlike integer, this does not turn booleans into numbers.
    if (v && v->is_number()) return v->get<double>();
    return std::nullopt;
}

std::optional<Date> UserDefaults::date(std::string_view key) const {
    auto v = object(key);
    if (v && v->is_object()) {
        // Dates are stored as an object with a "$date" number, which tells them apart from plain
        // numbers.
        auto it = v->find("$date");
        if (it != v->end() && it->is_number()) return dates::fromReferenceSeconds(it->get<double>());
    }
    return std::nullopt;
}

std::optional<std::string> UserDefaults::data(std::string_view key) const {
    auto v = object(key);
    if (v && v->is_object()) {
        auto it = v->find("$data");
        if (it != v->end() && it->is_string()) return base64::decode(it->get<std::string>());
    }
    return std::nullopt;
}

std::optional<Json> UserDefaults::array(std::string_view key) const {
    auto v = object(key);
    if (v && v->is_array()) return v;
    return std::nullopt;
}

std::optional<Json> UserDefaults::dictionary(std::string_view key) const {
    auto v = object(key);
    // Objects holding "$date" or "$data" are wrapped dates and bytes, so they are not handed out
    // as dictionaries.
    if (v && v->is_object() && !v->contains("$date") && !v->contains("$data")) return v;
    return std::nullopt;
}

void UserDefaults::setString(std::string_view key, std::string_view value) { set(key, Json(std::string(value))); }
void UserDefaults::setBool(std::string_view key, bool value) { set(key, Json(value)); }
void UserDefaults::setInteger(std::string_view key, int64_t value) { set(key, Json(value)); }
void UserDefaults::setDouble(std::string_view key, double value) { set(key, Json(value)); }
void UserDefaults::setDate(std::string_view key, Date value) {
    set(key, Json{{"$date", dates::referenceSeconds(value)}});
}
void UserDefaults::setData(std::string_view key, std::string_view bytes) {
    set(key, Json{{"$data", base64::encode(bytes)}});
}

void UserDefaults::registerDefaults(const Json& defaults) {
    if (!defaults.is_object()) return;
    std::lock_guard guard(mutex_);
    // A later registration replaces an earlier one for the same key and leaves other keys alone.
    // Nothing is written and no observer is told.
    for (auto& [k, v] : defaults.items()) registered_[k] = v;
}

size_t UserDefaults::addObserver(Observer observer) {
    std::lock_guard guard(mutex_);
    // Tokens count upward and are not reused after a removal, so an old token cannot remove a
    // newer observer.
    size_t token = nextObserver_++;
    observers_.emplace_back(token, std::move(observer));
    return token;
}

void UserDefaults::removeObserver(size_t token) {
    std::lock_guard guard(mutex_);
    // A change already being announced works on its own copy of the list, so the observer may
    // still be called once after this returns.
    std::erase_if(observers_, [&](const auto& e) { return e.first == token; });
}

}  // namespace kestrune
