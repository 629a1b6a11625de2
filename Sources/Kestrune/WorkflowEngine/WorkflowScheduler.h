#pragma once
// Fires the daily cron nodes of every local project's workflow boards. A loop on the GUI thread
// scans every 30 seconds: the project folders are listed on a pool thread, the boards are read
// and runs started through WorkflowServices on the GUI thread. When each cron node last fired is kept in a small state file, so a node fires once in
// its minute, also across a restart within that minute.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Support/Dates.h"
#include "Workflow/WorkflowScheduling.h"

namespace kestrune {

struct WorkspaceState;

class WorkflowScheduler {
public:
    // The persisted form of the scheduler's memory.
    struct StateFile {
        std::map<std::string, Date> lastFired;
        bool operator==(const StateFile&) const = default;
    };

    // Project folders to scan; called anew on every tick, on a pool thread.
    using ProjectsProvider = std::function<std::vector<std::string>()>;

    static constexpr std::chrono::seconds tickInterval{30};

    // Loads the state file; a missing or unreadable one gives an empty map. Never fails.
    explicit WorkflowScheduler(std::filesystem::path stateURL = defaultStateURL(),
                               std::chrono::seconds cooldown = WorkflowScheduling::defaultCooldown);
    ~WorkflowScheduler();
    WorkflowScheduler(const WorkflowScheduler&) = delete;
    WorkflowScheduler& operator=(const WorkflowScheduler&) = delete;

    // "workflows/scheduler-state.json" under the instance root.
    static std::filesystem::path defaultStateURL();

    // Replaces any running loop with a new one; its first tick runs at once. GUI thread only.
    void start(ProjectsProvider projects);
    // Cancels the loop without waiting: a tick in progress runs to its end, then the loop ends.
    void stop();
    bool isRunning() const;

    std::map<std::string, Date> lastFired() const;
    const std::filesystem::path& stateURL() const;
    std::chrono::seconds cooldown() const;

    // One scan at the given moment and on the given calendar, on the calling thread (the GUI
    // thread or any other).
    void tickForTesting(const ProjectsProvider& projects, Date now,
                        const WorkflowScheduling::Calendar& calendar = WorkflowScheduling::localCalendar());

    // The project folders of the local workspaces: every workspace with a path and no remote
    // host, in workspace order.
    static std::vector<std::string> localProjects(const WorkspaceState& state);

    // The reading rule of the state file: anything but a well-formed file gives an empty map.
    static StateFile loadState(const std::filesystem::path& url);
    // Pretty-printed with sorted keys, whole-second UTC times; failures are logged.
    static void saveState(const std::map<std::string, Date>& lastFired, const std::filesystem::path& url);
    static std::string encodeState(const StateFile& state);
    static std::optional<StateFile> decodeState(std::string_view text);

    // Loops still alive in this process.
    static int liveLoopsForTesting();

    // What the loop shares with the scheduler; the loop holds it weakly.
    struct Core;
    // Cancellation of one loop.
    struct LoopControl;

private:
    std::shared_ptr<Core> core_;
};

}  // namespace kestrune
