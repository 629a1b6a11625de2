#pragma once
// Preference domains stored as one JSON file each under $XDG_CONFIG_HOME/Kestrune/ (under
// <root>/defaults/ for a build run with a KESTRUNE_ROOT of its own).
// Values are typed (string, bool, integer, double, date, data, array, dictionary); every write
// re-reads the file under a lock and applies the changes to it atomically, so two processes
// writing the same domain lose nothing. Registered defaults answer reads of keys never set.
// Writes happen at once, or, once deferred, in the background (see deferWrites).
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>  // holds Json values, so it needs the whole type

#include "Support/Dates.h"
#include "Support/JSON.h"

namespace kestrune {

class Scheduler;

class UserDefaults {
public:
    // The application's domain: "dev.tulvar.Kestrune".
    static constexpr const char* kStandardDomain = "dev.tulvar.Kestrune";
    static UserDefaults& standard();
    // Points standard() at another domain file (self-tests and tests); nullptr restores it.
    static void overrideStandard(std::shared_ptr<UserDefaults> defaults);

    // A named domain: <configHome>/Kestrune/<domain>.json
    explicit UserDefaults(std::string domain);
    // A domain backed by an explicit file.
    explicit UserDefaults(std::filesystem::path file, bool);
    // A private domain in a fresh temporary folder, removed when the object goes.
    static std::shared_ptr<UserDefaults> throwaway();
    ~UserDefaults();

    const std::filesystem::path& file() const { return file_; }
    // Where the file was last kept aside because it did not read (then everything in it started
    // from defaults); nothing while it read.
    std::optional<std::filesystem::path> keptUnreadableFile() const;
    // Why the file could not be read at all (not a regular file, too long): it is left as it is
    // and never written over; changes stay in memory. Nothing when it reads or is absent.
    std::optional<std::string> unreadableFileProblem() const;

    // Raw stored values. Dates and data are stored as {"$date": reference seconds} and
    // {"$data": Base64}; the typed readers below see through that.
    std::optional<Json> object(std::string_view key) const;
    void set(std::string_view key, const Json& value);
    void remove(std::string_view key);
    bool has(std::string_view key) const;
    std::vector<std::string> keys() const;

    std::optional<std::string> string(std::string_view key) const;
    std::optional<bool> boolean(std::string_view key) const;
    std::optional<int64_t> integer(std::string_view key) const;
    std::optional<double> number(std::string_view key) const;
    std::optional<Date> date(std::string_view key) const;
    std::optional<std::string> data(std::string_view key) const;
    std::optional<Json> array(std::string_view key) const;
    std::optional<Json> dictionary(std::string_view key) const;

    // Non-optional forms with the usual fallbacks (false, 0, 0.0, "").
    bool boolValue(std::string_view key) const { return boolean(key).value_or(false); }
    int64_t integerValue(std::string_view key) const { return integer(key).value_or(0); }

    void setString(std::string_view key, std::string_view value);
    void setBool(std::string_view key, bool value);
    void setInteger(std::string_view key, int64_t value);
    void setDouble(std::string_view key, double value);
    void setDate(std::string_view key, Date value);
    void setData(std::string_view key, std::string_view bytes);

    // Defaults answer reads of keys that hold no value; they are never written to the file.
    void registerDefaults(const Json& defaults);

    // A change whose write fails (a full disk, a folder that refuses writes) stays in memory:
    // reads see it, the next change or retrySave() writes it. The hook hears of the first failure
    // of each run of failures, outside the domain's lock; the failure is logged as well.
    bool hasUnsavedChanges() const;
    // Writes what is kept in memory; true when nothing is left unsaved.
    bool retrySave();
    void onSaveFailure(std::function<void(const std::string& message)> hook);

    // Deferred writes: a change is seen by reads and observers at once; its write waits for the
    // next task of `turns` (so the changes of one turn of the event loop make one write) and runs
    // on the domain's own writer thread. The save-failure hook then runs on that thread.
    // nullptr writes what is pending, ends the thread and writes at once again.
    void deferWrites(Scheduler* turns);
    // Blocks until every change made so far is written (or kept in memory after a failed write).
    void flush();

    // Every change, with its key, after it is written (or kept in memory when the write failed);
    // with deferred writes, as soon as reads see it.
    using Observer = std::function<void(const std::string& key)>;
    size_t addObserver(Observer observer);
    void removeObserver(size_t token);

private:
    // The file's current contents, cached by modification time; valid while `mutex_` is held and
    // until the next load. A read copies only the value it asks for, never the whole domain.
    const Json& load() const;
    // Copies a file that does not read as a domain to "<domain>.unreadable-<time>.json" beside it.
    bool keepUnreadable(const std::string& bytes) const;
    // `value` (none: a removal) is what the change sets at `key`, kept in memory when the file
    // refuses writes.
    void mutate(const std::function<void(Json&)>& change, std::string_view key, std::optional<Json> value);
    // Deferred writes: records a change (none: a removal); false when writes are not deferred.
    bool defer(std::string_view key, std::optional<Json> value);
    struct Writer;
    void handOff();
    // The writer thread; `writer` outlives it.
    void writerLoop(Writer& writer);
    const Json* pendingValue(std::string_view key, bool& removed) const;
    std::filesystem::path file_;
    bool removeFolderOnDestroy_ = false;
    mutable std::mutex mutex_;
    mutable Json cache_ = Json::object();
    mutable std::optional<std::filesystem::file_time_type> cacheStamp_;
    mutable uintmax_t cacheSize_ = 0;
    // The unreadable file last kept aside (modification time and size), so it is kept once.
    mutable std::optional<std::pair<std::filesystem::file_time_type, uintmax_t>> keptStamp_;
    mutable std::optional<std::filesystem::path> keptFile_;
    // The file on disk is unreadable and could not be kept aside: writing would lose it.
    mutable bool writeRefused_ = false;
    mutable std::optional<std::string> readProblem_;
    // The domain with the changes its file did not take; reads answer from it until written.
    std::optional<Json> unsaved_;
    // Writes `all`; on failure keeps it in memory. The message when this failure begins a run.
    std::optional<std::string> write(const Json& all);
    // Records the outcome of writing `all` (an error message, or none when it was written).
    std::optional<std::string> recordWrite(const Json& all, const std::optional<std::string>& error);
    std::function<void(const std::string&)> saveFailureHook_;
    Json registered_ = Json::object();
    std::vector<std::pair<size_t, Observer>> observers_;
    size_t nextObserver_ = 1;
    // Deferred changes not yet written, latest per key; reads answer from them first.
    struct Pending {
        std::optional<Json> value;
        uint64_t generation = 0;
    };
    std::map<std::string, Pending, std::less<>> pending_;
    uint64_t generation_ = 0;  // of the latest deferred change
    uint64_t requested_ = 0;   // changes up to this one are handed to the writer
    uint64_t written_ = 0;     // changes up to this one are written (or kept in memory)
    std::unique_ptr<Writer> writer_;
};

}  // namespace kestrune
