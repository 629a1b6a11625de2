/*
 * Ties one agent pane to the terminal host that runs its program. It works out the command and
 * environment of a launch, derives the header, banner and exit texts from pane_, host_ and
 * services, and turns the view's actions into host calls or callbacks. Host signals mostly end in
 * changed(), which publishes the stores again; events from the shared centers are first compared
 * with shownStores_, so an unrelated one causes no repaint. The texts are computed on each call
 * and not cached, so they follow whatever state was set before the signal. host_ turns null once
 * the host is destroyed, and many readers test it for that reason.
 */
#include "Panes/AgentPaneController.h"

#include <QVariantMap>
#include <cctype>
#include <limits>

#include "Agents/AgentInstallCatalog.h"
#include "Agents/AgentModels.h"
#include "Agents/AgentStatusArtifacts.h"
#include "Agents/AgentStatusFile.h"
#include "Agents/PaneShellStartup.h"
#include "Workspace/AttentionInbox.h"
#include "Panes/AgentStatusCenter.h"
#include "Panes/PaneHostStore.h"
#include "Panes/PaneTerminalView.h"
#include "Panes/TurnEndings.h"
#include "Panes/ResumeRequestCenter.h"
#include "Panes/ScreenStatusInference.h"
#include "Panes/SkillNoticeCenter.h"
#include "Support/Log.h"
#include "Support/Paths.h"
#include "Support/Unicode.h"
#include "Workspace/AutomationMCP.h"
#include "Workspace/ShellQuoting.h"
#include "Workspace/MemoryMCPConfig.h"

