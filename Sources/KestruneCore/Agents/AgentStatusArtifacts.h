#pragma once
// The artefact root: status folder, Claude hook settings, approval hook, Codex notify and hook scripts, one
// command shim per agent and the terminal panes' shell startup files. Provisioning rewrites every
// file each time.
#include <filesystem>
#include <string>
#include <vector>

#include "Support/AtomicFile.h"
#include "Support/Result.h"

namespace kestrune::AgentStatusArtifacts {

std::filesystem::path statusDirectory(const std::filesystem::path& root);
// Where the agents' hooks leave what they report of their own session, one file per pane.
std::filesystem::path sessionDirectory(const std::filesystem::path& root);
std::filesystem::path hooksSettingsURL(const std::filesystem::path& root);
std::filesystem::path chatHooksSettingsURL(const std::filesystem::path& root);
std::filesystem::path approvalHookURL(const std::filesystem::path& root);
std::filesystem::path codexNotifyURL(const std::filesystem::path& root);
std::filesystem::path codexHookURL(const std::filesystem::path& root);
std::filesystem::path commandShimDirectory(const std::filesystem::path& root);
// This build's `kestrune` and `kestrune-mcp` alone, for agent panes' PATH: the command folder
// also holds the agents' shims, which would wrap an agent's own sub-agents.
std::filesystem::path programDirectory(const std::filesystem::path& root);

const std::vector<std::string>& shimCommands();

// Writes every artefact under `root` and returns the absolute paths written, in order: the two
// Claude settings around the approval hook, the two Codex scripts, the shims, then the terminal
// panes' bash and sh startup files. Stops at the first failure.
Result<std::vector<std::string>, FileError> provision(const std::filesystem::path& root, bool quiet);

}  // namespace kestrune::AgentStatusArtifacts
