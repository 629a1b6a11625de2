/*
 * Keeps agent session records as a JSON array in one file and converts each record to and from
 * JSON. load() and save() both go through readFile(), which tells a missing file from one that is
 * present but damaged. load() uses whatever records still decode, while save() tries to set a
 * damaged file aside before replacing it. save() writes only the list it is given, pruned, and
 * merges nothing from disk, so a caller must pass the full set it wants kept.
 */
#include "Agents/AgentSessions.h"

#include <algorithm>
#include <map>
#include <set>
#include <nlohmann/json.hpp>

#include "Workspace/InstanceRoot.h"
#include "Support/AtomicFile.h"
#include "Support/Log.h"

namespace kestrune {

bool fromJSON(const Json& j, AgentSessionRecord& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    if (!o) return false;
    if (!o.map("id", r.id) || !o.map("profileID", r.profileID) || !o.map("agentKind", r.agentKind) ||
        !o.map("cwd", r.cwd) || !o.mapOptional("worktreePath", r.worktreePath) ||
        !o.mapOptional("sessionID", r.sessionID) || !o.mapOptional("title", r.title) ||
        !o.mapOptional("comparisonGroupID", r.comparisonGroupID) || !o.map("lastStatus", r.lastStatus) ||
        !o.map("isClosed", r.isClosed))
        return false;
    // The dates are read outside the mapper's map calls, so absence and null are both reported as
    // missing under the field's own path.
    const Json* created = o.member("createdAt");
    const Json* lastSeen = o.member("lastSeenAt");
    if (!created || created->is_null()) {
        p.field("createdAt").report("missing");
        return false;
    }
    if (!lastSeen || lastSeen->is_null()) {
        p.field("lastSeenAt").report("missing");
        return false;
    }
    return dates::fromISO8601JSON(*created, r.createdAt, p.field("createdAt")) &&
           dates::fromISO8601JSON(*lastSeen, r.lastSeenAt, p.field("lastSeenAt"));
}

Json toJSON(const AgentSessionRecord& r) {
    Json j = Json::object();
    j["agentKind"] = toJSON(r.agentKind);
    putOptional(j, "comparisonGroupID", r.comparisonGroupID);
    j["createdAt"] = dates::toISO8601JSON(r.createdAt);
    j["cwd"] = r.cwd;
    j["id"] = r.id;
    j["isClosed"] = r.isClosed;
    j["lastSeenAt"] = dates::toISO8601JSON(r.lastSeenAt);
    j["lastStatus"] = r.lastStatus;
    j["profileID"] = r.profileID;
    putOptional(j, "sessionID", r.sessionID);
    putOptional(j, "title", r.title);
    putOptional(j, "worktreePath", r.worktreePath);
    return j;
}

namespace {

struct FileReading {
    std::vector<AgentSessionRecord> records;
    bool exists = false;
    bool clean = true;  // an array whose every element decoded
};

FileReading readFile(const std::filesystem::path& file) {
    FileReading reading;
    auto text = files::read(file);
    std::error_code ec;
    // Something that stands there and cannot be read (too long, a FIFO) is not an empty list.
    reading.exists = text || std::filesystem::symlink_status(file, ec).type() != std::filesystem::file_type::not_found;
    if (!text) {
        // A missing file is clean and empty; one that is there but unreadable is not clean.
        // symlink_status does not follow links, so a dangling link counts as present too.
        reading.clean = !reading.exists;
        return reading;
    }
    auto parsed = parseJSON(*text);
    if (!parsed || !parsed->is_array()) {
        reading.clean = false;
        return reading;
    }
    // A bad element is dropped and marks the file unclean, while the others are still returned: of
    // three elements with a broken second, two records come back.
    for (const auto& element : *parsed) {
        auto record = decodeJSON<AgentSessionRecord>(element);
        if (record)
            reading.records.push_back(std::move(*record));
        else
            reading.clean = false;
    }
    return reading;
}

}  // namespace

std::filesystem::path AgentSessionStore::defaultFileURL() { return workspace::instanceRoot() / "agent-sessions.json"; }

std::vector<AgentSessionRecord> AgentSessionStore::load(Date openStaleCutoff) const {
    FileReading reading = readFile(fileURL_);
    if (!reading.clean) log::info("AgentSessionStore", "skipped unreadable session records in " + fileURL_.string());
    std::vector<AgentSessionRecord> kept;
    // The cutoff is inclusive and applies to open records alone; closed ones stay whatever their
    // age.
    for (auto& r : reading.records)
        if (r.isClosed || r.lastSeenAt >= openStaleCutoff) kept.push_back(std::move(r));
    return kept;
}

void AgentSessionStore::save(const std::vector<AgentSessionRecord>& records) const {
    Json array = Json::array();
    for (const auto& r : pruned(records, kPerWorkspaceLimit)) array.push_back(toJSON(r));
    const std::string text = encodePrettyJSON(array);

    // Checked before the write below, which replaces the file and with it any element that did not
    // decode.
    FileReading existing = readFile(fileURL_);
    if (existing.exists && !existing.clean) {
        auto old = files::read(fileURL_);
        const std::string stamp = std::to_string(static_cast<long long>(dates::unixSeconds(dates::now())));
        std::filesystem::path copy = fileURL_;
        copy += ".unreadable-" + stamp;
        std::error_code ec;
        // The raw bytes are copied when they can be read; otherwise the entry itself is renamed,
        // which needs no reading.
        if (old ? files::writeAtomically(copy, *old, 0600).has_value() : (std::filesystem::rename(fileURL_, copy, ec), !ec))
            log::info("AgentSessionStore", "kept the unreadable session file at " + copy.string());
    }
    files::createDirectories(fileURL_.parent_path());
    if (auto written = files::writeAtomically(fileURL_, text, 0600); !written)
        log::info("AgentSessionStore", "could not write " + fileURL_.string() + ": " + written.error().message);
}

// Collects the ids to keep first, then filters the input by them, which is how input order
// survives the sorting. With a limit of 2 and one folder's closed records created on days 1, 3 and
// 2, the ids of days 3 and 2 are kept.
std::vector<AgentSessionRecord> AgentSessionStore::pruned(const std::vector<AgentSessionRecord>& records,
                                                          int perWorkspaceLimit) {
    std::set<std::string> keep;
    std::map<std::string, std::vector<const AgentSessionRecord*>> closedByFolder;
    for (const auto& r : records) {
        if (!r.isClosed)
            keep.insert(r.id);
        else
            closedByFolder[r.workspaceKey()].push_back(&r);
    }
    for (auto& [folder, group] : closedByFolder) {
        // Newest first; the stable sort leaves records with equal creation times in input order,
        // so the earlier one wins the last place.
        std::stable_sort(group.begin(), group.end(),
                         [](const AgentSessionRecord* a, const AgentSessionRecord* b) { return a->createdAt > b->createdAt; });
        // A negative limit becomes 0; cast to size_t as it is, it would turn into a huge number
        // and keep everything.
        const size_t limit = static_cast<size_t>(std::max(0, perWorkspaceLimit));
        for (size_t i = 0; i < group.size() && i < limit; ++i) keep.insert(group[i]->id);
    }
    std::vector<AgentSessionRecord> result;
    for (const auto& r : records)
        if (keep.count(r.id)) result.push_back(r);
    return result;
}

}  // namespace kestrune
