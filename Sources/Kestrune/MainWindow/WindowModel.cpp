#include "MainWindow/WindowModel.h"

#include <QCoroFuture>
#include <QCoroTask>
#include <QFontDatabase>
#include <QPointer>
#include <QTimer>
#include <QQmlEngine>
#include <cstdlib>
#include <set>

#include "Browser/BrowserController.h"
#include "Browser/BrowserStore.h"
#include "MemoryGraph/GraphController.h"
#include "MemoryGraph/GraphStore.h"
#include "DesignSystem/FrameBeat.h"
#include "DesignSystem/ThemeModel.h"
#include "MainWindow/ContentViewController.h"
#include "MainWindow/WorkspaceStore.h"
#include "Panes/AgentStatusCenter.h"
#include "Panes/AgentStatusHandler.h"
#include "Panes/DaemonWatch.h"
#include "Panes/EndedScreenStore.h"
#include "Panes/HostRequestQueue.h"
#include "Panes/NotchController.h"
#include "Agents/SessionDiscovery.h"
#include "Panes/AgentPaneServices.h"
#include "Panes/ScreenStatusInference.h"
#include "Panes/SessionRegistry.h"
#include "Panes/UsageTracker.h"
#include "Platform/AppCommands.h"
#include "Platform/PoolWork.h"
#include "Panes/PaneHostStore.h"
#include "Panes/PaneTerminalView.h"
#include "Panes/TerminalHost.h"
#include "Support/Paths.h"
#include "Support/UUID.h"
#include "Support/UserDefaults.h"
#include "Support/UUID.h"

namespace kestrune {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

constexpr const char* kRightSidebarCollapsed = "Kestrune.rightSidebarCollapsed";
constexpr const char* kRightSidebarWidth = "Kestrune.rightSidebarWidth";

}  // namespace

WindowModel::WindowModel(ThemeModel& theme, WorkspaceState state, bool launchesProcesses, bool persistsState,
                         QObject* parent)
    : QObject(parent),
      theme_(&theme),
      // The user's own window: samples left from a first start go once a real workspace is there.
      state_(persistsState ? WorkspaceStore::withoutUnusedSamples(std::move(state)) : std::move(state)),
      launchesProcesses_(launchesProcesses),
      persistsState_(persistsState),
      hosts_(std::make_unique<PaneHostStore>()),
      browsers_(std::make_unique<BrowserStore>()),
      graphs_(std::make_unique<GraphStore>()) {
    connect(&FrameBeat::shared(), &FrameBeat::beat, this, [this] {
        if (!statusesChanged_.empty()) flushStatuses();
    });
    statusSave_.setSingleShot(true);
    statusSave_.setInterval(1000);
    connect(&statusSave_, &QTimer::timeout, this, &WindowModel::saveStatuses);
    statusHandler_ = std::make_unique<AgentStatusHandler>(AgentStatusHandler::Window{
        [this]() -> const WorkspaceState& { return state_; },
        [this](const std::string& paneID, AgentPane::Status status) { applyPaneStatus(paneID, status); },
        [this](const std::string& spaceID) {
            change([&](WorkspaceState& s) { s.markUnread(spaceID, dates::now()); });
        }});
    // A remote workspace's agent panes have their screens read: a status poll resting on idle
    // shells hears when some come.
    connect(this, &WindowModel::stateChanged, this, [this] {
        if (statusHandler_ && statusHandler_->inference) statusHandler_->inference->remotePanesMayHaveChanged();
    });
    // A browser pane keeps the address it shows, so a restart opens the same page.
    browsers_->onPageURLChanged = [this](const std::string& paneID, const std::string& url) {
        const AgentPane* shown = nullptr;
        for (const auto& s : state_.spaces)
            for (const auto& t : s.tabs)
                if (const AgentPane* p = t.pane(paneID)) shown = p;
        if (!shown || shown->kind != AgentPane::Kind::browser || shown->url == url) return;
        change([&](WorkspaceState& st) {
            for (auto& s : st.spaces)
                for (auto& t : s.tabs)
                    if (AgentPane* p = t.pane(paneID)) p->url = url;
        });
    };
    usage_ = std::make_unique<UsageTracker>(SessionRegistry::shared(), SessionDiscovery::defaultClaudeProjectsRoot());
    AgentPaneServices::shared().usage = [tracker = usage_.get()](const std::string& paneID) -> std::optional<PaneUsage> {
        auto entry = tracker->usage(paneID);
        if (!entry) return std::nullopt;
        return PaneUsage{entry->usage, entry->cost};
    };
    connect(usage_.get(), &UsageTracker::usageChanged, &AgentPaneStoreEvents::shared(), &AgentPaneStoreEvents::notify);
    connect(&AppCommands::shared(), &AppCommands::jumpToPane, this,
            [this](const QString& paneID) { jumpToPane(paneID.toStdString()); });
    // Every window that uses the right sidebar's keys sees the same values.
    defaultsObserver_ = UserDefaults::standard().addObserver([this](const std::string& key) {
        if (key == kRightSidebarCollapsed || key == kRightSidebarWidth)
            QMetaObject::invokeMethod(this, [this] { Q_EMIT viewStateChanged(); }, Qt::QueuedConnection);
    });
    // Panes that reported through status files before a restart still do: screen inference must
    // not overwrite the statuses they come back with.
    if (persistsState_) {
        auto last = WorkspaceStore::lastStatuses(UserDefaults::standard());
        AgentStatusCenter::shared().restoreHookCoverage(last.hookCovered);
        AgentStatusCenter::shared().restoreStatusTimes(last.appliedAt);
        statusTakenAt_ = last.appliedAt;
        for (const auto& space : state_.spaces)
            if (space.remoteHostID)
                for (const auto& tab : space.tabs)
                    for (const auto& pane : tab.panes)
                        if (auto it = last.statuses.find(pane.id); it != last.statuses.end())
                            remoteStatusesBeforeStart_.emplace(pane.id, it->second);
    }
    // A window that starts no processes (a preview, a picture) has none to follow.
    if (launchesProcesses_) {
        takeKeptEnds();
        connect(hosts_.get(), &PaneHostStore::hostStatusChanged, this, &WindowModel::hostProcessChanged);
    }
    refresh();
    save();
    published_->store(std::make_shared<const WorkspaceState>(state_));
    content_ = std::make_unique<ContentViewController>(*this);
}