namespace kestrune {

using K = AgentPane::Kind;

AgentPaneController::AgentPaneController(AgentPane pane, TerminalHost* host, QObject* parent)
    : QObject(parent), pane_(std::move(pane)), host_(host) {
    // The order matters here: a retried start returns before the exit can be taken as real, then
    // the new status is handled, then a waiting restart is served, and changed() comes last so
    // listeners read the settled state.
    connect(host_, &TerminalHost::statusChanged, this, [this] {
        TerminalHost::Status status = host_->status();
        // A start that died on its own store, held by another of its program starting beside it,
        // is made again before anything reads it as ended.
        if (retryStartOnBusyStore(status)) return Q_EMIT changed();
        if (appeared_) hostStatusChanged(status);
        // A restart asked for while the program still ran waits for its end. The first status
        // other than running uses the request up, but just an exit starts the new session: running
        // to exited restarts, running to idle drops the request. std::exchange empties the field
        // before startSession, so a status signal raised during that start can't serve the same
        // request twice.
        if (pendingRestartSessionID_ && status.kind != TerminalHost::Status::Kind::running) {
            std::optional<std::string> sessionID = std::exchange(pendingRestartSessionID_, std::nullopt);
            if (status.kind == TerminalHost::Status::Kind::exited) startSession(sessionID);
        }
        Q_EMIT changed();
    });
    connect(host_, &TerminalHost::reconnectingChanged, this, &AgentPaneController::changed);
    // Its program runs on its host: adopted, never started anew beside it.
    connect(host_, &TerminalHost::aliveOnHost, this, [this] {
        // An idle host alone is reattached. One that is running already has its program, and one
        // that has exited should keep showing how it ended.
        if (host_ && host_->status() == TerminalHost::Status::idle()) host_->reattach(transcriptContext());
    });
    // The destructor does not delete the host, and the host may go first. Clearing the pointer
    // here is what lets the null tests elsewhere stand in for a lifetime check.
    connect(host_, &QObject::destroyed, this, [this] { host_ = nullptr; });
    progressTimer_.setSingleShot(false);
    promptTimer_.setSingleShot(false);
    connect(&progressTimer_, &QTimer::timeout, this, &AgentPaneController::progressTick);
    connect(&promptTimer_, &QTimer::timeout, this, &AgentPaneController::promptTick);
    // A change of the controller itself publishes without comparing. The connections further down
    // carry news from shared objects and compare first, as most of that news may concern other
    // panes.
    connect(this, &AgentPaneController::changed, this, &AgentPaneController::publishStores);
    // Assistive technology calls the pane's terminal by the pane's name and status, and hears of
    // a change of either once.
    auto tellTerminalLabel = [this] {
        // The label is the name, a comma and the status, with "stopped" in place of the status
        // name once the process has ended. The lambda is also run once by hand below, since no
        // signal has yet been sent for the state the pane starts with.
        if (auto* view = host_ ? host_->terminalView() : nullptr)
            view->setAccessibleLabel(QString::fromStdString(paneDisplayName()) + ", " +
                                     (processStopped() ? QStringLiteral("stopped") : paneStatusName()));
    };
    connect(this, &AgentPaneController::changed, this, tellTerminalLabel);
    connect(this, &AgentPaneController::statusChanged, this, tellTerminalLabel);
    tellTerminalLabel();
    // This signal carries no pane ID, so it arrives for changes in other panes too. Comparing the
    // whole view with the last published one filters those out.
    connect(&AgentPaneStoreEvents::shared(), &AgentPaneStoreEvents::changed, this, [this] {
        if (host_ && storeView() != shownStores_) publishStores();
    });
    // A retry shows up in badgeHelpSuffix while the pane runs, so news of this pane's retries
    // counts as a change of the pane; other IDs are ignored.
    connect(&TurnRetries::shared(), &TurnRetries::changed, this, [this](const QString& paneID) {
        if (paneID.toStdString() == pane_.id) Q_EMIT changed();
    });
    connect(&ScreenStatusInference::shared(), &ScreenStatusInference::recognitionChanged, this,
            [this](const QString& paneID) {
                if (host_ && paneID == paneIDText() && storeView() != shownStores_) publishStores();
            });
}

// Gathers the values whose change is worth publishing, so that two moments can be compared with
// one !=. It needs a live host: stoppedEmptyStateVisible may read host_->status() without a test,
// which is why the callers check host_ first. A new value shown from the stores must be added
// here, or the comparing callers will miss its changes.
AgentPaneController::StoreView AgentPaneController::storeView() const {
    return {badges(), digest(), badgeHelpSuffix(), isChat(), startStopVisible(), stoppedEmptyStateVisible()};
}

// The snapshot is taken before the signal, so a listener that sets off another comparison finds it
// up to date. Without a host the old snapshot stays, yet the signal is still sent.
void AgentPaneController::publishStores() {
    if (host_) shownStores_ = storeView();
    Q_EMIT storesChanged();
}

AgentPaneController::~AgentPaneController() {
    *alive_ = false;
    // Comes after alive_ is lowered, so anything that shares the flag already reads this
    // controller as gone while the last held update goes out.
    sendHeldMemoryRuntime();
}

// Takes the pane's new value and tells a change of status from any other. A change from running to
// done with all else equal sends statusChanged alone; a new name with the same status sends
// changed alone; both together send both, and an equal pane sends neither. pane_ is replaced
// before any handler runs, so they all read the new value.
void AgentPaneController::setPane(const AgentPane& pane) {
    AgentPane::Status old = pane_.status;
    bool wasRunning = old == AgentPane::Status::running;
    // The copy carries the new pane with the old status. If it equals pane_, nothing but the
    // status can differ, which also holds when nothing differs at all.
    AgentPane sameStatus = pane;
    sameStatus.status = old;
    const bool statusOnly = sameStatus == pane_;
    pane_ = pane;
    // Before the view has appeared the status is just stored and announced; the work that follows
    // a status change waits for appeared_.
    if (appeared_ && old != pane_.status) {
        paneStatusChanged(pane_.status);
        // The poll depends on whether the pane runs, so it is restarted when that answer flips.
        // Running to blocked restarts it, blocked to done does not.
        if (wasRunning != (pane_.status == AgentPane::Status::running)) restartProgressPoll();
    }
    if (old != pane_.status) {
        Q_EMIT statusChanged();
        // What the header says of a failed turn goes and comes with it.
        if (host_ && (old == AgentPane::Status::failed || pane_.status == AgentPane::Status::failed) &&
            storeView() != shownStores_)
            publishStores();
    }
    if (!statusOnly) Q_EMIT changed();
}

void AgentPaneController::setActive(bool active) {
    if (active == isActive_) return;
    isActive_ = active;
    if (appeared_) focusIfActive();
    Q_EMIT changed();
}

// MARK: - Launch command and environment

AgentLaunchProfile AgentPaneController::effectiveProfile() const {
    // The launch profile set on the controller wins over the default for the pane's kind, and the
    // pane's own command is then applied on top. Other methods should ask here rather than read
    // launchProfile, which may be unset.
    return launchProfileApplyingCommand(pane_, launchProfile ? *launchProfile : defaultLaunchProfile(pane_.kind));
}

std::string AgentPaneController::paneDisplayName() const { return pane_.name ? *pane_.name : effectiveProfile().name; }

// Returns the profile's trimmed command, extended for a Claude orchestrator by a tools document
// written at this moment. A command that already names --mcp-config is left alone. Memory tools
// join the document when the server's configuration loads, the server is reachable and the local
// bridge exists; failing any of these, the document is written without them.
QString AgentPaneController::chatCommand() const {
    AgentLaunchProfile profile = effectiveProfile();
    std::string command = unicode::trimmed(profile.command);
    // Shown as a chat, an orchestrator still needs the tools its prompt names.
    if (pane_.isOrchestrator && profile.kind == K::claude && command.find("--mcp-config") == std::string::npos)
        if (auto program = AutomationMCP::program()) {
            std::optional<MemoryMCPConfig> memory;
            if (auto config = MemoryServerConfig::load(MemoryServerConfig::defaultURL());
                config && config->isReachable(services->now()))
                if (auto bridge = MemoryMCPConfig::localBridge(MemoryServerConfig::defaultURL())) {
                    memory = config->mcp(Executor::local().memoryHost());
                    memory->bridge = bridge;
                }
            if (auto file = AutomationMCP::writeClaudeDocument(program->string(), memory ? &*memory : nullptr)) {
                // An empty command is left empty unless a flag is to be added, as a flag alone
                // could not be run. The path is quoted because the result is one shell string, so
                // a space in it would otherwise split the argument.
                if (command.empty()) command = "claude";
                command += " --mcp-config=" + shellQuoted(file->string());
            }
        }
    return QString::fromStdString(command);
}

std::string AgentPaneController::profileDisplayName() const {
    AgentLaunchProfile profile = effectiveProfile();
    // A variant minted for one launch (an orchestrator's, a model's) is named by its key, such as
    // "orch-claude-"; its program's name reads better.
    if (!profile.isBuiltIn && profile.name == profile.id && profile.id != wireName(profile.kind))
        return std::string(wireName(profile.kind));
    return profile.name;
}

std::string AgentPaneController::workingDirectory() const {
    return workspacePath ? *workspacePath : paths::home().string();
}

// An executor ID that is no longer known gives the local executor here. launchInvocationAndEnv
// therefore tests for that case itself before it calls this, and any new caller that starts a
// program must do the same.
Executor AgentPaneController::resolvedExecutor() const {
    auto id = effectiveProfile().executorID;
    if (!id) return Executor::local();
    if (auto config = services->executor(*id)) return Executor::inContainer(*config);
    return Executor::local();
}

// Builds what the host is to run, in one of three ways. A pane with remote artifacts returns early
// with the paths of its host; a profile whose executor is gone gets a command that prints the
// reason and fails; the rest is prepared for this machine or a container. The options are filled
// step by step, so each must be set before profile.launchInvocation reads them.
AgentPaneController::LaunchCommand AgentPaneController::launchInvocationAndEnv(
    const std::optional<std::string>& memoryTaskID, const std::optional<std::string>& resumeSessionID) const {
    AgentLaunchProfile profile = effectiveProfile();
    AgentLaunchProfile::LaunchOptions options;
    options.workspacePath = workspacePath;
    // A shell that a reboot or a stop ended starts again in the folder it was in.
    if (pane_.kind == K::terminal && host_ && !remoteHostID) {
        // The error_code overload keeps a folder that was deleted or can't be read from throwing.
        // In that case the shell starts in workspacePath as usual.
        std::error_code ec;
        if (const std::string& folder = host_->keptFolder(); !folder.empty() && std::filesystem::is_directory(folder, ec))
            options.workspacePath = folder;
    }
    // The pane's task becomes the first prompt, unless this launch was marked to go without it, so
    // that the same task is not sent again.
    if (!launchesWithoutTask_) options.initialPrompt = pane_.taskSummary;
    options.memoryTaskID = memoryTaskID;
    options.memoryProject = memoryProject;
    options.resumeSessionID = resumeSessionID;
    const std::string home = paths::home().string();
    const std::string name = paneDisplayName();

    if (remoteHostID) {
        if (auto artifacts = services->remoteArtifacts(*remoteHostID)) {
            if (profile.kind == K::claude) options.claudeSettingsPath = artifacts->claudeSettings;
            if (profile.kind == K::codex) {
                options.codexNotifyPath = artifacts->codexNotify;
                options.codexHookPath = artifacts->codexHook;
            }
            LaunchInvocation invocation = profile.launchInvocation(options);
            // This environment is built by hand from the host's artifacts, not by
            // AgentStatusCenter. The pane ID and the token belong together, as the token is the
            // one issued for this pane. Name, tab and session folder are left out when absent, so
            // the far side can tell a missing value from an empty one.
            Environment env{{"KESTRUNE_PANE_ID", pane_.id},
                            {AgentStatusFile::tokenVariable, AgentStatusCenter::shared().statusToken(pane_.id)},
                            {"KESTRUNE_STATUS_DIR", artifacts->statusDir},
                            {"TERM", "xterm-256color"},
                            {"COLORTERM", "truecolor"}};
            if (!name.empty()) env["KESTRUNE_PANE_NAME"] = name;
            if (tabID) env["KESTRUNE_TAB_ID"] = *tabID;
            if (artifacts->sessionDir) env["KESTRUNE_SESSION_DIR"] = *artifacts->sessionDir;
            // The local executor rewrites the command whatever executor the profile names, and
            // neither memory nor automation tools are set on this path.
            auto [spec, environment] = Executor::local().rewrite(invocation, env, home);
            return {spec, environment};
        }
    }

    // A profile whose container executor was removed never falls back to running on this machine:
    // the pane shows why and ends.
    if (auto id = profile.executorID; id && !services->executor(*id)) {
        const std::string why = "Kestrune: this launch profile runs in the container executor \"" + *id +
                                "\", which no longer exists. Choose another executor for the profile in Settings \u25B8 Agents; "
                                "the agent was not started on this machine.";
        // The text is passed as an argument and printed through %s, not pasted into the script, so
        // quotes or percent signs in an executor's ID print as they are. The exit status 1 makes
        // the pane read as ended, and stays clear of 127, which would be shown as a program that
        // is not installed.
        return {AgentLaunchSpec{"/bin/sh", {"-c", "printf '%s\\n' \"$1\" >&2; exit 1", "kestrune", why}, why}, {}};
    }
    Executor executor = resolvedExecutor();
    AgentStatusCenter& center = AgentStatusCenter::shared();
    // These are paths on this machine, so a container launch is given none of them.
    if (!executor.container) {
        if (profile.kind == K::claude) options.claudeSettingsPath = center.hooksSettingsURL.string();
        if (profile.kind == K::codex) {
            options.codexNotifyPath = center.codexNotifyURL.string();
            options.codexHookPath = AgentStatusArtifacts::codexHookURL(center.rootDirectory()).string();
        }
    }
    std::optional<MemoryMCPConfig> memoryMCP;
    // A shell or a diff is given no memory tools: its launch never asks whether the server is
    // up (the owner check reads the kernel's whole socket table).
    if (profile.kind != K::terminal && profile.kind != K::diff)
        if (auto config = memoryServerForLaunch()) {
            memoryMCP = config->mcp(executor.memoryHost());
            // On this machine the agent reaches the server through our bridge only, which finds
            // the server wherever it moved; without the bridge it gets no memory tools.
            if (!executor.container) {
                memoryMCP->bridge = MemoryMCPConfig::localBridge(MemoryServerConfig::defaultURL());
                if (!memoryMCP->bridge) {
                    log::error("AgentPaneController", "kestrune-mcp is not installed: the agent gets no memory tools");
                    memoryMCP.reset();
                }
            }
        }
    // The options hold a bare pointer to the local memoryMCP, which must stay alive and unchanged
    // until launchInvocation below has used it.
    options.memoryMCP = memoryMCP ? &*memoryMCP : nullptr;
    // An orchestrator's prompt drives the application through its tools; a container cannot
    // run this machine's program.
    if (pane_.isOrchestrator && !executor.container)
        if (auto program = AutomationMCP::program()) options.automationMCP = program->string();
    LaunchInvocation invocation = profile.launchInvocation(options);
    // The login files may assign PATH anew; the pane's shell puts the command folder back.
    if (pane_.kind == K::terminal && !executor.container)
        invocation.command = PaneShellStartup::command(invocation.command, center.rootDirectory());
    else if (!executor.container)
        invocation.pathFront = AgentStatusArtifacts::programDirectory(center.rootDirectory()).string();
    // By now memory tools without a bridge can belong to a container launch alone, as a local one
    // lost them above. Such a Codex launch receives its authorization through the environment.
    Environment env = center.environment(pane_.id, name, tabID, pane_.kind == K::terminal);
    // Codex hands this variable to the memory bridge it starts; the token stays off command lines.
    if (memoryMCP && !memoryMCP->bridge && profile.kind == K::codex) env[MemoryMCPConfig::authorizationVariable] = memoryMCP->authorizationHeaderValue();
    auto [spec, environment] = executor.rewrite(invocation, env, home);
    return {spec, environment};
}

std::optional<TerminalTranscriptContext> AgentPaneController::transcriptContext() const {
    if (!AttentionInbox::isAgent(effectiveProfile().kind)) return std::nullopt;
    return TerminalTranscriptContext{pane_.id,          workingDirectory(), pane_.id, paneDisplayName(), tabID,
                                     std::string(wireName(effectiveProfile().kind))};
}

// The checks run from fixed limits to preferences: other kinds, remote panes and panes with an
// executor can't be a chat at all, then the pane's own choice decides, then the general setting. A
// pane whose override is false stays a terminal even while the setting is "chat".
bool AgentPaneController::isChat() const {
    if (pane_.kind != K::claude && pane_.kind != K::kimi) return false;
    if (remoteHostID || effectiveProfile().executorID) return false;
    if (auto override = services->chatOverride(pane_.id)) return *override;
    return services->agentViewRaw() == "chat";
}

// MARK: - Header texts and decisions

QString AgentPaneController::titleHelp() const {
    return QString::fromStdString(pane_.taskSummary ? *pane_.taskSummary : paneDisplayName());
}

// One text is chosen, the most pressing first: why a turn failed, then the retry under way, then
// the inferred agent name. A failed pane with no known reason falls through to the inferred name.
QString AgentPaneController::badgeHelpSuffix() const {
    if (pane_.status == AgentPane::Status::failed)
        if (auto reason = TurnEndings::shared().failureReason(pane_.id)) return QString::fromStdString(*reason);
    if (pane_.status == AgentPane::Status::running)
        if (auto retry = TurnRetries::shared().find(pane_.id)) return QString::fromStdString(TurnRetries::describe(*retry));
    if (auto name = services->inferredAgentName(pane_.id)) return QString::fromStdString(*name + " (inferred)");
    return {};
}

QString AgentPaneController::digest() const {
    // A failed turn's digest would be an earlier turn's reply: the header says how it ended.
    if (pane_.status == AgentPane::Status::failed)
        if (auto ending = TurnEndings::shared().find(pane_.id)) return QString::fromStdString(TurnEndings::describe(*ending));
    auto text = services->digest ? services->digest(pane_.id) : std::nullopt;
    return text ? QString::fromStdString(*text) : QString();
}

void AgentPaneController::setHeaderHovered(bool hovered) {
    if (hovered == headerHovered_) return;
    headerHovered_ = hovered;
    Q_EMIT changed();
}

// The early return keeps a text field that writes its bound value back from setting off another
// changed() and, through it, another publication.
void AgentPaneController::setDraftPaneName(const QString& name) {
    if (name == draftPaneName_) return;
    draftPaneName_ = name;
    Q_EMIT changed();
}

void AgentPaneController::setSplitCustomModel(const QString& model) {
    if (model == splitCustomModel_) return;
    splitCustomModel_ = model;
    Q_EMIT changed();
}

bool AgentPaneController::showsCheckpoints() const { return !remoteHostID && AttentionInbox::isAgent(pane_.kind); }

// Repeats the fixed limits of isChat, so the button appears just where switching can have an
// effect. A limit changed in one must be changed in the other.
bool AgentPaneController::showsChatToggle() const {
    return !remoteHostID && (pane_.kind == K::claude || pane_.kind == K::kimi) && !effectiveProfile().executorID;
}

QString AgentPaneController::chatToggleSymbol() const {
    return isChat() ? "terminal" : "bubble.left.and.bubble.right";
}

QString AgentPaneController::chatToggleHelp() const {
    return isChat() ? QString::fromUtf8("Show the terminal — the agent's own interface (also /terminal)")
                    : QString("Show this pane as a chat");
}

QString AgentPaneController::chatToggleLabel() const { return isChat() ? "Show the terminal" : "Show as chat"; }

// The kinds listed here offer a choice of models on a split. For the others splitPresets is empty,
// so a kind added to AgentModels also has to be added here to be offered.
bool AgentPaneController::splitUsesMenu() const {
    switch (effectiveProfile().kind) {
        case K::opencode:
        case K::claude:
        case K::codex:
        case K::kimi:
        case K::grok: return true;
        default: return false;
    }
}

QVariantList AgentPaneController::splitPresets() const {
    QVariantList out;
    if (!splitUsesMenu()) return out;
    for (const auto& option : AgentModels::presets(effectiveProfile().kind))
        out.push_back(QVariantMap{{"label", QString::fromStdString(option.label)},
                                  {"token", QString::fromStdString(option.token)}});
    return out;
}

bool AgentPaneController::startStopVisible() const {
    // Not while it waits for its host: its program may still run there.
    if (host_ && host_->waitsForHost()) return false;
    // A running program can be stopped even from the chat view. Starting is offered in the
    // terminal view alone, and not while a chat turn is running, as that would put a second agent
    // beside the one at work.
    return terminalRunning() || (!isChat() && !services->chatTurnRunning(pane_.id));
}

QString AgentPaneController::startStopSymbol() const { return terminalRunning() ? "stop.fill" : "play.fill"; }
QString AgentPaneController::startStopLabel() const { return terminalRunning() ? "Stop agent" : "Start agent"; }

bool AgentPaneController::resumeBannerVisible() const {
    // Not while its host is not reached: the session may still run there. Not over the chat
    // form either: the offer is the terminal's, and taken there it would start a second agent
    // behind the chat.
    // A lost session's notice stays over the new one it started.
    if (resumeState_.kind == ResumeState::Kind::replaced) return !hostUnreachable() && !isChat();
    return (resumeState_.kind == ResumeState::Kind::offered || resumeState_.kind == ResumeState::Kind::failed) &&
           !terminalRunning() && !hostUnreachable() && !isChat();
}

QString AgentPaneController::resumeBannerText() const {
    if (resumeState_.kind == ResumeState::Kind::replaced)
        return QString::fromStdString(profileDisplayName() + " no longer had the previous session: a new one started");
    return resumeBannerFailed() ? "Resume failed" : "Previous session available";
}

QString AgentPaneController::resumeBannerIcon() const {
    return resumeBannerFailed() || resumeState_.kind == ResumeState::Kind::replaced ? "exclamationmark.arrow.circlepath"
                                                                                     : "clock.arrow.circlepath";
}

// Asks for an idle host, while exitedStateVisible asks for an exited one, so the two notices can't
// cover the terminal together.
bool AgentPaneController::stoppedEmptyStateVisible() const {
    return services->hasChatConversation(pane_.id) && !isChat() && !services->chatTurnRunning(pane_.id) &&
           host_->status() == TerminalHost::Status::idle();
}

QString AgentPaneController::stoppedEmptyStateTitle() const {
    return QString::fromStdString(profileDisplayName() + " isn't running in this terminal");
}

QString AgentPaneController::stoppedEmptyStateMessage() const {
    return QString::fromUtf8(
        "The chat kept its conversation — switch back with the header button to carry on there. Starting here runs "
        "the CLI fresh and sends this pane's task again.");
}

QString AgentPaneController::stoppedEmptyStateButton() const {
    return QString::fromStdString("Start " + profileDisplayName());
}

namespace {

// What a shell answers when the program it was to run is not on its PATH.
constexpr int32_t commandNotFoundStatus = 127;

// Returns nothing for a kind that has no known program. The empty install command in the Hermes
// entry is read by exitedStateMessage, which then points to the remote setup instead of an install
// line.
std::optional<AgentInstallEntry> installEntry(K kind) {
    if (auto entry = AgentInstallCatalog::entry(kind)) return entry;
    // Hermes is set up on a remote host rather than installed here, so it has no install line.
    if (kind == K::hermes) return AgentInstallEntry{K::hermes, "hermes", "Hermes", "", std::nullopt};
    return std::nullopt;
}

}  // namespace

// An exit that is about to be followed by a launch stays hidden, whether that launch is being
// prepared, is in flight or waits to start, so the notice does not flash up between two runs.
bool AgentPaneController::exitedStateVisible() const {
    return host_ && host_->status().kind == TerminalHost::Status::Kind::exited && !isChat() && !isPreparingLaunch_ &&
           !host_->launchInFlight() && !host_->waitingToStart();
}

bool AgentPaneController::processStopped() const { return PaneHostStore::readsStopped(pane_, host_, remoteHostID); }

QString AgentPaneController::hostUnreachableHelp() const {
    if (!hostUnreachable()) return {};
    std::string word = PaneHostStore::unreachableWord(remoteHostID);
    // toupper is undefined for negative values other than EOF, and a plain char may be negative,
    // hence the cast. A word such as "asleep" gives "Asleep (last known: ...)".
    if (!word.empty()) word[0] = char(std::toupper(static_cast<unsigned char>(word[0])));
    return QString::fromStdString(word + " (last known: " + std::string(wireName(pane_.status)) + ")");
}

QString AgentPaneController::reconnectingText() const { return host_ ? host_->reconnectingText() : QString(); }

QString AgentPaneController::reconnectingDetail() const { return host_ ? host_->reconnectingDetail() : QString(); }

bool AgentPaneController::reconnectingStoppable() const {
    return host_ && (host_->isReconnecting() || host_->waitingToStart());
}

void AgentPaneController::stopReconnecting() {
    if (!host_) return;
    // Both states show the same stop button, see reconnectingStoppable, so the one that applies is
    // picked here. The wait to start is tested first.
    if (host_->waitingToStart()) host_->giveUpWaitingToStart();
    else host_->giveUpReconnecting();
}

// Takes an exit status of 127 as a missing program, provided the kind has an install entry. A kind
// without one is shown as "exited with status 127" instead. The texts below rely on this: once it
// is true, installEntry can be dereferenced without a test.
bool AgentPaneController::agentNotInstalled() const {
    if (!host_ || host_->status() != TerminalHost::Status::exited(commandNotFoundStatus)) return false;
    return installEntry(effectiveProfile().kind).has_value();
}

// The first cause that fits names the end, so the order is the rule. A program the user stopped
// may leave status 143; since stopRequested_ is tested before the code, the title reads "was
// stopped" and not "exited with status 143". An empty title means the kept screen is still being
// read.
QString AgentPaneController::exitedStateTitle() const {
    AgentLaunchProfile profile = effectiveProfile();
    if (agentNotInstalled()) return QString::fromStdString(installEntry(profile.kind)->displayName + " is not installed");
    // How it ended before the restart is told once its kept screen is read.
    if (host_ && host_->keptScreenPending()) return {};
    auto code = host_ ? host_->status().exitCode : std::nullopt;
    // The end of a stop the user asked for is no failure, whatever status the signal left.
    const std::string name = profileDisplayName();
    if (host_ && !host_->unreachableReason().isEmpty()) return QString::fromStdString(name + " was not started");
    // Stopped from here or by a workflow run that ended and no longer needed it.
    if (stopRequested_ || (host_ && host_->stopAsked())) return QString::fromStdString(name + " was stopped");
    if (host_ && host_->stoppedWithApp()) return QString::fromStdString(name + " was stopped when Kestrune quit");
    if (!code) return QString::fromStdString(name + " has stopped");
    return QString::fromStdString(name + " exited with status " + std::to_string(*code));
}

QString AgentPaneController::exitedStateMessage() const {
    if (agentNotInstalled()) {
        const auto entry = installEntry(effectiveProfile().kind);
        QString found = "The login shell found no " + QString::fromStdString(entry->executable) + " on its PATH.";
        if (entry->installCommand.empty())
            return found + QString::fromUtf8(" Hermes runs on a remote host over SSH: set one up with Add Hermes agent\u2026 "
                                             "in Settings \u25B8 Remotes or the New Task palette.");
        return found + " Install it with:";
    }
    if (host_ && !host_->unreachableReason().isEmpty())
        return "Kestrune could not reach " + host_->unreachableReason() + ".";
    if (host_ && host_->keptScreenPending()) return {};
    // Only a process that ended in this run left its output in the terminal.
    // One cause, one sentence: the title names the same one.
    if (host_ && host_->endedBeforeRestart()) {
        // Two facts make up the sentence: whether quitting the application ended the program, and
        // whether its last screen was kept. The second half must not promise output above when
        // there is none.
        const std::string cause = host_->stoppedWithApp() ? "Quit and Stop All Agents ended it" : "It ended before Kestrune restarted";
        return QString::fromStdString(cause + (host_->screenKept() ? "; above is what it showed last." : "; what it showed then was not kept."));
    }
    return "Its terminal keeps the last output and takes no more keys.";
}

QString AgentPaneController::exitedStateCommand() const {
    if (!agentNotInstalled()) return {};
    return QString::fromStdString(installEntry(effectiveProfile().kind)->installCommand);
}

QString AgentPaneController::exitedStateButton() const {
    // A host that could not be reached comes first, since nothing was started there and neither
    // resuming nor installing applies. "Resume" or "Restart" follows from ownSessionID, the same
    // question startStoppedTerminal asks before it starts.
    if (host_ && !host_->unreachableReason().isEmpty()) return QStringLiteral("Try Again");
    if (agentNotInstalled()) return QString::fromStdString("Try " + profileDisplayName());
    return QString::fromStdString((ownSessionID() ? "Resume " : "Restart ") + profileDisplayName());
}

QVariantList AgentPaneController::badges() const {
    QVariantList out;
    if (pane_.worktreePath) out.push_back(QVariantMap{{"text", "worktree"}, {"color", "running"}});
    // A pane with no usage record or with zero tokens gets no badge, rather than one that shows 0.
    // The cost is added when there is one to display.
    if (auto usage = services->usage(pane_.id); usage && usage->tokens.grandTotalTokens() > 0) {
        std::string text = usage->tokens.compactTotal();
        if (auto cost = usage->cost.display()) text += " · " + *cost;
        out.push_back(QVariantMap{{"text", QString::fromStdString(text)}, {"color", "muted"}});
    }
    return out;
}

// Counts elapsed seconds in whole units, not calendar days. 36 hours are 129600 s, and 129600 /
// 86400 gives 1, so the text is "yesterday" whatever the clock said; 10 days give 864000 / 604800
// = 1, "last week", and the same distance ahead gives "next week". A month is 30 days and a year
// 365, so 360 days read "12 months ago".
std::string AgentPaneController::relativeDate(Date date, Date now) {
    using namespace std::chrono;
    long long seconds = duration_cast<std::chrono::seconds>(now - date).count();
    bool past = seconds >= 0;
    long long s = past ? seconds : -seconds;
    // Named forms for one day, week, month or year; counted forms otherwise.
    auto phrase = [&](long long n, const std::string& unit, const char* last, const char* next) -> std::string {
        // Minutes and hours pass null for the named forms and so fall to the counted one: 90
        // minutes are 5400 / 3600 = 1, "1 hour ago".
        if (n == 1 && last) return past ? last : next;
        std::string text = std::to_string(n) + " " + unit + (n == 1 ? "" : "s");
        return past ? text + " ago" : "in " + text;
    };
    if (s < 60) return "now";
    if (s < 3600) return phrase(s / 60, "minute", nullptr, nullptr);
    if (s < 86400) return phrase(s / 3600, "hour", nullptr, nullptr);
    if (s < 7 * 86400) return phrase(s / 86400, "day", "yesterday", "tomorrow");
    if (s < 30 * 86400) return phrase(s / (7 * 86400), "week", "last week", "next week");
    if (s < 365 * 86400) return phrase(s / (30 * 86400), "month", "last month", "next month");
    return phrase(s / (365 * 86400), "year", "last year", "next year");
}

std::string AgentPaneController::restartLabel(const AgentSessionRecord& record, Date now) {
    std::string head;
    if (record.title) head = *record.title;
    else if (record.sessionID) head = unicode::graphemePrefix(*record.sessionID, 8);
    else head = "session";
    return head + " — " + relativeDate(record.createdAt, now);
}

QVariantList AgentPaneController::restartSessions() const {
    QVariantList out;
    if (!restartMenuVisible()) return out;
    Date now = services->now();
    const AgentPane::Kind kind = effectiveProfile().kind;
    // Asks for every session and limits the list itself, because the limit must count matching
    // sessions alone. With a limit of 5 and the five newest belonging to another program, a
    // limited query would leave the menu empty.
    for (const auto& r : services->recentSessions(workingDirectory(), std::numeric_limits<int>::max())) {
        // Only sessions this pane's program can resume.
        if (r.agentKind != kind) continue;
        if (out.size() == size_t(restartMenuLimit)) break;
        // A record without a session ID is still listed, but disabled and with an empty sessionID,
        // as there is nothing to resume. The entry's id joins both IDs, so records that share one
        // of them stay apart.
        out.push_back(QVariantMap{{"id", QString::fromStdString(r.id + "|" + r.sessionID.value_or(""))},
                                  {"label", QString::fromStdString(restartLabel(r, now))},
                                  {"sessionID", QString::fromStdString(r.sessionID.value_or(""))},
                                  {"enabled", r.sessionID.has_value()}});
    }
    return out;
}

// MARK: - The view's actions

void AgentPaneController::activate() { callbacks.onActivate(); }

void AgentPaneController::beginPaneRename() {
    draftPaneName_ = QString::fromStdString(paneDisplayName());
    isRenamingPane_ = true;
    Q_EMIT changed();
}

// An empty or blank draft takes the name away, and the pane goes by its profile's name again. The
// memory task hears of the new name unless the pane is idle or failed; running is reported as
// "active", blocked as "blocked" and the rest as "done".
void AgentPaneController::commitPaneRename() {
    isRenamingPane_ = false;
    std::string trimmed = unicode::trimmed(draftPaneName_.toStdString());
    callbacks.onRename(trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed));
    Q_EMIT changed();
    if (pane_.status == AgentPane::Status::idle) return;
    if (pane_.status == AgentPane::Status::failed) return;
    std::string status = pane_.status == AgentPane::Status::running ? "active"
                         : pane_.status == AgentPane::Status::blocked ? "blocked"
                                                                      : "done";
    // The name comes from the trimmed draft and not from paneDisplayName, so it does not depend on
    // the callback having updated pane_ already.
    updateMemoryRuntime(status, "Renamed pane", trimmed.empty() ? effectiveProfile().name : trimmed);
}

