/*
 * Converts the marks to and from JSON and keeps them in one file through runstorefiles. load and
 * save take the same lock, but each only for its own duration, so it does not span a caller's
 * sequence of load, edit and save.
 */
#include "Orchestration/RunDispositions.h"

#include <nlohmann/json.hpp>

#include "Orchestration/RunStoreFiles.h"

namespace kestrune {

// These words are what the file holds; renaming one breaks the reading of marks saved before.
const WireNames<RunDisposition>& runDispositionNames() {
    static const WireNames<RunDisposition> names{{{RunDisposition::seen, "seen"}, {RunDisposition::settled, "settled"}}};
    return names;
}

std::optional<RunDisposition> RunDispositions::disposition(const std::string& runID) const {
    auto it = byRun.find(runID);
    if (it == byRun.end()) return std::nullopt;
    return it->second;
}

// Drops the marks of runs that are not in keeping, so an empty set drops them all.
void RunDispositions::prune(const std::set<std::string>& keeping) {
    std::erase_if(byRun, [&](const auto& entry) { return !keeping.count(entry.first); });
}

bool fromJSON(const Json& j, RunDisposition& r, const JsonPath& p) { return runDispositionNames().read(j, r, p); }
Json toJSON(RunDisposition r) { return std::string(runDispositionNames().name(r)); }

bool fromJSON(const Json& j, RunDispositions& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("byRun", r.byRun);
}
Json toJSON(const RunDispositions& r) { return {{"byRun", toJSON(r.byRun)}}; }

RunDispositionStore::RunDispositionStore(std::optional<std::filesystem::path> rootDirectory)
    : root_(rootDirectory ? *rootDirectory : runstorefiles::defaultRoot()) {}

RunDispositions RunDispositionStore::load() {
    std::lock_guard lock(queue_);
    auto bytes = runstorefiles::read(fileURL());
    if (!bytes) return {};
    auto decoded = decodeJSON<RunDispositions>(std::string_view(*bytes));
    if (!decoded) {
        // The damaged content is copied aside now, because the next save overwrites the file.
        runstorefiles::keepAside(fileURL(), "RunDispositionStore", decoded.error().describe());
        return {};
    }
    return *decoded;
}

void RunDispositionStore::save(const RunDispositions& dispositions) {
    std::lock_guard lock(queue_);
    runstorefiles::write(fileURL(), toJSON(dispositions), "RunDispositionStore");
}

}  // namespace kestrune
