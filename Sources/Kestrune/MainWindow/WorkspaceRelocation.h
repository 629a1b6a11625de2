#pragma once
// Repoints what the system keeps keyed by a project's path after the folder moved: the memory
// server's memories, the per-project workflow and assistant files in the instance root, and the
// paths in the agent session records. Never touches the project folder or the workspace state;
// the caller decides from the report. Blocks up to 35 s on the memory server: call it off the
// GUI thread.
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Workspace/ProjectRelocator.h"
#include "Workspace/WorkspaceSpace.h"

namespace kestrune::WorkspaceRelocation {

struct MemoryOutcome {
    std::optional<int64_t> moved;  // success
    std::string failure;           // when moved is absent
    static MemoryOutcome success(int64_t n) { return {n, {}}; }
    static MemoryOutcome failed(std::string reason) { return {std::nullopt, std::move(reason)}; }
    bool operator==(const MemoryOutcome&) const = default;
};

struct Report {
    std::optional<int64_t> memoriesMoved;
    std::vector<ProjectRelocator::Step> movedFiles;
    int64_t sessionPathsRewritten = 0;
    std::vector<std::string> errors;
    std::string summary() const;
    bool operator==(const Report&) const = default;
};

inline constexpr const char* notRunning =
    "the memory server is not running, so memories cannot be moved — start Dranvel's memory server and retry";

Report relocate(const std::string& from, const std::string& to, const std::vector<WorkspaceSpace>& spaces,
                const std::filesystem::path& instanceRoot);

MemoryOutcome relocateMemories(const std::string& from, const std::string& to);
std::vector<std::string> knownProjects(const std::vector<WorkspaceSpace>& spaces);
// A plain JSON-RPC reply or a server-sent-events stream.
MemoryOutcome parseMoved(const std::string& reply);

}  // namespace kestrune::WorkspaceRelocation