void WindowModel::takeKeptEnds() {
    const auto folder = EndedScreenStore::defaultFolder();
    const auto& chat = AgentPaneServices::shared().hasChatConversation;
    std::vector<std::string> toRead;
    for (auto& space : state_.spaces)
        for (auto& tab : space.tabs)
            for (auto& pane : tab.panes) {
                // A chat pane runs its program per turn: its terminal's end tells nothing of it.
                const bool chats = chat && chat(pane.id);
                if (chats && pane.process.life == AgentPane::Process::Life::exited) pane.process = {};
                const bool undecided = pane.process.life == AgentPane::Process::Life::unknown && !pane.autoStart;
                if (!runsProcess(pane.kind) || (!undecided && !chats)) continue;
                auto kept = EndedScreenStore::fileOf(folder, pane.id);
                std::error_code ec;
                if (!kept || !std::filesystem::exists(*kept, ec)) continue;
                // A remote pane is kept only when Quit and Stop All Agents stopped it; until its
                // host says it runs after all, it reads stopped. So is a chat pane's terminal,
                // which its status asks of until it has a host. Which the file says is read off
                // the GUI thread: it may be a screen of megabytes.
                if (space.remoteHostID || chats) {
                    toRead.push_back(pane.id);
                    continue;
                }
                pane.process = AgentPane::Process::stopped();
                pane.status = AgentPane::Status::idle;
            }
    if (toRead.empty()) return;
    [](QPointer<WindowModel> self, std::filesystem::path folder, std::vector<std::string> ids) -> QCoro::Task<> {
        using Read = std::vector<std::pair<std::string, bool>>;
        QFuture<Read> work = onPoolOr(Read{}, [folder, ids] {
            Read read;
            for (const auto& id : ids) {
                auto kept = EndedScreenStore::load(folder, id);
                read.emplace_back(id, kept && kept->stoppedWithApp);
            }
            return read;
        }, HostRequestQueue::requestPool(), "WindowModel");
        const Read read = co_await work;
        if (self) self->takeStoppedWithApp(read);
    }(QPointer<WindowModel>(this), folder, std::move(toRead));
}

