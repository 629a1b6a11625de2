#include "Workspace/InstanceRoot.h"

#include "Support/AppPaths.h"

namespace kestrune::workspace {

// One rule for the whole system: the automation protocol's instance root.
std::filesystem::path instanceRoot() { return AppPaths::instanceRoot(); }

}  // namespace kestrune::workspace
