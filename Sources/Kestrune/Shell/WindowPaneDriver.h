#pragma once
// The runner's pane driver over the main window: an agent pane is a new tab of the project's
// workspace in the window's live state, started through its terminal host in the daemon; its
// status words come from the agents' status files.
#include <QObject>
#include <QPointer>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Support/Dates.h"
#include "Workspace/AgentLaunchProfile.h"
#include "Workspace/AgentPane.h"
#include "WorkflowEngine/WorkflowPaneDriver.h"

namespace kestrune {

class WindowModel;
class AgentPaneController;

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

    // A status word from an agent's status file.
    void statusArrived(const std::string& paneID, AgentPane::Status status);

    // The command line a launch runs: the profile's, with the model selected, an effort level
    // for the kinds that take one and the autonomy flag; an error for a model the kind lacks.
    // Roots of the agents' own transcripts (tests point them elsewhere).
    std::filesystem::path claudeProjectsRoot, codexSessionsRoot;

    static Result<std::string, WorkflowPaneError> launchCommand(const AgentLaunchProfile& profile,
                                                                const LaunchRequest& request);

private:
    const AgentPane* findPane(const std::string& paneID, std::string* workspacePath = nullptr) const;

    WindowLookup window_;
    ProfileLookup profiles_;
    std::map<std::string, std::unique_ptr<AgentPaneController>> controllers_;
    std::map<std::string, AgentPane::Status> statuses_;
    struct Launch {
        AgentPane::Kind kind = AgentPane::Kind::claude;
        std::string cwd;
        Date at{};
        std::optional<std::filesystem::path> transcript;  // found once, then kept
    };
    std::map<std::string, Launch> launchesByPane_;
};

}  // namespace kestrune