void WindowModel::takeStoppedWithApp(const std::vector<std::pair<std::string, bool>>& read) {
    const auto& chat = AgentPaneServices::shared().hasChatConversation;
    std::vector<std::string> stopped;
    for (const auto& [id, stoppedWithApp] : read) {
        const AgentPane* pane = state_.findPane(id);
        if (!stoppedWithApp || !pane) continue;
        // Started or taken up meanwhile: what runs now stands.
        if (const TerminalHost* host = hosts_->existingHost(q(id));
            host && (host->status().isRunning() || host->launchInFlight() || host->waitingToStart()))
            continue;
        if (chat && chat(id)) PaneHostStore::chatsStoppedWithApp().insert(id);
        // Its process told of meanwhile (adopted, or ended by itself): that stands too.
        if (pane->process.life == AgentPane::Process::Life::unknown && !pane->autoStart) stopped.push_back(id);
    }
    if (stopped.empty()) return;
    // As the start would have had it: what the pane was before it is no event of this run.
    change([&](WorkspaceState& s) {
        for (const auto& id : stopped) {
            s.updateAgentPaneProcess(id, AgentPane::Process::stopped());
            s.updateAgentPaneStatus(id, AgentPane::Status::idle);
        }
    });
}

void WindowModel::hostProcessChanged(const QString& paneID) {
    const TerminalHost* host = hosts_->existingHost(paneID);
    if (!host) return;
    const std::string id = paneID.toStdString();
    const TerminalHost::Status status = host->status();
    if (status.isRunning()) {
        // A remote pane kept as stopped that runs after all (its host was not reached by the
        // stop) is kept so no more.
        if (host->remoteClient()) EndedScreenStore::forget(EndedScreenStore::defaultFolder(), id);
        return applyPaneProcess(id, AgentPane::Process::running());
    }
    // Idle: not started yet, or closing; what is known of it stands.
    if (status.kind != TerminalHost::Status::Kind::exited) return;
    // A chat pane runs its program per turn: its terminal's end tells nothing of the pane.
    if (auto& chat = AgentPaneServices::shared().hasChatConversation; chat && chat(id)) return;
    // Shown as it ended before this start: the start's account of it stands.
    const AgentPane* pane = state_.findPane(id);
    if (host->endedBeforeRestart() && pane && pane->process.ended()) return;
    // Stopped by a stop (the user's, a run's, Quit and Stop All Agents) or lost with its daemon;
    // else it ended by itself, with its status.
    const bool stopped = !status.exitCode || host->stoppedWithApp() || host->stopAsked();
    applyPaneProcess(id, stopped ? AgentPane::Process::stopped() : AgentPane::Process::exited(status.exitCode));
}

void WindowModel::applyPaneProcess(const std::string& paneID, const AgentPane::Process& process) {
    const AgentPane* pane = state_.findPane(paneID);
    if (!pane || pane->process == process) return;
    const bool atWork = pane->status != AgentPane::Status::idle;
    state_.updateAgentPaneProcess(paneID, process);
    // Its program gone, no word of a turn stands.
    if (process.ended() && atWork) statusHandler_->handle(paneID, AgentPane::Status::idle);
    applyPaneStatus(paneID, state_.findPane(paneID)->status);
}

bool WindowModel::rightSidebarCollapsed() const {
    return UserDefaults::standard().boolean(kRightSidebarCollapsed).value_or(true);
}

void WindowModel::setRightSidebarCollapsed(bool collapsed) {
    if (collapsed == rightSidebarCollapsed() && UserDefaults::standard().has(kRightSidebarCollapsed)) return;
    UserDefaults::standard().setBool(kRightSidebarCollapsed, collapsed);
    Q_EMIT viewStateChanged();
}

double WindowModel::rightSidebarWidth() const {
    if (previewedSidebarWidth_) return *previewedSidebarWidth_;
    return UserDefaults::standard().number(kRightSidebarWidth).value_or(320.0);
}

