#pragma once
// Finds the session id an agent has just created in its own session folders (read only), so a
// pane's session record can resume it later.
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Support/Dates.h"
#include "Workspace/AgentPane.h"

namespace kestrune {

namespace SessionDiscovery {

std::filesystem::path defaultClaudeProjectsRoot();  // ~/.claude/projects
std::filesystem::path defaultCodexSessionsRoot();   // ~/.codex/sessions
std::filesystem::path defaultKimiSessionsRoot();    // ~/.kimi-code/sessions

// The name of a Claude project folder: letters and numbers kept, every other character "-".
std::string claudeProjectSlug(std::string_view cwd);

// Regular "*.jsonl" files under root, at most maxDepth levels down, hidden entries skipped,
// modified at or after `modifiedAfter`; in walk order.
std::vector<std::pair<std::filesystem::path, Date>> jsonlFiles(const std::filesystem::path& root, Date modifiedAfter,
                                                               int maxDepth);

std::optional<std::string> discoverClaudeSessionID(const std::string& cwd, Date launchedAt,
                                                   const std::filesystem::path& projectsRoot, Date now,
                                                   const std::set<std::string>& excluding);
std::optional<std::string> discoverCodexSessionID(const std::string& cwd, Date launchedAt,
                                                  const std::filesystem::path& sessionsRoot, Date now,
                                                  const std::set<std::string>& excluding);
std::optional<std::string> discoverKimiSessionID(const std::string& cwd, Date launchedAt,
                                                 const std::filesystem::path& sessionsRoot, Date now,
                                                 const std::set<std::string>& excluding);

// The rule of the agent's kind with its root; other kinds give nothing.
std::optional<std::string> discoverSessionID(AgentPane::Kind kind, const std::string& cwd, Date launchedAt,
                                             const std::filesystem::path& claudeProjectsRoot,
                                             const std::filesystem::path& codexSessionsRoot,
                                             const std::filesystem::path& kimiSessionsRoot, Date now,
                                             const std::set<std::string>& excluding);

}  // namespace SessionDiscovery

}  // namespace kestrune