void AgentPaneController::cancelPaneRename() {
    isRenamingPane_ = false;
    Q_EMIT changed();
}

void AgentPaneController::toggleChatView() {
    // Stores the opposite of what is shown now as the pane's own choice. From the first toggle on,
    // the pane no longer follows the general setting, even when both happen to agree.
    services->setChatOverride(pane_.id, !isChat());
    Q_EMIT changed();
}

void AgentPaneController::stopTerminalFromChat() {
    finishMemoryTask("abandoned", "Closed in Kestrune before completion");
    host_->stop();
}

void AgentPaneController::showTerminalFromChat() {
    services->setChatOverride(pane_.id, false);
    Q_EMIT changed();
}

namespace {
PaneLayout layoutNamed(const QString& name) {
    // Any name but "vertical" gives a horizontal split, an empty or misspelt one included.
    return name == "vertical" ? PaneLayout::vertical : PaneLayout::horizontal;
}
}  // namespace

void AgentPaneController::split(const QString& layout, bool pickAnother, const QString& model) {
    callbacks.onSplit(layoutNamed(layout), pickAnother, model.toStdString());
}

// A set splitCustomLayout_ marks the question for a model as open, and confirming or cancelling
// clears it. The typed model is emptied first, so the last answer does not appear again.
void AgentPaneController::beginCustomSplit(const QString& layout) {
    splitCustomModel_.clear();
    splitCustomLayout_ = layoutNamed(layout);
    Q_EMIT changed();
}

