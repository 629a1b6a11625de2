/*
 * Reads and writes release notes as JSON and picks the ones to show after a version change.
 * notesBetween turns versions into numbers with BundleVersion::build, sorts a copy of the built-in
 * list newest first and filters it by the last seen and the running version. The sorted copy
 * leaves the shared list from all() untouched.
 */
#include "Workspace/ReleaseNotes.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "Support/BundleVersion.h"

namespace kestrune {

// Members in sorted key order: the JSON dump is read by people and compared by tools.
Json toJSON(const ReleaseNote::Highlight& h) { return Json{{"detail", h.detail}, {"symbol", h.symbol}, {"title", h.title}}; }

bool fromJSON(const Json& j, ReleaseNote::Highlight& h, const JsonPath& path) {
    ObjectMapper o(j, path);
    return o && o.map("symbol", h.symbol) && o.map("title", h.title) && o.map("detail", h.detail);
}

Json toJSON(const ReleaseNote& n) { return Json{{"highlights", toJSON(n.highlights)}, {"version", n.version}}; }

bool fromJSON(const Json& j, ReleaseNote& n, const JsonPath& path) {
    ObjectMapper o(j, path);
    return o && o.map("version", n.version) && o.map("highlights", n.highlights);
}

namespace ReleaseNotes {

std::string allAsJSON() { return encodePrettyJSON(toJSON(all())); }

std::vector<ReleaseNote> notesBetween(const std::optional<std::string>& lastSeen, const std::string& current) {
    // A note whose version does not parse counts as -1, so it sorts behind the parsed versions
    // from 0 up.
    auto number = [](const std::string& v) { return BundleVersion::build(v, 0).value_or(-1); };
    std::vector<ReleaseNote> sorted = all();
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&](const ReleaseNote& a, const ReleaseNote& b) { return number(a.version) > number(b.version); });
    auto running = BundleVersion::build(current, 0);
    if (!running) return {};
    std::optional<int64_t> seen = lastSeen ? BundleVersion::build(*lastSeen, 0) : std::nullopt;
    std::vector<ReleaseNote> out;
    for (const auto& n : sorted) {
        if (!seen) {
            // With no last seen version, or one that does not parse, the match is on the exact
            // version text.
            if (n.version == current) out.push_back(n);
        } else {
            int64_t v = number(n.version);
            // The range leaves out the seen version and includes the running one: seen 10 and
            // running 12 give notes 12 and 11.
            if (v > *seen && v <= *running) out.push_back(n);
        }
    }
    return out;
}

}  // namespace ReleaseNotes
}  // namespace kestrune
