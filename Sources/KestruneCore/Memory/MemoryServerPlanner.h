#pragma once
// Chooses how to start the memory server: the runtime and script shipped in the resources, or
// (development builds) a system runtime with the source checkout's script. Never mixes the two.
#include <functional>
#include <optional>
#include <string>

namespace kestrune {

struct MemoryServerLaunch {
    std::string nodePath;
    std::string scriptPath;
    std::string workingDirectory;  // the script's folder
    bool bundled = false;          // runtime and script come from the resources
    bool operator==(const MemoryServerLaunch&) const = default;
};

namespace MemoryServerPlanner {

std::optional<MemoryServerLaunch> plan(const std::optional<std::string>& bundledNode,
                                       const std::optional<std::string>& bundledScript,
                                       const std::optional<std::string>& systemNode,
                                       const std::optional<std::string>& repoScript,
                                       const std::function<bool(const std::string&)>& exists);
inline bool shouldSpawn(bool reachable) { return !reachable; }

}  // namespace MemoryServerPlanner
}  // namespace kestrune
