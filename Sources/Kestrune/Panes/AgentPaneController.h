#pragma once
// The logic of one agent or terminal pane's view: the launch command and environment, the start
// and resume of its agent session, its memory-server task, its reactions to status changes, and
// every text and decision its header, banner and body show. The Qt Quick view binds to these
// properties and calls the operations; it decides nothing itself.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariantList>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <qcoro/qcorotask.h>

#include "Agents/Executor.h"
#include "Memory/MemoryServerConfig.h"
#include "Panes/AgentPaneServices.h"
#include "Panes/PaneMemoryTask.h"
#include "Panes/TerminalHost.h"
#include "Panes/TerminalTranscriptContext.h"
#include "Workspace/AgentLaunchProfile.h"
#include "Workspace/AgentPane.h"
#include "Workspace/PaneLayout.h"

namespace kestrune {

class AgentPaneController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString paneID READ paneIDText NOTIFY changed)
    Q_PROPERTY(QString title READ titleText NOTIFY changed)
    Q_PROPERTY(QString titleHelp READ titleHelp NOTIFY changed)
    Q_PROPERTY(QString paneStatus READ paneStatusName NOTIFY statusChanged)
    // A remote pane whose host is not reached: its status is not known, whatever was last heard.
    Q_PROPERTY(bool hostUnreachable READ hostUnreachable NOTIFY changed)
    Q_PROPERTY(QString hostUnreachableHelp READ hostUnreachableHelp NOTIFY changed)
    // Its process stopped, by a stop or by Quit and Stop All Agents: its header reads stopped.
    Q_PROPERTY(bool processStopped READ processStopped NOTIFY changed)
    Q_PROPERTY(QString kind READ kindName NOTIFY changed)
    Q_PROPERTY(QString badgeHelpSuffix READ badgeHelpSuffix NOTIFY storesChanged)
    // The digest of the agent's last reply; empty when there is none.
    Q_PROPERTY(QString digest READ digest NOTIFY storesChanged)
    Q_PROPERTY(kestrune::TerminalHost* host READ host CONSTANT)
    Q_PROPERTY(bool isActive READ isActive WRITE setActive NOTIFY changed)
    Q_PROPERTY(bool headerHovered READ headerHovered WRITE setHeaderHovered NOTIFY changed)
    Q_PROPERTY(bool splitGroupVisible READ splitGroupVisible NOTIFY changed)
    Q_PROPERTY(bool isRenamingPane READ isRenamingPane NOTIFY changed)
    Q_PROPERTY(QString draftPaneName READ draftPaneName WRITE setDraftPaneName NOTIFY changed)
    Q_PROPERTY(bool isChat READ isChat NOTIFY storesChanged)
    // What the chat form is built with: the workspace root and the effective profile's command.
    Q_PROPERTY(QString chatWorkspaceRoot READ chatWorkspaceRoot NOTIFY changed)
    Q_PROPERTY(QString chatCommand READ chatCommand NOTIFY changed)
    // The panes the chat form offers for mentions: {id, name, status} maps, the pane area's.
    Q_PROPERTY(QVariantList mentionPanes READ mentionPanes NOTIFY mentionPanesChanged)
    Q_PROPERTY(bool terminalRunning READ terminalRunning NOTIFY changed)
    Q_PROPERTY(bool showsChanges READ showsChanges NOTIFY changed)
    Q_PROPERTY(bool showsCheckpoints READ showsCheckpoints NOTIFY changed)
    Q_PROPERTY(bool showsChatToggle READ showsChatToggle NOTIFY changed)
    Q_PROPERTY(QString chatToggleSymbol READ chatToggleSymbol NOTIFY storesChanged)
    Q_PROPERTY(QString chatToggleHelp READ chatToggleHelp NOTIFY storesChanged)
    Q_PROPERTY(QString chatToggleLabel READ chatToggleLabel NOTIFY storesChanged)
    Q_PROPERTY(bool splitUsesMenu READ splitUsesMenu NOTIFY changed)
    Q_PROPERTY(QVariantList splitPresets READ splitPresets NOTIFY changed)
    Q_PROPERTY(bool customModelAlertVisible READ customModelAlertVisible NOTIFY changed)
    Q_PROPERTY(QString splitCustomModel READ splitCustomModel WRITE setSplitCustomModel NOTIFY changed)
    Q_PROPERTY(bool startStopVisible READ startStopVisible NOTIFY storesChanged)
    Q_PROPERTY(QString startStopSymbol READ startStopSymbol NOTIFY changed)
    Q_PROPERTY(QString startStopLabel READ startStopLabel NOTIFY changed)
    Q_PROPERTY(QString closePaneHelp READ closePaneHelpText NOTIFY changed)
    // Follows the chat form too, whose changes come as store changes (every `changed` is one).
    Q_PROPERTY(bool resumeBannerVisible READ resumeBannerVisible NOTIFY storesChanged)
    Q_PROPERTY(QString resumeBannerText READ resumeBannerText NOTIFY changed)
    Q_PROPERTY(QString resumeBannerIcon READ resumeBannerIcon NOTIFY changed)
    Q_PROPERTY(bool resumeBannerFailed READ resumeBannerFailed NOTIFY changed)
    Q_PROPERTY(bool resumeBannerShowsResume READ resumeBannerShowsResume NOTIFY changed)
    Q_PROPERTY(bool resumeBannerShowsStartFresh READ resumeBannerShowsStartFresh NOTIFY changed)
    Q_PROPERTY(bool stoppedEmptyStateVisible READ stoppedEmptyStateVisible NOTIFY storesChanged)
    Q_PROPERTY(QString stoppedEmptyStateTitle READ stoppedEmptyStateTitle NOTIFY changed)
    Q_PROPERTY(QString stoppedEmptyStateMessage READ stoppedEmptyStateMessage CONSTANT)
    Q_PROPERTY(QString stoppedEmptyStateButton READ stoppedEmptyStateButton NOTIFY changed)
    Q_PROPERTY(bool exitedStateVisible READ exitedStateVisible NOTIFY changed)
    Q_PROPERTY(QString reconnectingText READ reconnectingText NOTIFY changed)
    Q_PROPERTY(QString reconnectingDetail READ reconnectingDetail NOTIFY changed)
    Q_PROPERTY(bool reconnectingStoppable READ reconnectingStoppable NOTIFY changed)
    Q_PROPERTY(QString exitedStateTitle READ exitedStateTitle NOTIFY changed)
    Q_PROPERTY(QString exitedStateMessage READ exitedStateMessage NOTIFY changed)
    Q_PROPERTY(QString exitedStateCommand READ exitedStateCommand NOTIFY changed)
    Q_PROPERTY(QString exitedStateButton READ exitedStateButton NOTIFY changed)
    Q_PROPERTY(QVariantList badges READ badges NOTIFY storesChanged)
    Q_PROPERTY(bool restartMenuVisible READ restartMenuVisible NOTIFY changed)
    Q_PROPERTY(QVariantList restartSessions READ restartSessions NOTIFY changed)
    Q_PROPERTY(double focusBorderOpacity READ focusBorderOpacity NOTIFY changed)
    Q_PROPERTY(bool isPreparingLaunch READ isPreparingLaunch NOTIFY changed)

