// Starting and resuming the pane's agent session, its memory-server task, the reactions to
// status changes and the pane's background tasks.
#include <QCoreApplication>
#include <QPointer>
#include <QQuickWindow>
#include <QThreadPool>
#include <qcoro/qcorofuture.h>

#include "Memory/OpencodeConfigMerge.h"
#include "Orchestration/OrchestrationKickoff.h"
#include "Orchestration/SkillMaterializer.h"
#include "Panes/AgentPaneController.h"

#include <QPointer>
#include "Panes/AgentStatusCenter.h"
#include "Platform/PoolWork.h"
#include "Panes/PaneTerminalView.h"
#include "Panes/ResumeRequestCenter.h"
#include "Panes/SkillNoticeCenter.h"
#include "Platform/PoolWork.h"
#include "Support/Log.h"
#include "Support/Unicode.h"

namespace kestrune {

using K = AgentPane::Kind;
using HostStatus = TerminalHost::Status;

namespace {

constexpr std::string_view component = "AgentPaneView";

bool isAgentKind(K kind) {
    switch (kind) {
        case K::opencode:
        case K::claude:
        case K::codex:
        case K::kimi:
        case K::hermes:
        case K::grok: return true;
        default: return false;
    }
}

}  // namespace

std::optional<MemoryServerConfig> AgentPaneController::memoryServerForLaunch() const {
    if (memoryTools == false) return std::nullopt;
    auto config = MemoryServerConfig::load(MemoryServerConfig::defaultURL());
    // An agent whose task names the tools gets them without the server being asked again.
    if (config && (memoryTools == true || config->isReachable(services->now()))) return config;
    return std::nullopt;
}

// The panes' blocking work (memory-server requests): a pool of their own, which waits for its
// requests when the application ends.
static QThreadPool& paneWork() {
    static QThreadPool pool;
    return pool;
}

// MARK: - Start

void AgentPaneController::startSession(const std::optional<std::string>& resumeSessionID) {
    if (isPreparingLaunch_ || !host_) return;
    stopRequested_ = false;
    startedHere_ = true;
    std::optional<MemoryServerConfig> config = memoryServerForLaunch();
    AgentLaunchProfile profile = effectiveProfile();

    // opencode's plugin and memory entry are written at its first launch, not at the start.
    if (pane_.kind == K::opencode && !remoteHostID)
        if (auto installed = AgentStatusCenter::shared().installOpencode(); !installed)
            log::error(component, "opencode plugin not written: " + installed.error());
    if (isAgentKind(pane_.kind) && config) {
        isPreparingLaunch_ = true;
        Q_EMIT changed();
        // The pane's memory task belongs to the project whose memory the agent shares.
        const std::string cwd = memoryProject.value_or(workingDirectory());
        std::string summary = pane_.taskSummary ? unicode::trimmed(*pane_.taskSummary) : "";
        const std::string title = summary.empty() ? profile.name + " in " + cwd : summary;
        const uint64_t token = ++launchToken_;
        MemoryServerConfig server = *config;
        std::string agent(wireName(profile.kind));
        std::string paneID = pane_.id, paneName = paneDisplayName();
        std::optional<std::string> tab = tabID;
        createLaunchTask(server, cwd, title, agent, paneID, paneName, tab, token, resumeSessionID);
        QTimer::singleShot(launchTaskWait, this, [this, token, resumeSessionID, title, cwd] {
            finishLaunchTask(token, std::nullopt, resumeSessionID, title, cwd);
        });
        return;
    }
    if (pane_.kind == K::terminal) {
        // A shell's opencode keeps its memory entry current once Kestrune has launched it.
        if (config && AgentStatusCenter::shared().hasOpencodePlugin()) mergeOpencodeConfig(*config);
        launchDirectly(resumeSessionID);
        return;
    }
    if (isAgentKind(pane_.kind)) recordLaunch(resumeSessionID);
    launchDirectly(resumeSessionID);
}

QCoro::Task<> AgentPaneController::createLaunchTask(MemoryServerConfig server, std::string cwd, std::string title,
                                                   std::string agent, std::string paneID, std::string paneName,
                                                   std::optional<std::string> tab, uint64_t token,
                                                   std::optional<std::string> resumeSessionID) {
    QPointer<AgentPaneController> self(this);
    auto creating = onPool([=] { return server.createLaunchTask(cwd, title, agent, paneID, paneName, tab, title); },
                           paneWork());
    std::optional<std::string> id = co_await creating;
    if (!self) co_return;
    finishLaunchTask(token, std::move(id), resumeSessionID, title, cwd);
}

void AgentPaneController::launchDirectly(const std::optional<std::string>& resumeSessionID) {
    launchWhenReady(std::nullopt, resumeSessionID);
}

void AgentPaneController::launchWhenReady(const std::optional<std::string>& taskID,
                                          const std::optional<std::string>& resumeSessionID) {
    const int retries = std::exchange(retryingLaunch_, 0);
    auto go = [this, taskID, resumeSessionID, retries] {
        LaunchCommand command = launchInvocationAndEnv(taskID, resumeSessionID);
        lastLaunch_ = LastLaunch{taskID, resumeSessionID, launchesWithoutTask_, services->now(), retries};
        launchesWithoutTask_ = false;
        host_->start(command.spec, command.environment, transcriptContext());
    };
    if (!remoteHostID || !services->prepareRemote) {
        go();
        return;
    }
    QPointer<AgentPaneController> self(this);
    // A host that is not reached (down, or not yet connected after a restart) may still run this
    // pane's program: the start waits for it, and then adopts that program or starts a new one.
    if (!host_->hostReached()) {
        host_->startWhenHostAnswers([self, taskID, resumeSessionID, retries] {
            if (!self || !self->host_) return;
            self->retryingLaunch_ = retries;
            self->launchWhenReady(taskID, resumeSessionID);
        });
        return;
    }
    // A remote host's first launch provisions its status artefacts over the tunnel first.
    services->prepareRemote(*remoteHostID, effectiveProfile().kind, [self, go] {
        if (self && self->host_) go();
    });
}

bool AgentPaneController::retryStartOnBusyStore(const HostStatus& status) {
    // Twice at most: two programs that met on a store (one starting, one making it) may meet
    // again as both start again at once; the second time each waits a moment of its own.
    constexpr int maxRetries = 2;
    if (status.kind != HostStatus::Kind::exited || status.exitCode == 0 || !lastLaunch_ ||
        lastLaunch_->retries >= maxRetries || !host_ || stopRequested_)
        return false;
    if (services->now() - lastLaunch_->at >= startFailureWindow) return false;
    // Said by this start: not an earlier start's words left on the screen.
    if (!storeBusyAtStart(effectiveProfile().kind, host_->linesSinceStart(80))) return false;
    LastLaunch last = *std::exchange(lastLaunch_, std::nullopt);
    log::info(component, "pane " + pane_.id + ": its program found its store in use as it started; starting it again");
    // A resume's quick-failure window counts from the start that can still fail.
    if (resumeState_.kind == ResumeState::Kind::resuming) setResumeState(ResumeState::resuming(services->now()));
    auto again = [this, last] {
        launchesWithoutTask_ = last.withoutTask;
        retryingLaunch_ = last.retries + 1;
        launchWhenReady(last.taskID, last.resumeSessionID);
    };
    if (last.retries == 0) {
        again();
        return true;
    }
    const auto wait = std::chrono::milliseconds(250 + std::hash<std::string>{}(pane_.id) % 750);
    QPointer<AgentPaneController> self(this);
    QTimer::singleShot(wait, this, [self, again] {
        if (self && self->host_ && !self->stopRequested_ && !self->host_->status().isRunning()) again();
    });
    return true;
}

void AgentPaneController::recordLaunch(const std::optional<std::string>& resumeSessionID) {
    AgentLaunchProfile profile = effectiveProfile();
    std::optional<std::string> title = pane_.taskSummary ? pane_.taskSummary : pane_.name;
    // An orchestrator's task is its protocol prompt, not something the user typed: it is not
    // offered again as a recent task.
    if (!recordsRecentTask || pane_.isOrchestrator) title.reset();
    services->recordLaunch(LaunchRecord{pane_.id, profile.id, profile.kind, workingDirectory(), pane_.worktreePath,
                                        title, pane_.comparisonGroupID,
                                        resumeSessionID.has_value(), resumeSessionID});
}

void AgentPaneController::mergeOpencodeConfig(const MemoryServerConfig&) {
    const auto& center = AgentStatusCenter::shared();
    if (auto merged = AgentStatusCenter::mergeOpencodeConfig(center.opencodeConfigURL, center.memoryConfigURL); !merged)
        log::info(component, "opencode configuration left unchanged: " + merged.error());
}

void AgentPaneController::finishLaunchTask(uint64_t token, std::optional<std::string> taskID,
                                           const std::optional<std::string>& resumeSessionID, const std::string& title,
                                           const std::string& cwd) {
    // The first of the answer and the time limit decides; the other finds the token spent.
    if (token != launchToken_ || !isPreparingLaunch_) return;
    ++launchToken_;
    isPreparingLaunch_ = false;
    Q_EMIT changed();
    if (!host_) return;
    std::string agent(wireName(effectiveProfile().kind));
    if (!callbacks.isPresent() || host_->status().isRunning()) {
        memoryTaskID_.reset();
        memoryTaskTitle_.reset();
        callbacks.onMemoryTaskChange(std::nullopt);
        if (taskID) {
            if (auto config = MemoryServerConfig::load(MemoryServerConfig::defaultURL()))
                closeLaunchTask(*config, *taskID, title, "abandoned", "Closed in Kestrune before completion", cwd, {});
        }
        return;
    }
    memoryTaskID_ = taskID;
    memoryTaskTitle_ = title;
    // A new task takes the pane's runtime status from the next report, even one like the last.
    if (taskID) memoryRuntimeStored_.reset();
    if (taskID)
        callbacks.onMemoryTaskChange(PaneMemoryTask{*taskID, title, cwd, tabID, agent, paneDisplayName()});
    else
        callbacks.onMemoryTaskChange(std::nullopt);
    recordLaunch(resumeSessionID);
    launchWhenReady(taskID, resumeSessionID);
}

void AgentPaneController::startDefaultTerminal() {
    if (services->hasChatConversation(pane_.id)) return;
    if (host_ && host_->status() == HostStatus::idle() && autoStart && !isChat()) startSession(std::nullopt);
}

void AgentPaneController::focusIfActive() {
    if (isChat() || !isActive_ || !host_) return;
    if (callbacks.focusTerminal) {
        callbacks.focusTerminal();
        return;
    }
    PaneTerminalView* view = host_->terminalView();
    QQuickWindow* window = view->window();
    if (!window) return;
    // Another control (a text field, a sheet) keeps the keyboard.
    if (PaneTerminalView::keepsKeyboard(window->activeFocusItem())) return;
    view->forceActiveFocus(Qt::OtherFocusReason);
}

// MARK: - Resume

std::optional<std::string> AgentPaneController::resumableSessionID() const {
    if (autoStart) return std::nullopt;
    return ownSessionID();
}

std::optional<std::string> AgentPaneController::ownSessionID() const {
    AgentLaunchProfile profile = effectiveProfile();
    if (pane_.kind == K::terminal || !profile.effectiveResumeCommand()) return std::nullopt;
    // A session another program ran in this pane is none this one can resume.
    if (auto record = services->sessionRecord(pane_.id); record && record->agentKind == profile.kind)
        return record->sessionID;
    return std::nullopt;
}

void AgentPaneController::setResumeState(ResumeState state) {
    if (state == resumeState_) return;
    if (state.kind == ResumeState::Kind::resuming && resumeState_.kind != ResumeState::Kind::resuming) {
        resumeFrom_ = host_ ? std::optional<HostStatus>(host_->status()) : std::nullopt;
        resumeRan_ = false;
    }
    resumeState_ = state;
    Q_EMIT changed();
}

void AgentPaneController::setResumeStateForTest(ResumeState state) { setResumeState(state); }

void AgentPaneController::computeResumeOffer() {
    if (resumeState_.kind != ResumeState::Kind::none || !host_) return;
    // A restored pane whose process ended before this start (stopped with the app, or with a
    // reboot) offers its session too; an ended process is never followed by a start unasked.
    const HostStatus status = host_->status();
    const bool ended = status.kind == HostStatus::Kind::exited && !startedHere_;
    if (status != HostStatus::idle() && !ended) return;
    auto id = resumableSessionID();
    if (!id) return;
    auto policy = effectiveProfile().resumePolicy;
    // Nothing starts unasked behind a chat either: the offer waits for the terminal form.
    if ((ended || isChat()) && policy == AgentLaunchProfile::ResumePolicy::autoResume)
        policy = AgentLaunchProfile::ResumePolicy::ask;
    switch (policy) {
        case AgentLaunchProfile::ResumePolicy::ask: setResumeState(ResumeState::offered()); break;
        case AgentLaunchProfile::ResumePolicy::autoResume:
            setResumeState(ResumeState::resuming(services->now()));
            startSession(id);
            break;
        case AgentLaunchProfile::ResumePolicy::off: break;
    }
}

void AgentPaneController::handleResumeStatusChange(const HostStatus& status) {
    // The new session's notice goes with it.
    if (resumeState_.kind == ResumeState::Kind::replaced && status.kind == HostStatus::Kind::exited)
        return setResumeState(ResumeState::none());
    if (resumeState_.kind != ResumeState::Kind::resuming) return;
    if (status.kind == HostStatus::Kind::running) resumeRan_ = true;
    if (status.kind != HostStatus::Kind::exited) return;
    // The end from before the resume told again (its kept screen read late, say): the resumed
    // program has not run yet, so it has not failed.
    if (!resumeRan_ && resumeFrom_ == status) return;
    if (resumedSessionIsGone()) {
        // Nothing to resume any more: a new session in its place, said in the banner, without the
        // task the lost conversation was given. The program's own words say so whenever they come:
        // on a busy machine it may take longer than the failure window to start and give up.
        setResumeState(ResumeState::replaced());
        launchesWithoutTask_ = true;
        startSession(std::nullopt);
        return;
    }
    const bool quick = services->now() - resumeState_.since < resumeFailureWindow;
    setResumeState(quick ? ResumeState::failed() : ResumeState::none());
}

bool AgentPaneController::resumedSessionIsGone() const {
    if (!host_) return false;
    // What the program says when it has no session by that id, as it exits.
    std::optional<std::string_view> said = sessionGoneText(effectiveProfile().kind);
    return said && host_->readScreen(40).find(*said) != std::string::npos;
}

void AgentPaneController::resumeSession() {
    if (auto id = resumableSessionID()) {
        setResumeState(ResumeState::resuming(services->now()));
        startSession(id);
    } else {
        setResumeState(ResumeState::none());
    }
}

void AgentPaneController::startFresh() {
    setResumeState(ResumeState::none());
    startSession(std::nullopt);
}

void AgentPaneController::restartFromSession(const QString& sessionID) {
    if (!host_ || sessionID.isEmpty()) return;
    if (host_->status().isRunning()) {
        // The host refuses a start while the old process runs: start once its end arrives.
        pendingRestartSessionID_ = sessionID.toStdString();
        host_->stop();
        return;
    }
    startSession(sessionID.toStdString());
}

void AgentPaneController::resumeRequestsChanged() {
    auto& center = ResumeRequestCenter::shared();
    auto it = center.requests().find(pane_.id);
    if (it == center.requests().end()) return;
    std::string sessionID = it->second;
    center.removeRequest(pane_.id);
    restartFromSession(QString::fromStdString(sessionID));
}

// MARK: - Memory task

QCoro::Task<> AgentPaneController::closeLaunchTask(MemoryServerConfig config, std::string taskID, std::string title,
                                                  std::string status, std::string body,
                                                  std::optional<std::string> project, std::function<void()> done) {
    QPointer<AgentPaneController> self(this);
    MemoryServerConfig::Body fields{{"title", title},     {"body", body},           {"status", status},
                                    {"summary", body},    {"project", project},     {"workspace", project},
                                    {"pane_id", pane_.id}, {"pane_name", paneDisplayName()}, {"tab_id", tabID},
                                    {"agent", std::string(wireName(effectiveProfile().kind))}};
    std::string path = MemoryServerConfig::launchTaskClosePath(taskID);
    auto posting = onPool([config, path, fields] { return config.post(path, fields).has_value(); }, paneWork());
    co_await posting;
    if (self && done) done();
}

void AgentPaneController::finishMemoryTask(const std::string& status, const std::string& body) {
    // The configuration is read only for a pane with a task to close, not at every turn's end.
    if (isClosingMemoryTask_ || !memoryTaskID_ || !memoryTaskTitle_) return;
    auto config = MemoryServerConfig::load(MemoryServerConfig::defaultURL());
    if (!config) return;
    std::string taskID = *std::exchange(memoryTaskID_, std::nullopt);
    isClosingMemoryTask_ = true;
    callbacks.onMemoryTaskChange(std::nullopt);
    QPointer<AgentPaneController> self(this);
    closeLaunchTask(*config, taskID, *memoryTaskTitle_, status, body, workspacePath, [self] {
        if (self) self->isClosingMemoryTask_ = false;
    });
}

void AgentPaneController::updateMemoryRuntime(const std::string& status, const std::string& summary,
                                              const std::optional<std::string>& paneName) {
    memoryRuntimeWaiting_ = MemoryRuntime{status, summary, paneName};
    memoryRuntimeChangedAt_ = std::chrono::steady_clock::now();
    if (!memoryRuntimeHeldSince_) memoryRuntimeHeldSince_ = memoryRuntimeChangedAt_;
    sendMemoryRuntime();
}

// An agent at its approvals goes running and blocked by turns several times a second: the server
// hears the status it settles on, not each turn.
void AgentPaneController::sendMemoryRuntime() {
    using namespace std::chrono_literals;
    constexpr auto settle = 2s, longest = 5s;
    if (isPostingMemoryRuntime_ || !memoryRuntimeWaiting_) return;
    if (memoryRuntimeWaiting_ == memoryRuntimeStored_) {
        memoryRuntimeWaiting_.reset();
        memoryRuntimeHeldSince_.reset();
        return;
    }
    auto due = std::min(memoryRuntimeChangedAt_ + settle, memoryRuntimeHeldSince_.value_or(memoryRuntimeChangedAt_) + longest);
    // After a request the server did not take, a longer wait: a server that is down or refuses
    // costs no request per change either.
    if (memoryRuntimeFailed_) due = std::max(due, memoryRuntimePostedAt_ + 2s);
    auto wait = due - std::chrono::steady_clock::now();
    if (wait > std::chrono::steady_clock::duration::zero()) {
        // A timer already set for earlier looks again then.
        if (!memoryRuntimeTimer_.isActive()) {
            memoryRuntimeTimer_.setSingleShot(true);
            memoryRuntimeTimer_.callOnTimeout(this, &AgentPaneController::sendMemoryRuntime, Qt::UniqueConnection);
            memoryRuntimeTimer_.start(std::chrono::ceil<std::chrono::milliseconds>(wait));
        }
        return;
    }
    auto report = *std::exchange(memoryRuntimeWaiting_, std::nullopt);
    memoryRuntimeHeldSince_.reset();
    auto config = MemoryServerConfig::load(MemoryServerConfig::defaultURL());
    if (!config) return;
    postMemoryRuntime(*config, report);
}

void AgentPaneController::sendHeldMemoryRuntime() {
    if (!memoryRuntimeWaiting_ || memoryRuntimeWaiting_ == memoryRuntimeStored_) return;
    auto config = MemoryServerConfig::load(MemoryServerConfig::defaultURL());
    if (!config) return;
    (void)onPool(
        [config = *config, paneID = pane_.id, report = *memoryRuntimeWaiting_] {
            return config.updatePaneRuntimeStatus(paneID, report.status, report.summary, report.paneName);
        },
        paneWork());
}

void AgentPaneController::postMemoryRuntime(const MemoryServerConfig& config, const MemoryRuntime& report) {
    isPostingMemoryRuntime_ = true;
    memoryRuntimePostedAt_ = std::chrono::steady_clock::now();
    onPool([config, paneID = pane_.id,
            report] { return config.updatePaneRuntimeStatus(paneID, report.status, report.summary, report.paneName); },
           paneWork())
        .then(this, [this, report](bool stored) {
            isPostingMemoryRuntime_ = false;
            memoryRuntimeFailed_ = !stored;
            // Not taken (no server, or it failed): the next report is sent whatever it says.
            if (stored)
                memoryRuntimeStored_ = report;
            else
                memoryRuntimeStored_.reset();
            sendMemoryRuntime();
        });
}

// MARK: - Status reactions

std::optional<AgentPane::Status> AgentPaneController::paneStatusForHost(const HostStatus& status) const {
    using SK = HostStatus::Kind;
    // However its program ended (the user left it, it was stopped, it failed), no turn of it is
    // done: an ended program reads at rest, its card says how it ended.
    if (status.kind != SK::running) return AgentPane::Status::idle;
    if (host_ && host_->adoptedProcess()) return std::nullopt;
    // A prompt reaches the agent with its command line, or typed in once the pane settles.
    bool prompted = pane_.taskSummary && !unicode::trimmed(*pane_.taskSummary).empty() &&
                    (!needsPostLaunchPromptSend(pane_.kind) || autoStart);
    return launchStatus(pane_.kind, prompted);
}

void AgentPaneController::hostStatusChanged(const HostStatus& status) {
    using SK = HostStatus::Kind;
    if (auto mapped = paneStatusForHost(status)) callbacks.onStatusChange(*mapped);
    if (status.kind == SK::exited && status.exitCode) {
        if (*status.exitCode == 0)
            finishMemoryTask("done", "Finished in Kestrune");
        else
            finishMemoryTask("abandoned", "Stopped before completion in Kestrune");
    }
    handleResumeStatusChange(status);
    // Shown ended only now (the daemon's answer came after the pane appeared).
    if (status.kind == SK::exited && !startedHere_) computeResumeOffer();
    if (status.kind == SK::running) SkillNoticeCenter::shared().drop(pane_.id);
}

void AgentPaneController::paneStatusChanged(AgentPane::Status status) {
    if (!host_) return;
    bool hostExited = host_->status().kind == HostStatus::Kind::exited;
    switch (status) {
        case AgentPane::Status::done:
            finishMemoryTask("done", "Finished in Kestrune");
            deliverSkillNoticesIfIdle();
            break;
        // The task stays open: the turn that failed did not do it.
        case AgentPane::Status::failed: deliverSkillNoticesIfIdle(); break;
        case AgentPane::Status::blocked:
            if (!hostExited) updateMemoryRuntime("blocked", "Blocked waiting for input", paneDisplayName());
            break;
        case AgentPane::Status::idle: deliverSkillNoticesIfIdle(); break;
        case AgentPane::Status::running:
            if (hostExited) break;
            if (host_->status() == HostStatus::idle()) host_->reattach(transcriptContext());
            updateMemoryRuntime("active", "Running in Kestrune", paneDisplayName());
            break;
    }
}

// Only to an agent at rest (idle, or done with its turn) whose input line holds nothing the user
// typed: never into a turn at work, an approval prompt, or after a half-typed prompt. The
// notices wait in the queue meanwhile, and the skills tab says so.
void AgentPaneController::deliverSkillNoticesIfIdle() {
    if (!host_ || !host_->status().isRunning() || !host_->inputLineEmpty()) return;
    if (pane_.status != AgentPane::Status::idle && pane_.status != AgentPane::Status::done &&
        pane_.status != AgentPane::Status::failed)
        return;
    auto& center = SkillNoticeCenter::shared();
    if (!center.hasPending(pane_.id)) return;
    auto changes = center.take(pane_.id);
    if (auto text = SkillNoticeMessage::build(changes)) host_->sendText(*text, true);
}

// MARK: - Lifecycle

void AgentPaneController::appeared() {
    if (appeared_ || !host_) return;
    appeared_ = true;
    startDefaultTerminal();
    if ((pane_.status == AgentPane::Status::running || pane_.adoptsProcess) && host_->status() == HostStatus::idle())
        host_->reattach(transcriptContext());
    // A remote agent that ended its turn before the restart may still run on its host.
    else if (remoteHostID && host_->status() == HostStatus::idle() && !host_->launchInFlight() && host_->hostReached())
        host_->adoptIfAliveOnHost();
    computeResumeOffer();
    focusIfActive();
    connect(&SkillNoticeCenter::shared(), &SkillNoticeCenter::queueChanged, this,
            &AgentPaneController::deliverSkillNoticesIfIdle);
    connect(host_, &TerminalHost::inputLineChanged, this, &AgentPaneController::deliverSkillNoticesIfIdle);
    connect(&ResumeRequestCenter::shared(), &ResumeRequestCenter::requestsChanged, this,
            &AgentPaneController::resumeRequestsChanged);
    restartProgressPoll();

    prompt_ = pane_.taskSummary ? unicode::trimmed(*pane_.taskSummary) : "";
    // Typed at a shell prompt, a line break or control character would run or edit something:
    // the task arrives as one plain line.
    if (pane_.kind == K::terminal)
        for (char& c : prompt_)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    promptTails_.clear();
    // A shell given a task types it at its prompt, for the user to run or change; an agent that
    // takes no prompt on its command line gets it sent once the pane settles.
    if (PromptDelivery::shouldDeliver(needsPostLaunchPromptSend(pane_.kind) || pane_.kind == K::terminal, autoStart,
                                      host_->postLaunchPromptDelivered, prompt_))
        promptTimer_.start(promptPollInterval);
    Q_EMIT changed();
}

void AgentPaneController::disappeared() {
    if (!appeared_) return;
    appeared_ = false;
    progressTimer_.stop();
    promptTimer_.stop();
    disconnect(&SkillNoticeCenter::shared(), nullptr, this, nullptr);
    if (host_) disconnect(host_, &TerminalHost::inputLineChanged, this, nullptr);
    disconnect(&ResumeRequestCenter::shared(), nullptr, this, nullptr);
}

void AgentPaneController::restartProgressPoll() {
    progressTimer_.stop();
    if (pane_.kind != K::claude) return;
    services->refreshProgress(pane_.id, K::claude, workingDirectory());
    if (pane_.status != AgentPane::Status::running) return;
    progressTimer_.start(progressPollInterval);
}

void AgentPaneController::progressTick() { services->refreshProgress(pane_.id, K::claude, workingDirectory()); }

void AgentPaneController::promptTick() {
    if (!host_ || host_->postLaunchPromptDelivered) {
        promptTimer_.stop();
        return;
    }
    promptTails_.push_back(host_->status().isRunning() ? host_->readScreen(40) : "");
    switch (PromptDelivery::step(promptTails_, promptMaxPolls)) {
        case PromptDelivery::Step::wait: return;
        case PromptDelivery::Step::send:
            promptTimer_.stop();
            host_->postLaunchPromptDelivered = true;
            host_->sendText(prompt_, pane_.kind != K::terminal);
            return;
        case PromptDelivery::Step::giveUp:
            if (pane_.kind == K::terminal) {
                promptTimer_.stop();
                host_->postLaunchPromptDelivered = true;
                host_->sendText(prompt_, false);
                return;
            }
            promptTimer_.stop();
            callbacks.onStatusChange(AgentPane::Status::blocked);
            host_->postLaunchPromptDelivered = true;
            host_->sendText(prompt_, false);
            updateMemoryRuntime("blocked",
                                "Initial prompt not auto-delivered — pane never settled; press Enter to send it",
                                paneDisplayName());
            return;
    }
}

}  // namespace kestrune
