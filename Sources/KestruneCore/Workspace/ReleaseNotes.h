#pragma once
// What changed in each released version, newest first, built into the core.
#include <optional>
#include <string>
#include <vector>

#include "Support/JSON.h"

namespace kestrune {

struct ReleaseNote {
    struct Highlight {
        std::string symbol;
        std::string title;
        std::string detail;
        bool operator==(const Highlight&) const = default;
    };
    std::string version;
    std::vector<Highlight> highlights;
    bool operator==(const ReleaseNote&) const = default;
};

Json toJSON(const ReleaseNote::Highlight& h);
bool fromJSON(const Json& j, ReleaseNote::Highlight& h, const JsonPath& path);
Json toJSON(const ReleaseNote& n);
bool fromJSON(const Json& j, ReleaseNote& n, const JsonPath& path);

namespace ReleaseNotes {
const std::vector<ReleaseNote>& all();
// Pretty-printed with sorted keys.
std::string allAsJSON();
// The notes after the last-seen version up to the running one, newest first.
std::vector<ReleaseNote> notesBetween(const std::optional<std::string>& lastSeen, const std::string& current);
}  // namespace ReleaseNotes

}  // namespace kestrune