void WindowModel::setRightSidebarWidth(double width) {
    const bool previewed = previewedSidebarWidth_.has_value();
    previewedSidebarWidth_.reset();
    if (width == rightSidebarWidth() && UserDefaults::standard().has(kRightSidebarWidth)) {
        if (previewed) Q_EMIT viewStateChanged();
        return;
    }
    UserDefaults::standard().setDouble(kRightSidebarWidth, width);
    Q_EMIT viewStateChanged();
}

void WindowModel::previewRightSidebarWidth(double width) {
    if (previewedSidebarWidth_ == width) return;
    previewedSidebarWidth_ = width;
    Q_EMIT viewStateChanged();
}

WindowModel::~WindowModel() {
    // Hosts torn down with the window tell nothing of their panes any more.
    disconnect(hosts_.get(), nullptr, this, nullptr);
    published_->store(nullptr);
    if (watchesDaemon_) DaemonWatch::shared().release();
    if (savePending_) save();  // the last changes are not lost with the window
    else if (statusSave_.isActive()) saveStatuses();
    UserDefaults::standard().removeObserver(defaultsObserver_);
    AgentPaneServices::shared().usage = [](const std::string&) { return std::optional<PaneUsage>(); };
    if (configured_) ScreenStatusInference::hostLookup() = [](const std::string&) -> TerminalHost* { return nullptr; };
}

void WindowModel::change(const std::function<void(WorkspaceState&)>& operation) {
    WorkspaceState before = state_;
    operation(state_);
    if (persistsState_) state_ = WorkspaceStore::withoutUnusedSamples(std::move(state_));
    if (state_ == before) return;
    publishPending_ = false;
    published_->store(std::make_shared<const WorkspaceState>(state_));
    refresh();
    scheduleSave();
    if (auto* notch = NotchController::shared(); notch && state_.spaces != before.spaces) notch->update(state_.spaces);
    // A change made while a status-only change is delivered is a whole change to its listeners.
    auto statusOnly = std::exchange(statusOnlyChange_, std::nullopt);
    Q_EMIT stateChanged();
    statusOnlyChange_ = std::move(statusOnly);
}

void WindowModel::configureOnAppear() {
    configured_ = true;
    if (launchesProcesses_ && !watchesDaemon_) {
        watchesDaemon_ = true;
        auto& watch = DaemonWatch::shared();
        connect(&watch, &DaemonWatch::daemonEnded, this, &WindowModel::daemonEnded);
        connect(&watch, &DaemonWatch::daemonRestarted, content_.get(), &ContentViewController::daemonRestarted);
        watch.retain();
    }
    ScreenStatusInference::hostLookup() = [this](const std::string& paneID) { return hosts_->existingHost(q(paneID)); };
    statusHandler_->configureOnAppear(AgentStatusCenter::shared(), launchesProcesses_);
    if (auto* notch = NotchController::shared()) notch->update(state_.spaces);
}

void WindowModel::applyPaneStatus(const std::string& paneID, AgentPane::Status status) {
    state_.updateAgentPaneStatus(paneID, status);
    statusTakenAt_[paneID] = dates::now();
    // A batch of reports is published once, when it is all applied: a copy of the whole state
    // per report was most of a burst's cost.
    if (!publishPending_) {
        publishPending_ = true;
        QMetaObject::invokeMethod(this, [this] {
            if (!std::exchange(publishPending_, false)) return;
            published_->store(std::make_shared<const WorkspaceState>(state_));
        }, Qt::QueuedConnection);
    }
    statusesChanged_.insert(paneID);
    // After a quiet spell at once; in a burst at most one refresh per beat, in the frame the
    // bounces take on that beat.
    FrameBeat::shared().request();
}

void WindowModel::flushStatuses() {
    // Statuses change none of the window's lists (workspaces, tabs, panes): no refresh.
    // Kept beside the state, so a restart or a crash brings each pane back as it was.
    if (persistsState_ && !statusSave_.isActive()) statusSave_.start();
    if (auto* notch = NotchController::shared()) notch->update(state_.spaces);
    statusOnlyChange_ = std::exchange(statusesChanged_, {});
    Q_EMIT stateChanged();
    statusOnlyChange_.reset();
}

void WindowModel::saveStatuses() {
    statusSave_.stop();
    if (persistsState_)
        WorkspaceStore::saveStatuses(state_, AgentStatusCenter::shared().hookCoveredPanes(), UserDefaults::standard(),
                                     statusTakenAt_);
}

