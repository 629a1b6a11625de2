/*
 * Resolves the instance root, where KESTRUNE_ROOT counts only if it is valid UTF-8 and the
 * fallback folder is fixed at build time.
 */
#include "Agents/AgentPaths.h"

#include "Support/Paths.h"
#include "Support/Unicode.h"

namespace kestrune::agentpaths {

std::filesystem::path instanceRoot() {
    const std::string root = paths::environment("KESTRUNE_ROOT");
    if (!root.empty() && unicode::isValidUTF8(root)) return root;
    return paths::applicationSupport() / (KESTRUNE_PRODUCTION ? "Kestrune" : "Kestrune-dev");
}

}  // namespace kestrune::agentpaths
