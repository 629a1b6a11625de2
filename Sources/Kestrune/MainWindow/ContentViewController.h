#pragma once
// The main window's root behaviour over its WindowModel: the reactions to state changes (the
// launcher badge, marking the selected workspace read and reading its branch), the window
// commands that arrive as application notifications, the start-up and hourly work, the
// add-workspace action and the daemon restart behind the version banner.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <qcoro/qcorotask.h>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "MainWindow/DaemonRestart.h"
#include "MainWindow/UnsavedChanges.h"
#include "Support/Dates.h"
#include "Workspace/AgentPane.h"
#include "Workspace/WorkspaceSpace.h"

namespace kestrune {

class UnsavedChanges;
class WindowModel;

class ContentViewController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by its window")
    // The restart behind the banner: running, and what went wrong when no daemon answers after it.
    Q_PROPERTY(bool restartingDaemon READ restartingDaemon NOTIFY daemonRestartChanged)
    Q_PROPERTY(QString daemonRestartError READ daemonRestartError NOTIFY daemonRestartChanged)
    // The banner shows while the upgrade is blocked and while a restart left no daemon answering.
    Q_PROPERTY(bool showsDaemonBanner READ showsDaemonBanner NOTIFY daemonRestartChanged)
    // The daemon ended under the window: what the banner says, while it shows. The restart action
    // is offered once no new daemon could be started.
    Q_PROPERTY(QString daemonStoppedText READ daemonStoppedText NOTIFY daemonStoppedChanged)
    Q_PROPERTY(bool daemonStoppedNeedsRestart READ daemonStoppedNeedsRestart NOTIFY daemonStoppedChanged)
    // Changes the disk did not take: the banner's text while it shows, and the question a quit
    // waits on while some are still unsaved.
    Q_PROPERTY(QString unsavedChangesText READ unsavedChangesText NOTIFY unsavedChangesChanged)
    Q_PROPERTY(bool quitQuestionShown READ quitQuestionShown NOTIFY unsavedChangesChanged)
    Q_PROPERTY(QString quitQuestionText READ quitQuestionText NOTIFY unsavedChangesChanged)
public:
    // What the controller reaches outside the window; tests replace them.
    struct Services {
        // A folder the user chose, or none when they cancelled.
        std::function<QCoro::Task<std::optional<std::string>>()> chooseFolder;
        // The launcher's count of blocked agents (0 hides it).
        std::function<void(int count)> setBadge;
        // The branch checked out in a folder; runs off the GUI thread.
        std::function<std::optional<std::string>(const std::string& folder)> currentBranch;
        std::function<bool()> blockedByVersionMismatch;
        // Blocking; runs off the GUI thread.
        std::function<DaemonRestart::Outcome()> restartDaemon;
        // Starts the local daemon when none answers; blocking, runs off the GUI thread.
        std::function<bool()> ensureDaemon;
        // Starts the memory janitor at `now` (the runner ignores a call while one runs).
        std::function<void(Date now)> runJanitor;
        // Whether the memory server answers now.
        std::function<bool(Date now)> memoryServerReachable;
        // Reattaches remote workspaces; `flipRunning` gets the panes still running there. None
        // while the application has no remote workspace support.
        std::function<void(const std::vector<WorkspaceSpace>&,
                           std::function<void(const std::set<std::string>&)> flipRunning)>
            reattachRemotes;
        std::function<Date()> now;
    };
    static constexpr int janitorCheckSeconds = 3600;

    explicit ContentViewController(WindowModel& window, QObject* parent = nullptr);
    Services services;

    // Each time the window comes on screen.
    void configureOnAppear();
    void runJanitorIfDue();
    // Reads the selected local workspace's branch into the window's currentBranch.
    void refreshBranch();
    // Remote panes whose process the host runs, at a reattach (the window's start, a workspace
    // added): a pane the window came up with reads what it was when the last run ended, else,
    // an agent, running; a pane this run started reads what this run saw of it.
    void takeReattachedPanes(const std::set<std::string>& running);
    // The add-workspace action: a folder picker, then the workspace of that folder.
    // Asks for a folder; adds it as a workspace once chosen.
    Q_INVOKABLE void addWorkspace();
    QCoro::Task<> addWorkspaceAsking();
    void addWorkspace(const std::string& folder);
    // A pane of the selected workspace; panes of other workspaces are never found.
    std::optional<AgentPane> pane(const std::string& paneID) const;
    // For the drag overlay: the pane's name ("pane" when none) and its kind's symbol.
    Q_INVOKABLE QString paneName(const QString& paneID) const;
    Q_INVOKABLE QString paneSymbol(const QString& paneID) const;
    // The banner's button, after the user confirmed: the restart runs off the GUI thread.
    Q_INVOKABLE void stopAllAndRestartDaemon();

    // The local daemon ended and took `endedPanes` processes with it; a new one is being started.
    void daemonStopped(int endedAgents, int endedShells);
    // The new daemon answers, or none could be started.
    void daemonRestarted(bool running);
    // The stopped-daemon banner's actions.
    Q_INVOKABLE void dismissDaemonStopped();
    Q_INVOKABLE void restartStoppedDaemon();
    static QString daemonStoppedMessage(int endedAgents, int endedShells, bool restartFailed);

    // The saves this window reports (the standard defaults unless a test gives its own).
    void watchUnsavedChanges(UnsavedChanges& changes);
    QString unsavedChangesText() const;
    bool quitQuestionShown() const { return quitQuestionShown_; }
    QString quitQuestionText() const;
    Q_INVOKABLE void dismissUnsavedChanges();
    Q_INVOKABLE void retryUnsavedChanges();
    // The waiting quit's answer: quit and lose the changes, or stay.
    Q_INVOKABLE void answerQuit(bool quit);
    QString daemonStoppedText() const;
    bool daemonStoppedNeedsRestart() const { return daemonStopped_ && daemonRestartFailed_; }

    // The launcher label of a count: the decimal count, or empty for none.
    static QString badgeLabel(int count);
    // Whether a janitor run is due at `now`.
    static bool janitorDue(bool launchesProcesses, bool automationEnabled, bool janitorEnabled, bool reachable,
                           std::optional<Date> lastRun, Date now);
    const QTimer& janitorTimer() const { return janitorTimer_; }

    bool restartingDaemon() const { return restarting_ > 0; }
    QString daemonRestartError() const { return restartError_; }
    bool showsDaemonBanner() const;

Q_SIGNALS:
    void daemonRestartChanged();
    void daemonStoppedChanged();
    void unsavedChangesChanged();
    // A branch read finished (tests wait for it).
    void branchRefreshed();

private:
    void listenToCommands();
    void stateChanged();
    void setViewState(const char* name, const QVariant& value);
    QCoro::Task<> readBranch(std::string spaceID, std::string folder, int generation);
    QCoro::Task<> restartDaemon();
    QCoro::Task<> ensureStoppedDaemon();

    WindowModel& window_;
    QTimer janitorTimer_;
    int lastBadge_ = -1;
    std::string lastSelectedSpaceID_;
    // The remote panes the window came up with that no reattach has handed over yet.
    std::set<std::string> restoredRemotePanes_;
    bool remotePanesTaken_ = false;
    int branchGeneration_ = 0;
    int restarting_ = 0;
    QString restartError_;
    bool daemonStopped_ = false;
    int endedAgents_ = 0;
    int endedShells_ = 0;
    bool daemonRestartFailed_ = false;
    QPointer<UnsavedChanges> unsaved_;
    bool quitQuestionShown_ = false;
};

}  // namespace kestrune
