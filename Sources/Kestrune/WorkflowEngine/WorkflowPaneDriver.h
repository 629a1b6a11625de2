#pragma once
// What the workflow runner needs of the window and its panes: open an agent pane on a task, type
// into it, read its status word, its last reply and its screen. The application implements it
// over the main window; tests may implement it over anything.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Support/Result.h"

namespace kestrune {

struct WorkflowPaneError {
    enum class Kind { profileNotFound, invalidParams, unbound, paneNotFound, hostNotRunning, noWorkspace };
    Kind kind = Kind::unbound;
    std::string message;

    static WorkflowPaneError unbound() { return {Kind::unbound, "app not ready: no workspace state bound"}; }
    static WorkflowPaneError paneNotFound(const std::string& paneID) { return {Kind::paneNotFound, "pane not found: " + paneID}; }
    static WorkflowPaneError hostNotRunning() { return {Kind::hostNotRunning, "pane has no running process"}; }
    static WorkflowPaneError noWorkspace() { return {Kind::noWorkspace, "no workspace is open"}; }
    bool operator==(const WorkflowPaneError&) const = default;
};

class WorkflowPaneDriver {
public:
    struct Launched {
        std::string paneID;
        std::string tabID;
    };
    struct LaunchRequest {
        std::string profileID;
        std::string task;                   // the agent's opening task
        std::optional<std::string> model;   // trimmed, non-empty
        std::optional<std::string> effort;  // given only to agent kinds that take one
        bool autonomy = true;
        std::optional<std::string> spaceID;
        // The pane's name: the node's.
        std::optional<std::string> name;
        // The tab the run's earlier turns opened, which later panes of the run join.
        std::optional<std::string> tabID;
        // Whether the agent is handed the memory server; the task names its tools just when it is.
        bool sharedMemory = false;
    };

    virtual ~WorkflowPaneDriver() = default;

    // Whether a window's workspace state is there to act on.
    virtual bool isBound() const = 0;
    // The first open workspace whose folder is the project.
    virtual std::optional<std::string> workspaceID(const std::string& project) const = 0;
    // One started agent pane in the workspace (else the selected one): in the request's tab while
    // it exists, else in a new tab. The user's selected tab stays selected.
    virtual Result<Launched, WorkflowPaneError> launch(const LaunchRequest& request) = 0;
    // Types into the pane's running process; with submit a carriage return follows.
    virtual Result<void, WorkflowPaneError> sendText(const std::string& paneID, const std::string& text, bool submit) = 0;
    // The pane's status as the window shows it: "idle", "running", "blocked" or "done".
    virtual Result<std::string, WorkflowPaneError> paneStatus(const std::string& paneID) = 0;

    // The pane's life beyond one turn; a driver without panes of its own keeps the defaults.
    // Whether the pane is still in the window, and whether its process runs and was not asked to end.
    virtual bool hasPane(const std::string&) const { return false; }
    virtual bool isAlive(const std::string&) const { return false; }
    // After a restart: takes the pane of an agent that a run started back, its process still
    // alive in the daemon and attached again, so the run can wait for that turn's end; false
    // when the pane or its process is gone.
    virtual bool adopt(const std::string&) { return false; }
    // While a pane's program is being taken back: attached, but its screen not yet replayed, so
    // nothing typed would reach it.
    virtual bool takingBack(const std::string&) const { return false; }
    // After a restart: whether the pane's program was never started, its launch cut off by the
    // quit (it still waited for its memory task): the turn it was for never began.
    virtual bool launchCutOff(const std::string&) const { return false; }
    // The tab the pane is in, while it is.
    virtual std::optional<std::string> tabOf(const std::string&) const { return std::nullopt; }
    // Stops the agent's turn under way, as Esc at its prompt does.
    virtual void interrupt(const std::string&) {}
    // Ends the pane's process; the pane stays with its last screen.
    virtual void endProcess(const std::string&) {}
    // Closes the pane; its tab stays.
    virtual void closePane(const std::string&) {}
    // Whether a run is driving the pane: the turns it finishes there are the run's, so they ask
    // nothing of the user; a question it stops at still does.
    virtual void holdForRun(const std::string&, bool) {}
    // Why the pane's program is no longer running ("claude exited with status 1"); none while it
    // runs or starts.
    virtual std::optional<std::string> programEnded(const std::string&) const { return std::nullopt; }
    // How many reports of its turns (begun, asking, ended) the pane's program has made since the
    // start; none when its program makes none the app hears, so that only its status tells.
    virtual std::optional<uint64_t> turnReports(const std::string&) const { return std::nullopt; }
    // Why the pane's last turn failed, in its program's words; none when it did not.
    virtual std::optional<std::string> failureReason(const std::string&) const { return std::nullopt; }
    // Why an agent of the profile, started as a run starts it (approvals bypassed), cannot work
    // on this machine; none when nothing stands in its way.
    virtual std::optional<std::string> launchObstacle(const std::string&) const { return std::nullopt; }
    // The names of the agents at work in the project's main checkout (not in a worktree).
    virtual std::vector<std::string> busyInCheckout(const std::string&) const { return {}; }
    // The agent's last reply from its own transcript, when it keeps one we can read.
    virtual std::optional<std::string> lastAgentReply(const std::string& paneID) = 0;
    // The last lines of the pane's screen while its process runs.
    virtual std::optional<std::string> readScreen(const std::string& paneID, int lines) = 0;
};

}  // namespace kestrune
