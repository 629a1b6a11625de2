#pragma once
// What a window does with a reported pane status: applies it to the pane, and on a real change
// records it in the session registry, notifies (blocked; running to done or idle) and hands it to
// the done announcer. A status equal to the pane's current one is no event: a hook that writes
// "blocked" twice raises one notification. Input into a blocked agent pane turns it back to
// running and relatches its screen inference.
#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <string>

#include "Workspace/AgentPane.h"

namespace kestrune {

class AgentDoneAnnouncer;
class AgentStatusCenter;
class ScreenStatusInference;
class SessionRegistry;
struct WorkspaceState;

class AgentStatusHandler : public QObject {
    Q_OBJECT
public:
    struct Window {
        std::function<const WorkspaceState&()> state;
        std::function<void(const std::string& paneID, AgentPane::Status status)> apply;
    };
    AgentStatusHandler(Window window, QObject* parent = nullptr);

    // Collaborators; the shared instances unless a test puts its own in place.
    SessionRegistry* sessions = nullptr;
    AgentDoneAnnouncer* announcer = nullptr;
    ScreenStatusInference* inference = nullptr;
    // The agent's last reply for the announcer; the default reads the Claude transcript or the
    // Codex session log of the pane's session.
    std::function<std::optional<std::string>(const AgentPane& pane)> lastReply;

    // Installs the handlers into the centre, starts it and, for a window that launches
    // processes, the screen inference.
    void configureOnAppear(AgentStatusCenter& center, bool launchesProcesses);

    void handle(const std::string& paneID, AgentPane::Status status);
    void input(const std::string& paneID);

    // The pane's display name: its own name, else its kind's word.
    static std::string displayName(const AgentPane& pane);
    static std::optional<std::string> defaultLastReply(const AgentPane& pane, const SessionRegistry& sessions);

Q_SIGNALS:
    // One per applied change (repeats are not reported).
    void statusApplied(const QString& paneID, const QString& from, const QString& to);

private:
    Window window_;
};

}  // namespace kestrune