void AgentPaneController::confirmCustomSplit() {
    // Confirming with no question open calls nothing and just reports a change, so a second
    // confirmation can't split twice.
    if (splitCustomLayout_) {
        PaneLayout layout = *splitCustomLayout_;
        callbacks.onSplit(layout, false, unicode::trimmed(splitCustomModel_.toStdString()));
    }
    splitCustomLayout_.reset();
    Q_EMIT changed();
}

void AgentPaneController::cancelCustomSplit() {
    splitCustomLayout_.reset();
    Q_EMIT changed();
}

void AgentPaneController::startStop() {
    if (terminalRunning()) {
        // The memory task is closed and stopRequested_ set before the host is told to stop. The
        // exit may be reported during that call, and the title would then give a status instead of
        // saying the agent was stopped.
        finishMemoryTask("abandoned", "Closed in Kestrune before completion");
        stopRequested_ = true;
        host_->stop();
    } else {
        startStoppedTerminal();
    }
}

// The pane area asks first when the agent is at work, then closes its task and the pane.
void AgentPaneController::closePane() { callbacks.onClose(); }

void AgentPaneController::review() {
    // onReview may be left unset. onActivate, onRename, onSplit and onClose are called without a
    // test, so whoever creates the controller must set those.
    if (callbacks.onReview) callbacks.onReview();
}

// A stopped agent goes on with its own session, not with its launch task again.
void AgentPaneController::startStoppedTerminal() {
    // With no session of its own the pane starts afresh and no resume is judged. The resume state
    // is set before startSession, so a refusal that arrives during the start is already measured
    // against the right time.
    auto id = ownSessionID();
    // Judged as any resume: one the program refuses at once offers a fresh start.
    setResumeState(id ? ResumeState::resuming(services->now()) : ResumeState::none());
    startSession(id);
}

}  // namespace kestrune
