#pragma once
// Reading and writing the saved window state under the user-defaults key "workspace-state".
#include <filesystem>
#include <optional>
#include <string>

#include "Support/Result.h"
#include "Workspace/WorkspaceState.h"

namespace kestrune {

class UserDefaults;

namespace WorkspaceStateStorage {

inline constexpr const char* defaultsKey = "workspace-state";

// The saved state, or none when nothing is saved or it does not decode (then the caller starts
// from the preview state).
std::optional<WorkspaceState> load(const UserDefaults& defaults);
// Writes the state. When the stored value does not decode, its bytes are first kept in
// "workspace-state.unreadable-<ISO time>.json" in the instance root, so a bad record never
// silently costs the user their window. Fails when a fraction is not finite.
Result<void, std::string> save(const WorkspaceState& state, UserDefaults& defaults);
// Where the last save kept an unreadable value, if it had to.
std::optional<std::filesystem::path> lastKeptUnreadableFile();

}  // namespace WorkspaceStateStorage
}  // namespace kestrune
