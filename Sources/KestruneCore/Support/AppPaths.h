#pragma once
// The instance root (everything one installation keeps for itself) and the shared root (the few
// files every build finds in the same place). Computed afresh on every call; nothing is cached.
#include <filesystem>
#include <optional>
#include <string>

namespace kestrune::AppPaths {

// The bundle identifier of the production application.
inline constexpr const char* productionBundleIdentifier = "dev.tulvar.Kestrune";
// The identifier the application built by this build declares for itself.
const char* applicationBundleIdentifier();

// Linux has no application bundle: the application declares its identifier at start. Processes
// that never do (the command-line client, the MCP server, tests) have none.
void setMainBundleIdentifier(std::optional<std::string> identifier);
std::optional<std::string> mainBundleIdentifier();

std::filesystem::path instanceRoot();
// The production root, except for a build run with a root of its own (KESTRUNE_ROOT set): then
// that root, so that nothing it writes lands in another instance's folder.
std::filesystem::path sharedRoot();
bool hasOwnRoot();
std::string instanceName();
bool isProd();

std::filesystem::path appSupportBase();
// The variable's value, or none when unset, empty or not valid UTF-8.
std::optional<std::string> envOverride(const char* name);

inline constexpr const char* rootVariable = "KESTRUNE_ROOT";

// Where the files of a data folder (the instance root or the shared root) that are no data go:
// sockets and the application's lock in $XDG_RUNTIME_DIR/<its name>, logs in
// $XDG_STATE_HOME/<its name> (~/.local/state when unset). A folder that is not one of the default
// data folders (KESTRUNE_ROOT set elsewhere) keeps them, and so does one without a runtime folder.
std::filesystem::path runtimeFolder(const std::filesystem::path& dataFolder);
std::filesystem::path stateFolder(const std::filesystem::path& dataFolder);
// The same for the instance root.
std::filesystem::path runtimeRoot();
std::filesystem::path stateRoot();

// The sockets lived in the data folder before: a peer that still knows that path finds the socket
// through a link there. Made only where nothing else stands (or an old link does); removed only
// when it still points at `socket`.
void linkOldSocketPath(const std::filesystem::path& socket, const std::filesystem::path& oldPath);
void unlinkOldSocketPath(const std::filesystem::path& socket, const std::filesystem::path& oldPath);

// For the command-line client and the MCP server: an unset KESTRUNE_ROOT becomes the shared root,
// so they reach the production application. A variable that is set, even empty, stays.
void useSharedRootUnlessSet();

}  // namespace kestrune::AppPaths
