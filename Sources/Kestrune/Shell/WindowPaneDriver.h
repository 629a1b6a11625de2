#pragma once
// The runner's pane driver over the main window: an agent pane is a new tab of the project's
// workspace in the window's live state, started through its terminal host in the daemon; its
// status is the window's own for the pane, never a copy.
#include <QObject>
#include <QPointer>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Support/Dates.h"
#include "Workspace/AgentLaunchProfile.h"
#include "Workspace/AgentPane.h"
#include "WorkflowEngine/WorkflowPaneDriver.h"

namespace kestrune {

class WindowModel;
class AgentPaneController;
class TerminalHost;
class SessionRegistry;

class WindowPaneDriver : public QObject, public WorkflowPaneDriver {
    Q_OBJECT
public:
    using WindowLookup = std::function<WindowModel*()>;
    using ProfileLookup = std::function<std::vector<AgentLaunchProfile>()>;

    WindowPaneDriver(WindowLookup window, ProfileLookup profiles, QObject* parent = nullptr);
    ~WindowPaneDriver() override;

    bool isBound() const override;
    std::optional<std::string> workspaceID(const std::string& project) const override;
    Result<Launched, WorkflowPaneError> launch(const LaunchRequest& request) override;
    Result<void, WorkflowPaneError> sendText(const std::string& paneID, const std::string& text, bool submit) override;
    Result<std::string, WorkflowPaneError> paneStatus(const std::string& paneID) override;
    std::optional<std::string> lastAgentReply(const std::string& paneID) override;
    std::optional<std::string> readScreen(const std::string& paneID, int lines) override;
    bool hasPane(const std::string& paneID) const override;
    bool isAlive(const std::string& paneID) const override;
    bool adopt(const std::string& paneID) override;
    bool takingBack(const std::string& paneID) const override;
    bool launchCutOff(const std::string& paneID) const override;
    std::optional<std::string> tabOf(const std::string& paneID) const override;
    void interrupt(const std::string& paneID) override;
    void endProcess(const std::string& paneID) override;
    void closePane(const std::string& paneID) override;
    void holdForRun(const std::string& paneID, bool held) override;
    std::vector<std::string> busyInCheckout(const std::string& project) const override;
    std::optional<std::string> programEnded(const std::string& paneID) const override;
    std::optional<uint64_t> turnReports(const std::string& paneID) const override;
    std::optional<std::string> failureReason(const std::string& paneID) const override;
    std::optional<std::string> launchObstacle(const std::string& profileID) const override;

    // The command line a launch runs: the profile's, with the model selected, an effort level
    // for the kinds that take one and the autonomy flag; an error for a model the kind lacks.
    // Roots of the agents' own transcripts (tests point them elsewhere).
    std::filesystem::path claudeProjectsRoot, codexSessionsRoot;
    // Whose records name each pane's session; the shared registry when none.
    SessionRegistry* sessions = nullptr;

    static Result<std::string, WorkflowPaneError> launchCommand(const AgentLaunchProfile& profile,
                                                                const LaunchRequest& request);

private:
    std::optional<AgentLaunchProfile> profile(const std::string& profileID) const;
    // Passes the end of the pane's process on to the window's status for the pane.
    void watchEnd(const std::string& paneID, TerminalHost* host);
    const AgentPane* findPane(const std::string& paneID, std::string* workspacePath = nullptr,
                              std::string* tabID = nullptr) const;
    TerminalHost* liveHost(const std::string& paneID) const;

    WindowLookup window_;
    ProfileLookup profiles_;
    std::map<std::string, std::unique_ptr<AgentPaneController>> controllers_;
    struct Launch {
        AgentPane::Kind kind = AgentPane::Kind::claude;
    };
    std::map<std::string, Launch> launchesByPane_;
    std::set<std::string> watchedHosts_;
};

}  // namespace kestrune
