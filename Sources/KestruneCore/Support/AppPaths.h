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
std::filesystem::path sharedRoot();
std::string instanceName();
bool isProd();

std::filesystem::path appSupportBase();
// The variable's value, or none when unset, empty or not valid UTF-8.
std::optional<std::string> envOverride(const char* name);

inline constexpr const char* rootVariable = "KESTRUNE_ROOT";

// For the command-line client and the MCP server: an unset KESTRUNE_ROOT becomes the shared root,
// so they reach the production application. A variable that is set, even empty, stays.
void useSharedRootUnlessSet();

}  // namespace kestrune::AppPaths