void WindowModel::daemonEnded() {
    auto hasProcess = [](AgentPane::Kind kind) {
        using K = AgentPane::Kind;
        return kind != K::diff && kind != K::browser && kind != K::graph && kind != K::workflow;
    };
    std::set<std::string> ended;
    for (const auto& space : state_.spaces) {
        if (space.remoteHostID) continue;
        for (const auto& tab : space.tabs)
            for (const auto& pane : tab.panes) {
                if (!hasProcess(pane.kind)) continue;
                // Only a process the daemon held: a status a pane kept without one (reported
                // after its process ended, or left from before) names nothing that ended now.
                bool believedAlive = pane.adoptsProcess;
                TerminalHost* host = hosts_->existingHost(q(pane.id));
                // A pane never shown gets its host now, ended, so showing it later starts nothing.
                if (!host && believedAlive) host = hosts_->host(q(pane.id));
                if (host && host->endWithDaemon(believedAlive)) ended.insert(pane.id);
            }
    }
    change([&](WorkspaceState& s) {
        for (auto& space : s.spaces)
            for (auto& tab : space.tabs)
                for (auto& pane : tab.panes)
                    if (ended.count(pane.id)) {
                        pane.adoptsProcess = false;
                        pane.status = AgentPane::Status::idle;
                    }
    });
    // A terminal pane runs a shell, not an agent: the banner counts them apart.
    int shells = 0;
    for (const auto& space : state().spaces)
        for (const auto& tab : space.tabs)
            for (const auto& pane : tab.panes)
                if (ended.count(pane.id) && pane.kind == AgentPane::Kind::terminal) ++shells;
    content_->daemonStopped(static_cast<int>(ended.size()) - shells, shells);
}

void WindowModel::jumpToPane(const std::string& paneID) {
    change([&](WorkspaceState& s) {
        for (const auto& space : s.spaces)
            for (const auto& tab : space.tabs)
                for (const auto& pane : tab.panes)
                    if (pane.id == paneID) {
                        std::string spaceID = space.id, tabID = tab.id;
                        return s.focusPane(spaceID, tabID, paneID);
                    }
    });
}

void WindowModel::selectWorkspace(const QString& id) {
    change([&](WorkspaceState& s) {
        for (size_t i = 0; i < s.spaces.size(); ++i)
            if (s.spaces[i].id == id.toStdString()) s.selectWorkspace(static_cast<int>(i));
    });
}

void WindowModel::selectTab(const QString& id) {
    change([&](WorkspaceState& s) { s.selectTab(id.toStdString()); });
}

QString WindowModel::addTab(const QString& name) {
    std::string id;
    change([&](WorkspaceState& s) { id = s.addTab(name.toStdString()); });
    return q(id);
}

QString WindowModel::addTerminalPane() {
    std::string id;
    change([&](WorkspaceState& s) { id = s.addAgentPane(AgentPane::Kind::terminal, true, std::nullopt, std::nullopt, std::nullopt); });
    return q(id);
}

void WindowModel::closePane(const QString& id) {
    change([&](WorkspaceState& s) { s.closeAgentPane(id.toStdString()); });
}

PaneTerminalView* WindowModel::terminalView(const QString& paneID) const {
    auto* host = hosts_->existingHost(paneID);
    if (!host) return nullptr;
    // The host owns its item; QML must never collect it.
    QQmlEngine::setObjectOwnership(host->terminalView(), QQmlEngine::CppOwnership);
    return host->terminalView();
}

BrowserController* WindowModel::browserController(const QString& paneID) {
    auto controller = browsers_->controller(paneID.toStdString());
    QQmlEngine::setObjectOwnership(controller.get(), QQmlEngine::CppOwnership);
    return controller.get();
}

GraphController* WindowModel::graphController(const QString& paneID) {
    GraphController& controller = graphs_->controller(paneID.toStdString());
    QQmlEngine::setObjectOwnership(&controller, QQmlEngine::CppOwnership);
    return &controller;
}

QString WindowModel::selectedWorkspacePath() const {
    auto* space = state_.selectedSpace();
    auto path = space ? space->localPath() : std::nullopt;
    return path ? q(*path) : QString();
}

