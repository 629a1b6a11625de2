#pragma once
// The window model across launches: one WorkspaceState under "workspace-state" in the user
// defaults. Loading asks the terminal-session daemon which panes survived, so a restored pane
// shows as running only when its process really lives, and no restored pane starts by itself.
// Safe on any thread: it keeps nothing in memory.
#include <set>
#include <string>

#include "Workspace/WorkspaceState.h"

namespace kestrune {

class UserDefaults;

namespace WorkspaceStore {

// True when a data value is stored under the key, whatever it holds.
bool hasSavedState(const UserDefaults& defaults);
// The saved state prepared for this launch, or the sample state when none is saved or it does
// not decode. Never fails. The daemon has `helloTimeoutSeconds` to answer which panes live; the
// window passes a short limit, so a daemon that accepts but hangs never holds its opening.
WorkspaceState load(const UserDefaults& defaults, int helloTimeoutSeconds = 30);
// Replaces the stored state; a failure is logged and the previous value stays.
void save(const WorkspaceState& state, UserDefaults& defaults);
// The panes the local daemon reports as running; empty when it cannot be asked. The daemon is
// never started here.
std::set<std::string> liveDaemonPaneIDs(int helloTimeoutSeconds = 30);

}  // namespace WorkspaceStore
}  // namespace kestrune
