/*
 * Keeps ended runs as one JSON array. A change takes the lock, reads the file, edits the list in
 * memory and writes all of it back; clear skips the reading. load and persist take no lock and
 * rely on the caller holding it. recordIfRun leaves locking to record, because the mutex is not
 * recursive.
 */
#include "Orchestration/RunHistoryStore.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "Orchestration/RunStoreFiles.h"

namespace kestrune {

namespace {
// The sort is stable, so records with the same end time keep their order and one just appended
// stays behind them.
void sortNewestFirst(std::vector<RunRecord>& records) {
    std::stable_sort(records.begin(), records.end(),
                     [](const RunRecord& a, const RunRecord& b) { return a.endedAt > b.endedAt; });
}
}  // namespace

bool fromJSON(const Json& j, RunRecord& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    if (!(o && o.map("id", r.id) && o.map("name", r.name) && o.map("workspaceName", r.workspaceName) &&
          o.map("cost", r.cost)))
        return false;
    const Json* ended = o.member("endedAt");
    if (!ended || ended->is_null()) {
        p.field("endedAt").report("missing");
        return false;
    }
    if (!dates::fromISO8601JSON(*ended, r.endedAt, p.field("endedAt"))) return false;
    // When the outcomes yield no list, the record is kept with an empty one instead of being
    // refused.
    r.outcomes = decodeLenientOutcomes(o.member("outcomes"), DateForm::iso8601).value_or(std::vector<RunOutcome>{});
    return true;
}

Json toJSON(const RunRecord& r) {
    Json outcomes = Json::array();
    for (const auto& o : r.outcomes) outcomes.push_back(toJSON(o, DateForm::iso8601));
    return {{"cost", toJSON(r.cost)},
            {"endedAt", dates::toISO8601JSON(r.endedAt)},
            {"id", r.id},
            {"name", r.name},
            {"outcomes", outcomes},
            {"workspaceName", r.workspaceName}};
}

// Allocated once and never deleted, so code that runs during program exit can still use it.
RunHistoryStore& RunHistoryStore::shared() {
    static RunHistoryStore* store = new RunHistoryStore();
    return *store;
}

RunHistoryStore::RunHistoryStore(std::optional<std::filesystem::path> rootDirectory)
    : root_(rootDirectory ? *rootDirectory : runstorefiles::defaultRoot()) {}

std::vector<RunRecord> RunHistoryStore::load() {
    std::vector<RunRecord> records;
    auto bytes = runstorefiles::read(fileURL());
    if (!bytes) return records;
    auto parsed = parseJSON(*bytes);
    bool damaged = !parsed || !parsed->is_array();
    if (!damaged) {
        // One bad element does not cost the others: of three with one unreadable, two are returned
        // and the file is copied aside.
        for (const auto& element : *parsed) {
            JsonPath path;
            RunRecord r;
            if (fromJSON(element, r, path)) records.push_back(std::move(r));
            else damaged = true;
        }
    }
    // The next change rewrites the file without what could not be read; keep the original.
    if (damaged) runstorefiles::keepAside(fileURL(), "RunHistoryStore", parsed ? "records that cannot be read" : parsed.error().describe());
    sortNewestFirst(records);
    return records;
}

void RunHistoryStore::persist(const std::vector<RunRecord>& records) {
    Json array = Json::array();
    for (const auto& r : records) array.push_back(toJSON(r));
    runstorefiles::write(fileURL(), array, "RunHistoryStore");
}

void RunHistoryStore::record(const RunRecord& record) {
    std::lock_guard lock(queue_);
    auto records = load();
    std::erase_if(records, [&](const RunRecord& r) { return r.id == record.id; });
    records.push_back(record);
    sortNewestFirst(records);
    // Cutting after the sort drops the run that ended first. With 50 stored, a new record that
    // ended before all of them is itself the one dropped.
    if (records.size() > cap) records.resize(cap);
    persist(records);
}

std::vector<RunRecord> RunHistoryStore::recent(size_t limit) {
    std::lock_guard lock(queue_);
    auto records = load();
    if (records.size() > limit) records.resize(limit);
    return records;
}

void RunHistoryStore::remove(const std::string& id) {
    std::lock_guard lock(queue_);
    auto records = load();
    // An unknown id removes nothing, yet the file is still rewritten.
    std::erase_if(records, [&](const RunRecord& r) { return r.id == id; });
    persist(records);
}

void RunHistoryStore::clear() {
    std::lock_guard lock(queue_);
    // Leaves a file with an empty array instead of deleting it.
    persist({});
}

void RunHistoryStore::recordIfRun(const WorkspaceTab& tab, const WorkspaceSpace& space, const RunSummary::CostLookup& cost,
                                  Date at) {
    auto summaries = RunSummary::orchestrations({space}, {}, {}, cost);
    // A summary is matched by the id of its tab, and that id becomes the record's key, so a second
    // call for the same tab replaces the first record.
    auto it = std::find_if(summaries.begin(), summaries.end(), [&](const RunSummary& s) { return s.id == tab.id; });
    if (it == summaries.end()) return;
    record(RunRecord{it->id, it->name, space.name, at, it->cost, it->outcomes});
}

}  // namespace kestrune
