#include "Workspace/InstanceRoot.h"

#include "Support/Paths.h"

namespace kestrune::workspace {

std::filesystem::path instanceRoot() {
    std::string overridden = paths::environment("KESTRUNE_ROOT");
    if (!overridden.empty()) return overridden;
    return paths::applicationSupport() / (KESTRUNE_PRODUCTION ? "Kestrune" : "Kestrune-dev");
}

}  // namespace kestrune::workspace
