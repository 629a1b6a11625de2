#include "MainWindow/WorkspaceStore.h"

#include "Automation/AutomationClient.h"
#include "Automation/AutomationWire.h"
#include "DaemonWire/PTYDaemonWire.h"
#include "Support/Log.h"
#include "Support/UserDefaults.h"
#include "Workspace/WorkspaceStateStorage.h"

namespace kestrune::WorkspaceStore {

bool hasSavedState(const UserDefaults& defaults) {
    return defaults.data(WorkspaceStateStorage::defaultsKey).has_value();
}

WorkspaceState load(const UserDefaults& defaults, int helloTimeoutSeconds) {
    auto stored = WorkspaceStateStorage::load(defaults);
    if (!stored) return WorkspaceState::preview();
    WorkspaceState state = stored->preparedForRestore(liveDaemonPaneIDs(helloTimeoutSeconds));
    state.assignAutomaticPaneNames(true);
    return state;
}

void save(const WorkspaceState& state, UserDefaults& defaults) {
    if (auto saved = WorkspaceStateStorage::save(state, defaults); !saved)
        log::error("WorkspaceStore", "the workspace state was not saved: " + saved.error());
}

std::set<std::string> liveDaemonPaneIDs(int helloTimeoutSeconds) {
    AutomationClient client(PTYDaemonWire::socketURL().string(), helloTimeoutSeconds);
    auto hello = client.call<PTYHelloResult>(rawValue(PTYDaemonMethod::hello), NoParams{});
    std::set<std::string> ids;
    if (!hello) return ids;
    for (const auto& pane : hello->panes)
        if (pane.running) ids.insert(pane.paneID);
    return ids;
}

}  // namespace kestrune::WorkspaceStore
