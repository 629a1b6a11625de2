/*
 * Builds the session store's path from the instance root afresh on each call.
 */
#include "Workspace/AgentSessionsFile.h"

#include "Workspace/InstanceRoot.h"

namespace kestrune::AgentSessionsFile {

std::filesystem::path path() { return workspace::instanceRoot() / fileName; }

}  // namespace kestrune::AgentSessionsFile
