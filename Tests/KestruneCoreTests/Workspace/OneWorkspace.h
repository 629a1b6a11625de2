#pragma once

#include "Workspace/WorkspaceState.h"

namespace kestrune::fixtures {

// A state holding one workspace with its first tab selected.
inline WorkspaceState oneSpace() {
    WorkspaceState s;
    s.addWorkspace("/p");
    return s;
}

inline WorkspaceTab& tabOf(WorkspaceState& s) { return *s.selectedTab(); }

}  // namespace kestrune::fixtures
