/*
 * Keeps the workspace state in user defaults, with the pane statuses as a dictionary under a key
 * of their own so they can be written without the state. A full load joins three sources: the
 * stored state, the last recorded statuses, and the daemon's answer about which panes run or have
 * exited.
 */
#include "MainWindow/WorkspaceStore.h"

#include <algorithm>
#include <cmath>

#include "Automation/AutomationClient.h"
#include "Automation/AutomationWire.h"
#include "DaemonWire/PTYDaemonWire.h"
#include "Support/JSON.h"
#include "Support/Log.h"
#include "Support/UserDefaults.h"
#include "Workspace/WorkspaceStateStorage.h"

namespace kestrune::WorkspaceStore {

bool hasSavedState(const UserDefaults& defaults) {
    return defaults.has(WorkspaceStateStorage::defaultsKey);  // a value older builds wrote as JSON included
}

WorkspaceState load(const UserDefaults& defaults, int helloTimeoutSeconds) {
    auto stored = WorkspaceStateStorage::load(defaults);
    // Returns before the daemon is asked, so a start with nothing stored never waits for the
    // hello.
    if (!stored) return WorkspaceState::preview();
    DaemonPanes panes = daemonPanes(helloTimeoutSeconds);
    // Every pane keeps the name it had, an agent's own ("Claude 1") or none (a diff pane shows its
    // kind): scripts address panes by these names.
    return stored->preparedForRestore(panes.live, lastStatuses(defaults).statuses, panes.exitCodes);
}

// Gives the state as stored, without asking the daemon or preparing panes for restore.
WorkspaceState loadStored(const UserDefaults& defaults) {
    auto stored = WorkspaceStateStorage::load(defaults);
    return stored ? *stored : WorkspaceState::preview();
}

WorkspaceState withoutUnusedSamples(WorkspaceState state) {
    auto real = [](const WorkspaceSpace& s) { return s.path || s.remoteHostID; };
    // While no space has a path or remote host the samples stay, so the list is not emptied.
    if (std::none_of(state.spaces.begin(), state.spaces.end(), real)) return state;
    auto unusedSample = [&](const WorkspaceSpace& s) {
        // A sample is known by its id being in the preview. One pane in any tab keeps it; a sample
        // with no tabs counts as unused, since all_of is true for an empty list.
        if (real(s) || !WorkspaceState::preview().space(s.id)) return false;
        return std::all_of(s.tabs.begin(), s.tabs.end(), [](const WorkspaceTab& t) { return t.panes.empty(); });
    };
    std::erase_if(state.spaces, unusedSample);
    // The selected space may have been one of those just removed.
    if (!state.space(state.selectedSpaceID)) {
        auto ordered = state.orderedSpaces();
        state.selectedSpaceID = ordered.empty() ? std::string() : ordered.front().id;
    }
    return state;
}

void save(const WorkspaceState& state, UserDefaults& defaults, const std::set<std::string>* hookCovered,
          const std::map<std::string, Date>& appliedAt) {
    if (auto saved = WorkspaceStateStorage::save(state, defaults); !saved)
        log::error("WorkspaceStore", "the workspace state was not saved: " + saved.error());
    // Runs even when saving the state failed. A null hookCovered carries over the recorded marks,
    // because the whole dictionary is replaced; appliedAt has no such fallback, so a pane missing
    // from it loses its time.
    saveStatuses(state, hookCovered ? *hookCovered : lastStatuses(defaults).hookCovered, defaults, appliedAt);
}

void saveStatuses(const WorkspaceState& state, const std::set<std::string>& hookCovered, UserDefaults& defaults,
                  const std::map<std::string, Date>& appliedAt) {
    // Built afresh from the state, so entries of closed panes drop out.
    Json entries = Json::object();
    for (const auto& space : state.spaces)
        for (const auto& tab : space.tabs)
            for (const auto& pane : tab.panes) {
                Json entry = {{"status", toJSON(pane.status)}};
                if (hookCovered.count(pane.id)) entry["hookCovered"] = true;
                if (auto at = appliedAt.find(pane.id); at != appliedAt.end()) entry["at"] = dates::unixSeconds(at->second);
                entries[pane.id] = std::move(entry);
            }
    if (defaults.dictionary(statusesKey) == entries) return;
    defaults.set(statusesKey, entries);
}

LastStatuses lastStatuses(const UserDefaults& defaults) {
    LastStatuses out;
    auto stored = defaults.dictionary(statusesKey);
    if (!stored) return out;
    for (const auto& [paneID, entry] : stored->items()) {
        if (!entry.is_object()) continue;
        AgentPane::Status status;
        auto word = entry.find("status");
        // An unreadable status skips this pane's mark and time too; the other panes still load.
        if (word == entry.end() || !fromJSON(*word, status, JsonPath())) continue;
        out.statuses[paneID] = status;
        if (auto covered = entry.find("hookCovered"); covered != entry.end() && *covered == true)
            out.hookCovered.insert(paneID);
        // Seconds since 1970; anything else is no time this build wrote.
        if (auto at = entry.find("at"); at != entry.end() && at->is_number()) {
            const double seconds = at->get<double>();
            // The upper bound catches times in the wrong unit: 1.7e9 seconds passes, the same
            // moment in milliseconds, 1.7e12, does not.
            if (std::isfinite(seconds) && seconds > 0 && seconds < 1e11) out.appliedAt[paneID] = dates::fromUnixSeconds(seconds);
        }
    }
    return out;
}

std::set<std::string> liveDaemonPaneIDs(int helloTimeoutSeconds) { return daemonPanes(helloTimeoutSeconds).live; }

DaemonPanes daemonPanes(int helloTimeoutSeconds) {
    AutomationClient client(PTYDaemonWire::socketURL().string(), helloTimeoutSeconds);
    auto hello = client.call<PTYHelloResult>(rawValue(PTYDaemonMethod::hello), NoParams{});
    DaemonPanes out;
    // A failed hello looks the same as a daemon without panes: both collections are empty.
    if (!hello) return out;
    for (const auto& pane : hello->panes) {
        // A pane that has stopped without an exit code lands in neither collection.
        if (pane.running) out.live.insert(pane.paneID);
        else if (pane.exitCode) out.exitCodes[pane.paneID] = *pane.exitCode;
    }
    return out;
}

}  // namespace kestrune::WorkspaceStore
