/*
 * Picks a runtime and a script that both exist, trying the bundled pair before the system runtime
 * with the checkout's script.
 */
#include "Memory/MemoryServerPlanner.h"

namespace kestrune::MemoryServerPlanner {

namespace {
// "/opt/app/main.js" gives "/opt/app", "/main.js" gives "/", and a bare "main.js" gives an empty
// folder.
std::string folderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    if (slash == 0) return "/";
    return path.substr(0, slash);
}
}  // namespace

std::optional<MemoryServerLaunch> plan(const std::optional<std::string>& bundledNode,
                                       const std::optional<std::string>& bundledScript,
                                       const std::optional<std::string>& systemNode,
                                       const std::optional<std::string>& repoScript,
                                       const std::function<bool(const std::string&)>& exists) {
    // A pair counts only when both halves are given and exist, so a bundled runtime without its
    // script falls through to the system pair.
    if (bundledNode && bundledScript && exists(*bundledNode) && exists(*bundledScript))
        return MemoryServerLaunch{*bundledNode, *bundledScript, folderOf(*bundledScript), true};
    if (systemNode && repoScript && exists(*systemNode) && exists(*repoScript))
        return MemoryServerLaunch{*systemNode, *repoScript, folderOf(*repoScript), false};
    return std::nullopt;
}

}  // namespace kestrune::MemoryServerPlanner