QString WindowModel::browserInitialURL(const QString& paneID) const {
    for (const auto& s : state_.spaces)
        for (const auto& t : s.tabs)
            for (const auto& p : t.panes)
                if (p.id == paneID.toStdString()) return q(p.url.value_or(""));
    return {};
}

void WindowModel::requestTabClose(const std::string& tabID) {
    tabCloseRequest = tabID;
    Q_EMIT requestsChanged();
}

void WindowModel::requestTaskLaunch(const TaskLaunchRequest& request) {
    taskLaunchRequest = request;
    Q_EMIT requestsChanged();
}

void WindowModel::requestComparisonLaunch(const ComparisonLaunchRequest& request) {
    comparisonLaunchRequest = request;
    Q_EMIT requestsChanged();
}

void WindowModel::requestOrchestrateAgain(const std::string& tabID, const OrchestrationConfig& config) {
    setOrchestrateAgainSeed(OrchestrateAgainSeed{uuid::make(), tabID, config});
}

QString WindowModel::selectedWorkspaceID() const {
    auto* space = state_.selectedSpace();
    return space ? q(space->id) : QString();
}

QString WindowModel::selectedTabID() const {
    auto* tab = state_.selectedTab();
    return tab ? q(tab->id) : QString();
}

std::vector<std::string> WindowModel::shownPaneIDs() const {
    std::vector<std::string> ids;
    for (const auto& row : panes_.rows()) ids.push_back(row.id.toStdString());
    return ids;
}

void WindowModel::refresh() {
    const WorkspaceSpace* space = state_.selectedSpace();
    const WorkspaceTab* tab = state_.selectedTab();
    // A page lives as long as its pane, whichever tab or workspace is shown.
    std::set<std::string> allPanes;
    for (const auto& s : state_.spaces)
        for (const auto& t : s.tabs)
            for (const auto& p : t.panes) allPanes.insert(p.id);
    browsers_->retainOnly(allPanes);
    graphs_->retainOnly(allPanes);
    // The pane area drops the hosts of closed panes once their views are gone.
    std::vector<IdListModel::Row> spaceRows;
    for (const auto& s : state_.spaces) spaceRows.push_back({q(s.id), q(s.name), {}, space && s.id == space->id});
    workspaces_.setRows(std::move(spaceRows));
    std::vector<IdListModel::Row> tabRows;
    if (space)
        for (const auto& t : space->tabs) tabRows.push_back({q(t.id), q(t.name), {}, tab && t.id == tab->id});
    tabs_.setRows(std::move(tabRows));

    std::vector<IdListModel::Row> paneRows;
    if (space && tab)
        for (const auto& pane : tab->panes)
            paneRows.push_back({q(pane.id), q(pane.name.value_or("")), q(std::string(wireName(pane.kind))),
                                tab->selectedPaneID && *tab->selectedPaneID == pane.id});
    panes_.setRows(std::move(paneRows));
}

void WindowModel::scheduleSave() {
    if (!persistsState_ || savePending_) return;
    // The changes of one turn of the event loop (a drag, a burst of automation calls) make one save.
    savePending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            savePending_ = false;
            save();
        },
        Qt::QueuedConnection);
}

void WindowModel::save() {
    statusSave_.stop();  // the statuses are saved with the state
    if (persistsState_)
        WorkspaceStore::save(state_, UserDefaults::standard(), &AgentStatusCenter::shared().hookCoveredPanes(), statusTakenAt_);
}

QString WindowModel::orchestrateAgainSeedID() const {
    return orchestrateAgainSeed_ ? q(orchestrateAgainSeed_->id) : QString();
}

void WindowModel::orchestrateAgain(const QString& tabID) {
    for (const auto& space : state_.spaces)
        for (const auto& tab : space.tabs)
            if (tab.id == tabID.toStdString() && tab.orchestration)
                return setOrchestrateAgainSeed(OrchestrateAgainSeed{uuid::make(), tab.id, *tab.orchestration});
}

void WindowModel::setOrchestrateAgainSeed(std::optional<OrchestrateAgainSeed> seed) {
    orchestrateAgainSeed_ = std::move(seed);
    Q_EMIT viewStateChanged();
}

}  // namespace kestrune
