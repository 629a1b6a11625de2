#pragma once
// The "## Context sources" section of a brief: local files quoted within a budget, other
// sources pointed at shared memory or left for the agent to fetch.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Workflow/WorkflowBoard.h"

namespace kestrune::WorkflowContextBrief {

inline constexpr size_t defaultBudget = 4000;

using FileReader = std::function<std::optional<std::string>(const std::string& path)>;
// The whole file as UTF-8, or nothing.
FileReader defaultReader();

// Without a shared memory server a source indexed there is sent on as one to fetch.
std::string render(const std::vector<WorkflowContextSource>& sources, const std::string& projectRoot,
                   size_t budget = defaultBudget, const FileReader& readFile = defaultReader(),
                   bool sharedMemory = true);
// The file a source target names: a file URL, a "~" path, an absolute path or one inside the
// project; nothing for web addresses.
std::optional<std::string> localPath(const std::string& target, const std::string& projectRoot);

}  // namespace kestrune::WorkflowContextBrief
