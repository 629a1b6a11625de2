#pragma once
// What the writer and the restorer of a full backup agree on.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "Support/Dates.h"
#include "Support/JSON.h"
#include "Support/Result.h"

namespace kestrune::DranvelBackup {

inline constexpr int64_t formatVersion = 1;
inline constexpr const char* fileExtension = "dranvel-backup";
const std::vector<std::string>& directories();  // workflows, runs, assistant, skills
const std::vector<std::string>& files();        // agent-sessions.json

namespace Excluded {
const std::map<std::string, std::string>& reasons();
bool isExcluded(const std::string& name);
}  // namespace Excluded

struct Manifest {
    int64_t formatVersion = 0;
    std::string appVersion;
    Date createdAt;
    std::string homeDirectory;
    std::vector<std::string> projects;
    std::map<std::string, int64_t> counts;
    bool operator==(const Manifest&) const = default;
};

// "manifest.json": pretty-printed, sorted keys, ISO-8601 dates; all six keys required.
std::string encodeManifest(const Manifest& manifest);
Json toJSON(const Manifest& manifest);
bool fromJSON(const Json& j, Manifest& manifest, const JsonPath& path);

struct RestoreRefusal {
    enum class Kind { newerFormat, unreadableManifest } kind;
    int64_t version = 0;
    // Why the manifest could not be read, in the user's words; empty: no reason known.
    std::string detail;
    bool operator==(const RestoreRefusal&) const = default;
    std::string message() const;

    // No manifest.json at all, one of another program (none of the keys a backup writes), or
    // ours damaged (the decoder's error).
    static RestoreRefusal missingManifest();
    static RestoreRefusal foreignManifest();
    static RestoreRefusal damagedManifest(const std::string& error);
    // Which of those the text of a manifest.json that did not decode is.
    static RestoreRefusal undecoded(std::string_view text, const std::string& error);
};

struct RestoreCheck {
    bool needsRelocation = false;
    std::string from;
    std::string to;
    bool operator==(const RestoreCheck&) const = default;
};

// "Kestrune 2026-03-14.dranvel-backup", the date read in the local calendar.
std::string suggestedFileName(Date createdAt);
Result<RestoreCheck, RestoreRefusal> check(const Manifest& manifest, const std::string& currentHome);

}  // namespace kestrune::DranvelBackup
