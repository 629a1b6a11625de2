#pragma once
// Where the agent catalog keeps its files in the instance root.
#include <filesystem>

namespace kestrune::agentpaths {

// $KESTRUNE_ROOT when set and not empty, else the build's folder in Application Support.
std::filesystem::path instanceRoot();

}  // namespace kestrune::agentpaths
