#pragma once
// The window model across launches: one WorkspaceState under "workspace-state" in the user
// defaults, and beside it each pane's last status. Loading asks the terminal-session daemon
// which panes survived: a restored pane adopts its process only when that process really lives,
// shows the status it had (blocked and done agents stay so after a restart or a crash), and no
// restored pane starts by itself. Safe on any thread: it keeps nothing in memory.
#include <map>
#include <set>
#include <string>

#include "Support/Dates.h"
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
// The saved state as stored (the sample state when none is saved or it does not decode), without
// asking the daemon anything: enough for which folders the workspaces hold.
WorkspaceState loadStored(const UserDefaults& defaults);
// The sample workspaces stand in until the user has a real one: once the state holds a
// workspace with a folder or a host, the samples never used (no folder, no host, no pane) go.
// A sample the user gave a folder or panes stays.
WorkspaceState withoutUnusedSamples(WorkspaceState state);
// Replaces the stored state and its panes' statuses (with the hook coverage given, else the one
// saved before); a failure is logged and the previous value stays.
void save(const WorkspaceState& state, UserDefaults& defaults, const std::set<std::string>* hookCovered = nullptr,
          const std::map<std::string, Date>& appliedAt = {});

// Each pane's last status, and which panes reported theirs through a status file (so screen
// inference keeps leaving them alone after a restart). Kept under its own key: the state's own
// format is unchanged.
inline constexpr const char* statusesKey = "Kestrune.paneStatuses";
struct LastStatuses {
    std::map<std::string, AgentPane::Status> statuses;
    std::set<std::string> hookCovered;
    // When each status was taken: a word its hooks left from before then is one it had already.
    std::map<std::string, Date> appliedAt;
};
// Writes only when something changed; panes no longer in the state are dropped.
void saveStatuses(const WorkspaceState& state, const std::set<std::string>& hookCovered, UserDefaults& defaults,
                  const std::map<std::string, Date>& appliedAt = {});
// What was saved; entries that do not read are skipped.
LastStatuses lastStatuses(const UserDefaults& defaults);
// The panes the local daemon reports as running; empty when it cannot be asked. The daemon is
// never started here.
std::set<std::string> liveDaemonPaneIDs(int helloTimeoutSeconds = 30);
// The local daemon's panes: those running, and the exit status of those that have ended.
struct DaemonPanes {
    std::set<std::string> live;
    std::map<std::string, int32_t> exitCodes;
};
DaemonPanes daemonPanes(int helloTimeoutSeconds = 30);

}  // namespace WorkspaceStore
}  // namespace kestrune
