/*
 * Fixes what belongs in a full backup and how its manifest is encoded, decoded and judged before a
 * restore. A manifest leaves through toJSON and returns through fromJSON. Text that did not decode
 * can go to undecoded, which sorts it into a refusal with a message for the user, while a decoded
 * manifest goes to check, which compares its format and home directory. Nothing here opens an
 * archive: the functions only return data, text or a refusal.
 */
#include "Workspace/DranvelBackup.h"
#include <algorithm>

#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

namespace kestrune::DranvelBackup {

const std::vector<std::string>& directories() {
    static const std::vector<std::string> dirs{"workflows", "runs", "assistant", "skills"};
    return dirs;
}

const std::vector<std::string>& files() {
    static const std::vector<std::string> f{"agent-sessions.json"};
    return f;
}

namespace Excluded {
const std::map<std::string, std::string>& reasons() {
    static const std::map<std::string, std::string> r{
        {"memory.db-wal", "write-ahead log; the snapshot already contains its contents"},
        {"memory.db-shm", "shared-memory index, meaningless outside the live database"},
        {"rezu.sock", "unix socket, cannot be archived or restored"},
        {"kestrune.sock", "unix socket, cannot be archived or restored"},
        {"worktrees", "git worktrees, regenerable and tied to absolute gitdir paths"},
        {"hang-reports", "diagnostics, not state — restoring them helps nobody"},
        {"rezu.log", "log"},
        {"memory-server.log", "log"},
        {"janitor.log", "log"},
        {"bin", "provisioned binaries, reinstalled on launch"},
        {"memory-server.json", "holds a port and token regenerated per install; restoring a stale one breaks the server"},
    };
    return r;
}
// The whole name must match a key, case included: "bin" is excluded, "bin/tool" is not.
bool isExcluded(const std::string& name) { return reasons().count(name) > 0; }
}  // namespace Excluded

Json toJSON(const Manifest& m) {
    Json counts = Json::object();
    for (const auto& [k, v] : m.counts) counts[k] = v;
    return Json{{"appVersion", m.appVersion},
                {"counts", counts},
                {"createdAt", dates::toISO8601JSON(m.createdAt)},
                {"formatVersion", m.formatVersion},
                {"homeDirectory", m.homeDirectory},
                {"projects", kestrune::toJSON(m.projects)}};
}

bool fromJSON(const Json& j, Manifest& m, const JsonPath& path) {
    ObjectMapper o(j, path);
    // The chain stops at the first field that fails, so on false the manifest may already be
    // partly filled and should not be used.
    if (!(o && o.map("formatVersion", m.formatVersion) && o.map("appVersion", m.appVersion) &&
          o.map("homeDirectory", m.homeDirectory) && o.map("projects", m.projects) && o.map("counts", m.counts)))
        return false;
    // The date is taken from its raw member because it needs the ISO-8601 reader; an absent key
    // and an explicit null are both reported as missing.
    const Json* created = o.member("createdAt");
    if (!created || created->is_null()) {
        path.field("createdAt").report("missing");
        return false;
    }
    return dates::fromISO8601JSON(*created, m.createdAt, path.field("createdAt"));
}

std::string encodeManifest(const Manifest& m) { return encodePrettyJSON(toJSON(m)); }

std::string RestoreRefusal::message() const {
    // The kind decides first, so a detail set on a newerFormat refusal is not shown.
    if (kind == Kind::newerFormat)
        return "This backup was made by a newer version (format " + std::to_string(version) + "). Update Kestrune to restore it.";
    if (!detail.empty()) return detail;
    return "This backup has no readable manifest.";
}

RestoreRefusal RestoreRefusal::missingManifest() {
    return {Kind::unreadableManifest, 0, "This file is not a Kestrune backup: it holds no manifest.json."};
}

RestoreRefusal RestoreRefusal::foreignManifest() {
    return {Kind::unreadableManifest, 0,
            "This file is not a Kestrune backup: its manifest.json was written by another program."};
}

RestoreRefusal RestoreRefusal::damagedManifest(const std::string& error) {
    return {Kind::unreadableManifest, 0, "This backup's manifest.json cannot be read (" + error + ")."};
}

RestoreRefusal RestoreRefusal::undecoded(std::string_view text, const std::string& error) {
    // With exceptions turned off, malformed text yields a discarded value instead of a throw. Such
    // text cannot show whose it is, so it counts as damaged.
    Json parsed = Json::parse(text, nullptr, false);
    if (parsed.is_discarded()) return damagedManifest(error);
    static const char* const keys[] = {"formatVersion", "appVersion", "createdAt", "homeDirectory", "projects", "counts"};
    // One known key is enough to call the manifest ours: {"appVersion": 3} is damaged, while
    // {"name": "x"} or a bare array is foreign.
    bool ours = parsed.is_object() && std::any_of(std::begin(keys), std::end(keys), [&](const char* k) { return parsed.contains(k); });
    return ours ? damagedManifest(error) : foreignManifest();
}

std::string suggestedFileName(Date createdAt) {
    std::time_t t = std::chrono::system_clock::to_time_t(createdAt);
    std::tm tm{};
    int year = 0, month = 0, day = 0;
    // If the local time cannot be worked out, the three numbers stay zero and the name reads
    // "Kestrune 0000-00-00.dranvel-backup".
    if (localtime_r(&t, &tm)) {
        year = tm.tm_year + 1900;
        month = tm.tm_mon + 1;
        day = tm.tm_mday;
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "Kestrune %04d-%02d-%02d.", year, month, day);
    return std::string(buf) + fileExtension;
}

Result<RestoreCheck, RestoreRefusal> check(const Manifest& manifest, const std::string& currentHome) {
    // Only a higher format is refused: with the current format at 1, a manifest of format 2 is
    // turned away, and 1 or lower passes.
    if (manifest.formatVersion > formatVersion)
        return unexpected(RestoreRefusal{RestoreRefusal::Kind::newerFormat, manifest.formatVersion});
    // A different home directory is no refusal; it sets needsRelocation and hands both paths to
    // the caller.
    return RestoreCheck{manifest.homeDirectory != currentHome, manifest.homeDirectory, currentHome};
}

}  // namespace kestrune::DranvelBackup