public:
    struct ResumeState {
        // replaced: the program no longer had the session, and a new one was started instead.
        enum class Kind { resuming, none, offered, failed, replaced } kind = Kind::none;
        Date since{};  // for resuming
        bool operator==(const ResumeState&) const = default;
        static ResumeState resuming(Date at) { return {Kind::resuming, at}; }
        static ResumeState none() { return {}; }
        static ResumeState offered() { return {Kind::offered, {}}; }
        static ResumeState failed() { return {Kind::failed, {}}; }
        static ResumeState replaced() { return {Kind::replaced, {}}; }
    };

    // What the pane area hands in and is told back.
    struct Callbacks {
        std::function<void()> onReview;  // absent: no "Changes" button
        std::function<bool()> isPresent = [] { return true; };
        std::function<void(const std::optional<std::string>&)> onRename = [](const auto&) {};
        std::function<void(const std::optional<PaneMemoryTask>&)> onMemoryTaskChange = [](const auto&) {};
        std::function<int()> runningSiblingsInSameRepo = [] { return 0; };
        std::function<void(PaneLayout, bool pickAnother, const std::string& model)> onSplit = [](auto, bool, const auto&) {};
        std::function<void()> onClose = [] {};
        std::function<void()> onActivate = [] {};
        std::function<void(AgentPane::Status)> onStatusChange = [](AgentPane::Status) {};
        // Gives the pane's terminal the keyboard unless another control holds it; the view sets it.
        std::function<void()> focusTerminal;
    };

    using Environment = std::map<std::string, std::string>;
    struct LaunchCommand {
        AgentLaunchSpec spec;
        Environment environment;
    };

    static constexpr std::chrono::milliseconds launchTaskWait{3000};
    static constexpr std::chrono::seconds resumeFailureWindow{5};
    // How soon after its launch an end still counts as the start itself failing.
    static constexpr std::chrono::seconds startFailureWindow{30};
    static constexpr int restartMenuLimit = 20;
    static constexpr size_t promptMaxPolls = 15;

    AgentPaneController(AgentPane pane, TerminalHost* host, QObject* parent = nullptr);
    ~AgentPaneController() override;

    Callbacks callbacks;
    AgentPaneServices* services = &AgentPaneServices::shared();
    // Intervals of the background tasks (shortened by tests).
    std::chrono::milliseconds promptPollInterval{2000};
    std::chrono::milliseconds progressPollInterval{5000};

    // Inputs from the pane area.
    const AgentPane& pane() const { return pane_; }
    void setPane(const AgentPane& pane);
    std::optional<AgentLaunchProfile> launchProfile;
    std::optional<std::string> workspacePath;
    // The project whose memory the agent reads and writes, when it is not the working folder (a
    // worktree's agent shares its project's).
    std::optional<std::string> memoryProject;
    std::optional<std::string> remoteHostID;
    std::optional<std::string> tabID;
    std::string closePaneHelp;
    bool autoStart = false;
    // Whether the launch is kept as one of the folder's recent tasks (not for a workflow's turns).
    bool recordsRecentTask = true;
    // Whether the agent is handed the memory server, decided by whoever wrote its task so the two
    // agree; unset, it is handed the server while the server answers.
    std::optional<bool> memoryTools;
    bool isActive() const { return isActive_; }
    void setActive(bool active);

    TerminalHost* host() const { return host_; }

    // Derived values.
    AgentLaunchProfile effectiveProfile() const;
    std::string paneDisplayName() const;
    // The profile's name as the pane's texts show it.
    std::string profileDisplayName() const;
    std::string workingDirectory() const;
    Executor resolvedExecutor() const;
    LaunchCommand launchInvocationAndEnv(const std::optional<std::string>& memoryTaskID,
                                         const std::optional<std::string>& resumeSessionID) const;
    // Agent panes only: a plain shell's output (whatever the user echoes, secrets among it)
    // never reaches the agents' shared memory.
    std::optional<TerminalTranscriptContext> transcriptContext() const;
    bool isChat() const;

    // Session start and resume.
    void startSession(const std::optional<std::string>& resumeSessionID);
    void startDefaultTerminal();
    void focusIfActive();
    std::optional<std::string> resumableSessionID() const;
    // The session the pane's own program last ran in it (its record's), whether or not the pane
    // was restored: what a stopped agent goes on with.
    std::optional<std::string> ownSessionID() const;
    void computeResumeOffer();
    void handleResumeStatusChange(const TerminalHost::Status& status);
    Q_INVOKABLE void resumeSession();
    Q_INVOKABLE void startFresh();
    // Stops a running pane, waits for its process to end, then resumes the session.
    Q_INVOKABLE void restartFromSession(const QString& sessionID);
    const ResumeState& resumeState() const { return resumeState_; }
    void setResumeStateForTest(ResumeState state);

    // Memory task and status reactions.
    void finishMemoryTask(const std::string& status, const std::string& body);
    void updateMemoryRuntime(const std::string& status, const std::string& summary,
                             const std::optional<std::string>& paneName);
    void hostStatusChanged(const TerminalHost::Status& status);
    // The pane status a host status stands for; none for a process the host adopted, whose pane
    // keeps the status it was restored with until a report says otherwise.
    std::optional<AgentPane::Status> paneStatusForHost(const TerminalHost::Status& status) const;
    void paneStatusChanged(AgentPane::Status status);
    void deliverSkillNoticesIfIdle();
    const std::optional<std::string>& memoryTaskID() const { return memoryTaskID_; }
    const std::optional<std::string>& memoryTaskTitle() const { return memoryTaskTitle_; }
    bool isClosingMemoryTask() const { return isClosingMemoryTask_; }

    // The view's actions.
    Q_INVOKABLE void activate();
    Q_INVOKABLE void beginPaneRename();
    Q_INVOKABLE void commitPaneRename();
    Q_INVOKABLE void cancelPaneRename();
    Q_INVOKABLE void toggleChatView();
    // The chat form's own controls: stop the terminal behind it, or switch back to the terminal.
    Q_INVOKABLE void stopTerminalFromChat();
    Q_INVOKABLE void showTerminalFromChat();
    // layout: "horizontal" or "vertical".
    Q_INVOKABLE void split(const QString& layout, bool pickAnother, const QString& model);
    Q_INVOKABLE void beginCustomSplit(const QString& layout);
    Q_INVOKABLE void confirmCustomSplit();
    Q_INVOKABLE void cancelCustomSplit();
    Q_INVOKABLE void startStop();
    Q_INVOKABLE void closePane();
    Q_INVOKABLE void review();
    Q_INVOKABLE void startStoppedTerminal();
    // Stops waiting for a remote pane's tunnel.
    Q_INVOKABLE void stopReconnecting();

    // Lifecycle.
    Q_INVOKABLE void appeared();
    Q_INVOKABLE void disappeared();
    bool hasAppeared() const { return appeared_; }
    bool promptDeliveryRunning() const { return promptTimer_.isActive(); }
    bool progressPollRunning() const { return progressTimer_.isActive(); }

    // Property readers.
    QString paneIDText() const { return QString::fromStdString(pane_.id); }
    QString titleText() const { return QString::fromStdString(paneDisplayName()); }
    QString titleHelp() const;
    QString paneStatusName() const { return QString::fromStdString(std::string(wireName(pane_.status))); }
    bool hostUnreachable() const { return remoteHostID && host_ && !host_->hostReached(); }
    QString hostUnreachableHelp() const;
    bool processStopped() const;
    // The other panes of the tab, made when read: only a chat view reads them, and a status
    // change would otherwise rebuild every pane's list in the tab.
    QVariantList mentionPanes() const {
        if (!mentionPanes_) mentionPanes_ = mentionSource ? mentionSource() : QVariantList();
        return *mentionPanes_;
    }
    std::function<QVariantList()> mentionSource;
    // The tab or a status in it changed: a list that was read is made again, and told when it differs.
    void refreshMentions() {
        if (!mentionPanes_) return;
        QVariantList now = mentionSource ? mentionSource() : QVariantList();
        if (now == *mentionPanes_) return;
        mentionPanes_ = std::move(now);
        Q_EMIT mentionPanesChanged();
    }
    QString chatWorkspaceRoot() const { return QString::fromStdString(workspacePath.value_or("")); }
    // The profile's command; an orchestrator's also names its MCP servers.
    QString chatCommand() const;
    QString kindName() const { return QString::fromStdString(std::string(wireName(effectiveProfile().kind))); }
    QString badgeHelpSuffix() const;
    QString digest() const;
    bool headerHovered() const { return headerHovered_; }
    void setHeaderHovered(bool hovered);
    bool splitGroupVisible() const { return isActive_ || headerHovered_; }
    bool isRenamingPane() const { return isRenamingPane_; }
    QString draftPaneName() const { return draftPaneName_; }
    void setDraftPaneName(const QString& name);
    bool terminalRunning() const { return host_->status().isRunning(); }
    bool showsChanges() const { return bool(callbacks.onReview); }
    bool showsCheckpoints() const;
    bool showsChatToggle() const;
    QString chatToggleSymbol() const;
    QString chatToggleHelp() const;
    QString chatToggleLabel() const;
    bool splitUsesMenu() const;
    QVariantList splitPresets() const;
    bool customModelAlertVisible() const { return splitCustomLayout_.has_value(); }
    QString splitCustomModel() const { return splitCustomModel_; }
    void setSplitCustomModel(const QString& model);
    bool startStopVisible() const;
    QString startStopSymbol() const;
    QString startStopLabel() const;
    QString closePaneHelpText() const { return QString::fromStdString(closePaneHelp); }
    bool resumeBannerVisible() const;
    QString resumeBannerText() const;
    QString resumeBannerIcon() const;
    bool resumeBannerFailed() const { return resumeState_.kind == ResumeState::Kind::failed; }
    bool resumeBannerShowsResume() const { return resumeState_.kind == ResumeState::Kind::offered; }
    bool resumeBannerShowsStartFresh() const { return resumeState_.kind != ResumeState::Kind::replaced; }
    bool stoppedEmptyStateVisible() const;
    QString stoppedEmptyStateTitle() const;
    QString stoppedEmptyStateMessage() const;
    QString stoppedEmptyStateButton() const;
    // Over a terminal whose process ended: what ended, and for an agent program that the login
    // shell could not find, its catalog's install command.
    bool exitedStateVisible() const;
    // "Reconnecting to <host>…" while a remote pane waits for its tunnel, else empty.
    QString reconnectingText() const;
    QString reconnectingDetail() const;
    bool reconnectingStoppable() const;
    bool agentNotInstalled() const;
    QString exitedStateTitle() const;
    QString exitedStateMessage() const;
    QString exitedStateCommand() const;
    QString exitedStateButton() const;
    QVariantList badges() const;
    bool restartMenuVisible() const { return effectiveProfile().effectiveResumeCommand().has_value(); }
    QVariantList restartSessions() const;
    double focusBorderOpacity() const { return isActive_ ? 0.55 : 0; }
    bool isPreparingLaunch() const { return isPreparingLaunch_; }

    // "2 hours ago", "yesterday": the restart menu's dates.
    static std::string relativeDate(Date date, Date now);
    // The restart menu's row text for a record.
    static std::string restartLabel(const AgentSessionRecord& record, Date now);

