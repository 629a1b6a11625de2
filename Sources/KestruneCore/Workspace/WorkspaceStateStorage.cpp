#include "Workspace/WorkspaceStateStorage.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "Support/AtomicFile.h"
#include "Support/Log.h"
#include "Support/UserDefaults.h"
#include "Workspace/InstanceRoot.h"

namespace kestrune::WorkspaceStateStorage {
namespace {

std::optional<std::filesystem::path>& keptFile() {
    static std::optional<std::filesystem::path> path;
    return path;
}

// The bytes last kept aside, so that the same unreadable state is kept once.
std::string& keptBytes() {
    static std::string bytes;
    return bytes;
}

Result<void, std::string> keepUnreadable(const std::string& bytes) {
    if (keptFile() && keptBytes() == bytes) return {};
    std::string stamp = dates::iso8601(dates::now());
    auto path = workspace::instanceRoot() / ("workspace-state.unreadable-" + stamp + ".json");
    auto kept = files::writeAtomically(path, bytes, 0600);
    if (!kept) {
        log::error("WorkspaceStateStorage", "cannot keep the unreadable workspace state: " + kept.error().message);
        return unexpected("cannot keep the unreadable workspace state: " + kept.error().message);
    }
    keptFile() = path;
    keptBytes() = bytes;
    log::error("WorkspaceStateStorage", "kept the unreadable workspace state in " + path.string());
    return {};
}

// The stored bytes: a data value, or a JSON value written by an older build.
std::optional<std::string> storedBytes(const UserDefaults& defaults) {
    if (auto data = defaults.data(defaultsKey)) return data;
    if (auto value = defaults.object(defaultsKey)) return encodeJSON(*value);
    return std::nullopt;
}

bool allFractionsFinite(const WorkspaceState& state) {
    for (const auto& s : state.spaces)
        for (const auto& t : s.tabs)
            for (const auto& [key, values] : t.paneSplitFractions)
                for (double v : values)
                    if (!std::isfinite(v)) return false;
    return true;
}

}  // namespace

std::optional<WorkspaceState> load(const UserDefaults& defaults) {
    auto bytes = storedBytes(defaults);
    if (!bytes) return std::nullopt;
    auto state = decodeJSON<WorkspaceState>(std::string_view(*bytes));
    if (!state) {
        log::error("WorkspaceStateStorage", "the saved workspace state does not decode: " + state.error().describe());
        // Kept at once, so that the user can be told where it is.
        (void)keepUnreadable(*bytes);
        return std::nullopt;
    }
    return *state;
}

Result<void, std::string> save(const WorkspaceState& state, UserDefaults& defaults) {
    if (!allFractionsFinite(state)) return unexpected(std::string("a saved split fraction is not a finite number"));
    std::string encoded = encodeJSON(toJSON(state));
    // Stored as it is (a window saves what it has just loaded): nothing to check or write.
    if (auto data = defaults.data(defaultsKey); data && *data == encoded) return {};
    if (auto bytes = storedBytes(defaults); bytes && !decodeJSON<WorkspaceState>(std::string_view(*bytes))) {
        if (auto kept = keepUnreadable(*bytes); !kept) return unexpected(kept.error());
    }
    defaults.setData(defaultsKey, encoded);
    return {};
}

std::optional<std::filesystem::path> lastKeptUnreadableFile() { return keptFile(); }

}  // namespace kestrune::WorkspaceStateStorage
