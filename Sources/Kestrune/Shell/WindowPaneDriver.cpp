#include "Shell/WindowPaneDriver.h"

#include "Panes/TurnEndings.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include <filesystem>
#include <set>

#include "Agents/AgentModels.h"
#include "Agents/AgentReplyReader.h"
#include "Agents/SessionDiscovery.h"
#include "Git/CheckoutGuard.h"
#include "Workspace/ShellQuoting.h"
#include "MainWindow/WindowModel.h"
#include "Panes/AgentPaneController.h"
#include "Panes/AgentStatusCenter.h"
#include "Panes/AgentStatusHandler.h"
#include "Panes/AttentionAcks.h"
#include "Workspace/AttentionInbox.h"
#include "Panes/PaneHostStore.h"
#include "Panes/PaneRoom.h"
#include "Panes/SessionRegistry.h"
#include "Panes/TerminalHost.h"
#include "Panes/TranscriptTail.h"
#include "Review/ReviewPrompt.h"
#include "Support/LoginEnvironment.h"
#include "Support/Log.h"
#include "Support/Paths.h"
#include "Support/Unicode.h"

namespace kestrune {

namespace {

std::string standardised(const std::string& path) {
    std::error_code ec;
    auto canonical = std::filesystem::weakly_canonical(std::filesystem::path(path), ec);
    std::string out = (ec ? std::filesystem::path(path).lexically_normal() : canonical).string();
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

bool isWord(const std::string& s) {
    if (s.empty() || s.size() > 16) return false;
    for (char c : s)
        if (c < 'a' || c > 'z') return false;
    return true;
}

}  // namespace

WindowPaneDriver::WindowPaneDriver(WindowLookup window, ProfileLookup profiles, QObject* parent)
    : QObject(parent),
      claudeProjectsRoot(SessionDiscovery::defaultClaudeProjectsRoot()),
      codexSessionsRoot(SessionDiscovery::defaultCodexSessionsRoot()),
      window_(std::move(window)),
      profiles_(std::move(profiles)) {}

WindowPaneDriver::~WindowPaneDriver() = default;

bool WindowPaneDriver::isBound() const { return window_ && window_(); }

std::optional<std::string> WindowPaneDriver::workspaceID(const std::string& project) const {
    WindowModel* model = window_ ? window_() : nullptr;
    if (!model) return std::nullopt;
    std::string wanted = standardised(project);
    for (const auto& space : model->state().spaces)
        if (space.path && !space.remoteHostID && standardised(*space.path) == wanted) return space.id;
    return std::nullopt;
}

Result<std::string, WorkflowPaneError> WindowPaneDriver::launchCommand(const AgentLaunchProfile& profile,
                                                                       const LaunchRequest& request) {
    std::string command = unicode::trimmed(profile.command).empty() ? defaultLaunchCommand(profile.kind) : profile.command;
    if (request.model) {
        if (!AgentModels::supportsModel(profile.kind))
            return unexpected(WorkflowPaneError{WorkflowPaneError::Kind::invalidParams,
                                                std::string(wireName(profile.kind)) +
                                                    " agents have no model flag \u2014 omit 'model'"});
        command = AgentModels::rewriting(command, profile.kind, *request.model);
    }
    // Only codex takes a reasoning effort; other agents run at their own.
    if (request.effort && profile.kind == AgentPane::Kind::codex && isWord(*request.effort))
        command += " -c " + shellQuoted("model_reasoning_effort=\"" + *request.effort + "\"");
    if (request.autonomy) command += AgentAutonomy::arguments(profile.kind);
    return command;
}

Result<WorkflowPaneDriver::Launched, WorkflowPaneError> WindowPaneDriver::launch(const LaunchRequest& request) {
    WindowModel* model = window_ ? window_() : nullptr;
    if (!model) return unexpected(WorkflowPaneError::unbound());
    std::optional<AgentLaunchProfile> profile = this->profile(request.profileID);
    if (!profile)
        return unexpected(WorkflowPaneError{WorkflowPaneError::Kind::profileNotFound,
                                            "no launch profile '" + request.profileID + "'"});
    auto command = launchCommand(*profile, request);
    if (!command) return unexpected(command.error());
    AgentLaunchProfile launched = *profile;
    launched.command = *command;

    std::string spaceID, tabID, paneID, workspacePath;
    model->change([&](WorkspaceState& s) {
        const WorkspaceSpace* space = nullptr;
        if (request.spaceID)
            for (const auto& sp : s.spaces)
                if (sp.id == *request.spaceID) space = &sp;
        if (!space) space = s.selectedSpace();
        if (!space) return;
        spaceID = space->id;
        workspacePath = space->path.value_or("");
        const std::string selectedTab = space->selectedTabID;
        std::string name = request.name.value_or(launched.name);
        WorkspaceState::ProfilePaneOptions options;
        options.autoStart = true;
        options.taskSummary = request.task;
        options.spaceID = spaceID;
        options.name = name;
        if (request.tabID && std::any_of(space->tabs.begin(), space->tabs.end(), [&](const WorkspaceTab& t) { return t.id == *request.tabID; })) {
            // The run's tab while it has room for another pane.
            auto placed = PaneRoom::placeLaunch(s, name, [&](WorkspaceState& t, const std::optional<std::string>& tab) {
                options.tabID = tab.value_or(*request.tabID);
                return t.addAgentPane(launched, options);
            });
            paneID = placed.paneID;
            tabID = placed.tabID;
        } else {
            tabID = s.addTab(name, spaceID);
            options.tabID = tabID;
            paneID = s.addAgentPane(launched, options);
        }
        // A run's turns work beside the user: whatever tab the user was on stays in front.
        if (auto* sp = s.space(spaceID); sp && !selectedTab.empty()) sp->selectedTabID = selectedTab;
    });
    if (paneID.empty()) return unexpected(WorkflowPaneError::noWorkspace());
    const AgentPane* pane = findPane(paneID);
    if (!pane) return unexpected(WorkflowPaneError::paneNotFound(paneID));
    TerminalHost* host = model->hosts().host(QString::fromStdString(paneID));
    auto controller = std::make_unique<AgentPaneController>(*pane, host);
    controller->launchProfile = launched;
    if (!workspacePath.empty()) controller->workspacePath = workspacePath;
    controller->tabID = tabID;
    controller->autoStart = true;
    // A node's brief is the workflow's, not a task the user typed: it is not offered again as a
    // recent task.
    controller->recordsRecentTask = false;
    controller->memoryTools = request.sharedMemory;
    // Its process's start and end reach the window's status for the pane like any pane's.
    QPointer<WindowModel> window(model);
    controller->callbacks.onStatusChange = [window, paneID](AgentPane::Status status) {
        if (window) window->statusHandler().handle(paneID, status);
    };
    controller->startSession(std::nullopt);
    controllers_[paneID] = std::move(controller);
    watchEnd(paneID, host);
    // The opening task is a submitted turn: the pane is at work until its agent says otherwise.
    model->statusHandler().input(paneID, true);
    launchesByPane_[paneID] = Launch{launched.kind};
    return Launched{paneID, tabID};
}

void WindowPaneDriver::watchEnd(const std::string& paneID, TerminalHost* host) {
    WindowModel* model = window_ ? window_() : nullptr;
    if (!model || !host || !watchedHosts_.insert(paneID).second) return;
    // A run's pane is seldom on screen, and only a pane's view passes its process's end on: the
    // window hears of it here, as it would from the view, so an ended agent reads as working no more.
    QPointer<WindowModel> window(model);
    QPointer<TerminalHost> watched(host);
    connect(host, &TerminalHost::statusChanged, this, [window, watched, paneID] {
        if (!window || !watched || watched->status().kind != TerminalHost::Status::Kind::exited) return;
        window->statusHandler().handle(paneID, watched->status().exitCode == 0 ? AgentPane::Status::done
                                                                                : AgentPane::Status::idle);
    });
    connect(host, &QObject::destroyed, this, [this, paneID] { watchedHosts_.erase(paneID); });
}

std::optional<AgentLaunchProfile> WindowPaneDriver::profile(const std::string& profileID) const {
    for (const auto& p : profiles_ ? profiles_() : AgentLaunchProfile::defaultProfiles())
        if (p.id == profileID) return p;
    if (WindowModel* model = window_ ? window_() : nullptr)
        for (const auto& p : model->state().transientLaunchProfiles)
            if (p.id == profileID) return p;
    return std::nullopt;
}

std::optional<std::string> WindowPaneDriver::failureReason(const std::string& paneID) const {
    auto ending = TurnEndings::shared().find(paneID);
    if (!ending || ending->kind != TurnEnding::Kind::failed || ending->text.empty()) return std::nullopt;
    return ending->text;
}

std::optional<uint64_t> WindowPaneDriver::turnReports(const std::string& paneID) const {
    const AgentPane* pane = findPane(paneID);
    if (!pane) return std::nullopt;
    using K = AgentPane::Kind;
    AgentStatusCenter& center = AgentStatusCenter::shared();
    // The programs whose hooks (opencode's plugin, when it was written) tell a turn's start.
    const bool tells = pane->kind == K::claude || pane->kind == K::codex || pane->kind == K::grok ||
                       (pane->kind == K::opencode && center.hasOpencodePlugin());
    if (!tells) return std::nullopt;
    return center.hookReports(paneID);
}

std::optional<std::string> WindowPaneDriver::programEnded(const std::string& paneID) const {
    WindowModel* model = window_ ? window_() : nullptr;
    const AgentPane* pane = findPane(paneID);
    if (!model || !pane) return std::nullopt;
    TerminalHost* host = model->hosts().existingHost(QString::fromStdString(paneID));
    if (!host || host->status().kind != TerminalHost::Status::Kind::exited) return std::nullopt;
    std::string name(wireName(pane->kind));
    if (!host->unreachableReason().isEmpty()) return name + " was not started: " + host->unreachableReason().toStdString();
    if (host->stopAsked()) return name + " was stopped";
    if (auto code = host->status().exitCode) return name + " exited with status " + std::to_string(*code);
    return name + " has stopped";
}

std::optional<std::string> WindowPaneDriver::launchObstacle(const std::string& profileID) const {
    auto found = profile(profileID);
    // A container runs as its own user, with its own environment.
    if (!found || found->kind != AgentPane::Kind::claude || found->executorID) return std::nullopt;
    if (::geteuid() != 0) return std::nullopt;
    // The variable claude itself looks at to allow it in a sandbox, as the agents get it: from the
    // login shell that starts each of them (~/.profile may set it), else this process's own.
    // Only a root user waits here for the login shell's first capture.
    std::optional<std::string> sandbox;
    if (const char* own = std::getenv("IS_SANDBOX")) sandbox = own;
    if (auto login = LoginEnvironment::shared().get()) {
        auto it = login->find("IS_SANDBOX");
        sandbox = it == login->end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    // claude accepts exactly "1".
    if (sandbox == "1") return std::nullopt;
    return "claude refuses --dangerously-skip-permissions, which a run starts its agents with, when Kestrune runs as "
           "the root user. Run Kestrune as a regular user (or, inside a sandbox, with IS_SANDBOX=1).";
}

const AgentPane* WindowPaneDriver::findPane(const std::string& paneID, std::string* workspacePath,
                                            std::string* tabID) const {
    WindowModel* model = window_ ? window_() : nullptr;
    if (!model) return nullptr;
    for (const auto& space : model->state().spaces)
        for (const auto& tab : space.tabs)
            for (const auto& pane : tab.panes)
                if (pane.id == paneID) {
                    if (workspacePath) *workspacePath = space.path.value_or("");
                    if (tabID) *tabID = tab.id;
                    return &pane;
                }
    return nullptr;
}

TerminalHost* WindowPaneDriver::liveHost(const std::string& paneID) const {
    WindowModel* model = window_ ? window_() : nullptr;
    if (!model || !findPane(paneID)) return nullptr;
    TerminalHost* host = model->hosts().existingHost(QString::fromStdString(paneID));
    return host && host->status().isRunning() ? host : nullptr;
}

bool WindowPaneDriver::hasPane(const std::string& paneID) const { return findPane(paneID) != nullptr; }

// A process asked to end reads as running until the daemon reports its exit; it takes no more
// turns, so it counts as ended at once.
bool WindowPaneDriver::isAlive(const std::string& paneID) const {
    TerminalHost* host = liveHost(paneID);
    return host && !host->stopAsked();
}

bool WindowPaneDriver::adopt(const std::string& paneID) {
    WindowModel* model = window_ ? window_() : nullptr;
    if (!model) return false;
    for (const auto& space : model->state().spaces)
        for (const auto& tab : space.tabs)
            for (const auto& pane : tab.panes) {
                if (pane.id != paneID) continue;
                if (space.isRemote() || !AttentionInbox::isAgent(pane.kind)) return false;
                TerminalHost* host = model->hosts().existingHost(QString::fromStdString(paneID));
                // The daemon named the pane live at the restore, or its host runs already.
                if (!pane.adoptsProcess && !(host && host->status().isRunning())) return false;
                host = model->hosts().reach(space, pane);
                if (!host || host->status().kind == TerminalHost::Status::Kind::exited) return false;
                launchesByPane_[paneID] = Launch{pane.kind};
                watchEnd(paneID, host);
                return true;
            }
    return false;
}

bool WindowPaneDriver::takingBack(const std::string& paneID) const {
    WindowModel* model = window_ ? window_() : nullptr;
    TerminalHost* host = model && findPane(paneID) ? model->hosts().existingHost(QString::fromStdString(paneID)) : nullptr;
    return host && (host->status() == TerminalHost::Status::idle() || host->isReplaying());
}

bool WindowPaneDriver::launchCutOff(const std::string& paneID) const {
    WindowModel* model = window_ ? window_() : nullptr;
    const AgentPane* pane = findPane(paneID);
    if (!model || !pane || pane->adoptsProcess || pane->restoredExitCode || !AttentionInbox::isAgent(pane->kind)) return false;
    if (TerminalHost* host = model->hosts().existingHost(QString::fromStdString(paneID));
        host && host->status() != TerminalHost::Status::idle())
        return false;
    // A launch is recorded right before its program starts.
    return !(sessions ? *sessions : SessionRegistry::shared()).record(paneID);
}

std::optional<std::string> WindowPaneDriver::tabOf(const std::string& paneID) const {
    std::string tab;
    if (!findPane(paneID, nullptr, &tab)) return std::nullopt;
    return tab;
}

void WindowPaneDriver::interrupt(const std::string& paneID) {
    // Esc stops a turn in both agents' interfaces and leaves their prompt.
    if (TerminalHost* host = liveHost(paneID)) host->write("\x1b");
}

void WindowPaneDriver::endProcess(const std::string& paneID) {
    if (TerminalHost* host = liveHost(paneID)) host->stop();
}

void WindowPaneDriver::closePane(const std::string& paneID) {
    WindowModel* model = window_ ? window_() : nullptr;
    std::string tab;
    const AgentPane* found = model ? findPane(paneID, nullptr, &tab) : nullptr;
    if (!found) return;
    const AgentPane::Kind kind = found->kind;
    std::optional<std::string> remoteHostID;
    for (const auto& space : model->state().spaces)
        for (const auto& t : space.tabs)
            for (const auto& p : t.panes)
                if (p.id == paneID) remoteHostID = space.remoteHostID;
    model->change([&](WorkspaceState& s) {
        // Closing works on the selected tab: the pane's is selected for it, the user's view stays.
        std::string viewedSpace = s.selectedSpaceID;
        std::optional<std::string> viewedTab;
        if (const WorkspaceSpace* viewed = s.space(viewedSpace)) viewedTab = viewed->selectedTabID;
        for (const auto& space : s.spaces) {
            bool holds = std::any_of(space.tabs.begin(), space.tabs.end(), [&](const WorkspaceTab& t) { return t.id == tab; });
            if (!holds) continue;
            std::string spaceID = space.id, spaceTab = space.selectedTabID;
            s.selectedSpaceID = spaceID;
            s.selectTab(tab);
            s.closeAgentPane(paneID);
            if (!spaceTab.empty()) s.selectTab(spaceTab);
            break;
        }
        s.selectedSpaceID = viewedSpace;
        if (viewedTab && !viewedTab->empty()) s.selectTab(*viewedTab);
    });
    controllers_.erase(paneID);
    launchesByPane_.erase(paneID);
    model->hosts().closeEnding(paneID, kind, remoteHostID);
}

void WindowPaneDriver::holdForRun(const std::string& paneID, bool held) {
    AttentionAcks& acks = AttentionAcks::shared();
    if (!held)
        // Let go, the run's last finished turn stays seen until the pane works or asks again.
        if (const AgentPane* pane = findPane(paneID); pane && pane->status == AgentPane::Status::done) {
            auto seen = acks.paneIDs();
            seen.insert(paneID);
            acks.setPaneIDs(std::move(seen));
        }
    acks.setRunPane(paneID, held);
}

std::vector<std::string> WindowPaneDriver::busyInCheckout(const std::string& project) const {
    std::vector<std::string> names;
    WindowModel* model = window_ ? window_() : nullptr;
    if (!model) return names;
    std::string wanted = standardised(project);
    for (const auto& space : model->state().spaces)
        if (space.path && !space.remoteHostID && standardised(*space.path) == wanted)
            for (const auto& blocker : CheckoutGuard::blockers(space)) names.push_back(blocker.name);
    return names;
}

Result<void, WorkflowPaneError> WindowPaneDriver::sendText(const std::string& paneID, const std::string& text, bool submit) {
    WindowModel* model = window_ ? window_() : nullptr;
    if (!model) return unexpected(WorkflowPaneError::unbound());
    if (!findPane(paneID)) return unexpected(WorkflowPaneError::paneNotFound(paneID));
    TerminalHost* host = model->hosts().existingHost(QString::fromStdString(paneID));
    if (!host || !host->status().isRunning()) return unexpected(WorkflowPaneError::hostNotRunning());
    // A brief of several lines goes in as one paste, as the agent programs take it: typed, its
    // first line break would submit the first line alone as a turn.
    host->sendText(ReviewPrompt::forTerminal(text, host->bracketedPaste()), submit);
    // A submitted turn sets the pane to work in the window, as a turn the user submits does.
    if (submit) model->statusHandler().input(paneID, true);
    return {};
}

Result<std::string, WorkflowPaneError> WindowPaneDriver::paneStatus(const std::string& paneID) {
    WindowModel* model = window_ ? window_() : nullptr;
    if (!model) return unexpected(WorkflowPaneError::unbound());
    if (!findPane(paneID)) return unexpected(WorkflowPaneError::paneNotFound(paneID));
    TerminalHost* host = model->hosts().existingHost(QString::fromStdString(paneID));
    // An agent whose process ended has finished its turn, whatever it last reported.
    if (host && host->status().kind == TerminalHost::Status::Kind::exited) return std::string("done");
    // Also one never shown since the start, whose process ended before it.
    const AgentPane* pane = findPane(paneID);
    if (!host && pane->process.ended()) return std::string("done");
    return std::string(wireName(pane->status));
}

std::optional<std::string> WindowPaneDriver::lastAgentReply(const std::string& paneID) {
    if (!launchesByPane_.count(paneID)) return std::nullopt;
    // The session the pane's own program reported, never another log of its folder.
    auto record = (sessions ? *sessions : SessionRegistry::shared()).record(paneID);
    if (!record) return std::nullopt;
    return TranscriptTail::lastReply(*record, {claudeProjectsRoot, codexSessionsRoot});
}

std::optional<std::string> WindowPaneDriver::readScreen(const std::string& paneID, int lines) {
    WindowModel* model = window_ ? window_() : nullptr;
    if (!model || !findPane(paneID)) return std::nullopt;
    TerminalHost* host = model->hosts().existingHost(QString::fromStdString(paneID));
    if (!host) return std::nullopt;
    return host->readScreen(lines);
}

}  // namespace kestrune