Q_SIGNALS:
    void changed();
    // The pane's status alone: a new status re-evaluates its badge, not the whole view.
    void statusChanged();
    // Apart from changed(): every status change in a tab changes its panes' lists.
    void mentionPanesChanged();
    // What the pane shows from the shared stores (usage, chat store, digests, inferred agents)
    // may have changed; also follows every `changed`.
    void storesChanged();

private:
    // The values the pane shows from the shared stores: a store change that leaves them as
    // they were tells the view nothing.
    struct StoreView {
        QVariantList badges;
        QString digest;
        QString suffix;
        bool chat = false;
        bool startStop = false;
        bool stopped = false;
        bool operator==(const StoreView&) const = default;
    };
    StoreView storeView() const;
    void publishStores();
    void launchDirectly(const std::optional<std::string>& resumeSessionID);
    // The memory server the launch hands the agent, as memoryTools decides.
    std::optional<MemoryServerConfig> memoryServerForLaunch() const;
    void launchWhenReady(const std::optional<std::string>& taskID, const std::optional<std::string>& resumeSessionID);
    void recordLaunch(const std::optional<std::string>& resumeSessionID);
    void mergeOpencodeConfig(const MemoryServerConfig& config);
    void finishLaunchTask(uint64_t token, std::optional<std::string> taskID,
                          const std::optional<std::string>& resumeSessionID, const std::string& title,
                          const std::string& cwd);
    QCoro::Task<> createLaunchTask(MemoryServerConfig server, std::string cwd, std::string title, std::string agent,
                                   std::string paneID, std::string paneName, std::optional<std::string> tab,
                                   uint64_t token, std::optional<std::string> resumeSessionID);
    // `done` runs once the request has been made, while this controller exists.
    QCoro::Task<> closeLaunchTask(MemoryServerConfig config, std::string taskID, std::string title, std::string status,
                                  std::string body, std::optional<std::string> project, std::function<void()> done);
    // The pane's runtime status as the memory server is told it: once it has settled (stood for
    // two seconds, or the latest every five seconds while it keeps changing), one request at a
    // time, and none that repeats what the server last took.
    struct MemoryRuntime {
        std::string status;
        std::string summary;
        std::optional<std::string> paneName;
        bool operator==(const MemoryRuntime&) const = default;
    };
    void sendMemoryRuntime();
    // At the end: a report still held back is sent without waiting for its answer.
    void sendHeldMemoryRuntime();
    void postMemoryRuntime(const MemoryServerConfig& config, const MemoryRuntime& report);
    void resumeRequestsChanged();
    void restartProgressPoll();
    void progressTick();
    void promptTick();
    void setResumeState(ResumeState state);
    bool resumedSessionIsGone() const;

    AgentPane pane_;
    QPointer<TerminalHost> host_;
    bool isActive_ = false;
    bool appeared_ = false;
    bool isPreparingLaunch_ = false;
    // The user stopped the running process; a start clears it.
    bool stopRequested_ = false;
    ResumeState resumeState_;
    // The host's status as the resume began, and whether its program has run since.
    std::optional<TerminalHost::Status> resumeFrom_;
    bool resumeRan_ = false;
    std::optional<std::string> memoryTaskID_;
    std::optional<std::string> memoryTaskTitle_;
    bool isClosingMemoryTask_ = false;
    std::optional<MemoryRuntime> memoryRuntimeWaiting_;
    std::optional<MemoryRuntime> memoryRuntimeStored_;
    bool isPostingMemoryRuntime_ = false;
    bool memoryRuntimeFailed_ = false;
    std::chrono::steady_clock::time_point memoryRuntimePostedAt_{};
    std::chrono::steady_clock::time_point memoryRuntimeChangedAt_{};
    std::optional<std::chrono::steady_clock::time_point> memoryRuntimeHeldSince_;
    QTimer memoryRuntimeTimer_;
    bool isRenamingPane_ = false;
    QString draftPaneName_;
    bool headerHovered_ = false;
    std::optional<PaneLayout> splitCustomLayout_;
    QString splitCustomModel_;
    uint64_t launchToken_ = 0;
    // This controller started the pane's process at least once: its end is no earlier run's.
    bool startedHere_ = false;
    // The next launch goes without the pane's task: a start in place of a lost session, whose
    // task the lost conversation already did.
    bool launchesWithoutTask_ = false;
    // The last launch as made, for the starts again after its program found its own store held:
    // the same task, session and prompt.
    struct LastLaunch {
        std::optional<std::string> taskID;
        std::optional<std::string> resumeSessionID;
        bool withoutTask = false;
        Date at{};
        int retries = 0;  // the starts of this launch made before this one
    };
    std::optional<LastLaunch> lastLaunch_;
    int retryingLaunch_ = 0;
    bool retryStartOnBusyStore(const TerminalHost::Status& status);
    // A restart waiting for the pane's old process to end: the session to resume.
    std::optional<std::string> pendingRestartSessionID_;
    QTimer progressTimer_;
    QTimer promptTimer_;
    std::vector<std::string> promptTails_;
    std::string prompt_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    mutable std::optional<QVariantList> mentionPanes_;
    StoreView shownStores_;
};

}  // namespace kestrune
