#pragma once
// What a window does with a reported pane status, in order: notifies (blocked; running to done or
// idle), hands it to the done announcer, refreshes the pane's progress, checkpoints a finished
// agent turn, refreshes the digest and marks the workspace unread when a turn ended elsewhere,
// and last applies the status, so every step sees the previous one. A status equal to the pane's
// current one only refreshes the progress: a hook that writes "blocked" twice raises one
// notification. Input into a blocked agent pane, and a turn submitted to any agent pane, turn it
// to running (until its next done or blocked) and relatch its screen inference.
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Agents/AgentDetectionRules.h"
#include "Workspace/AgentPane.h"

namespace kestrune {

class AgentDoneAnnouncer;
class AgentStatusCenter;
class CheckpointQueue;
class ScreenStatusInference;
class SessionRegistry;
struct WorkspaceSpace;
struct WorkspaceState;

class AgentStatusHandler : public QObject {
    Q_OBJECT
public:
    struct Window {
        std::function<const WorkspaceState&()> state;
        std::function<void(const std::string& paneID, AgentPane::Status status)> apply;
        // Marks a workspace unread now; none: the mark is skipped.
        std::function<void(const std::string& spaceID)> markUnread = {};
    };
    AgentStatusHandler(Window window, QObject* parent = nullptr);
    ~AgentStatusHandler() override;

    // Collaborators; the shared instances unless a test puts its own in place.
    SessionRegistry* sessions = nullptr;
    AgentDoneAnnouncer* announcer = nullptr;
    ScreenStatusInference* inference = nullptr;
    // The agent's last reply for the announcer; the default reads the Claude transcript or the
    // Codex session log of the pane's session.
    std::function<std::optional<std::string>(const AgentPane& pane)> lastReply;
    using PaneRefresh = std::function<void(const std::string& paneID, AgentPane::Kind kind, const std::string& cwd)>;
    // The shared progress and digest stores unless replaced.
    PaneRefresh refreshProgress, refreshDigest;
    // A turn started in the pane: the digest store waits no longer for the last one's reply.
    std::function<void(const std::string& paneID)> digestTurnStarted;
    // How the pane's turn ended when it ended with `to`: for done, a failure its program's hook
    // kept; for failed, that or what its screen says; for idle (a turn that ended unannounced),
    // what its screen says. Nothing: finished. A failure makes the status failed.
    std::function<std::optional<TurnEnding>(const AgentPane& pane, AgentPane::Status to)> turnEnding;
    // Whether the pane's program has ended (its host holds an exited process): such a pane is
    // at rest, and a late report that it works or asks changes nothing.
    std::function<bool(const std::string& paneID)> programEnded;
    // Starts a checkpoint of a finished agent turn (the handler's own queue unless replaced).
    std::function<void(const std::string& paneID, const std::string& name, const std::string& cwd)> captureCheckpoint;

    // Installs the handlers into the centre, starts it and, for a window that launches
    // processes, the screen inference.
    void configureOnAppear(AgentStatusCenter& center, bool launchesProcesses);

    void handle(const std::string& paneID, AgentPane::Status status);
    // Input into a pane; `submitted` when it submitted a turn.
    void input(const std::string& paneID, bool submitted = false);

    // The pane's display name: its own name, else its kind's word.
    static std::string displayName(const AgentPane& pane);
    static std::optional<std::string> defaultLastReply(const AgentPane& pane, const SessionRegistry& sessions);
    // Where a pane's agent works: its work tree, else its workspace's folder, else the home folder.
    static std::string workingDirectory(const AgentPane& pane, const WorkspaceSpace* space);

Q_SIGNALS:
    // One per applied change (repeats are not reported).
    void statusApplied(const QString& paneID, const QString& from, const QString& to);


private:
    Window window_;
    std::unique_ptr<CheckpointQueue> checkpoints_;
};

}  // namespace kestrune
