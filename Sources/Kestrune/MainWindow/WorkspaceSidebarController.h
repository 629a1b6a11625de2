#pragma once
// The workspace sidebar's model: the rows of the expanded list and of the collapsed rail, the
// attention roster, the collapse flags, hover, selection, the add actions, each row's context
// menu with its relocate and close flows, and the pull-request targets. Every change of the
// workspaces goes through the window model. GUI thread.
#include <QObject>
#include <QTimer>
#include <chrono>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "MainWindow/SidebarRowsModel.h"
#include "MainWindow/WindowModel.h"
#include "MainWindow/WorkspaceRelocation.h"
#include "Workspace/WorkspaceState.h"

namespace kestrune {

class ForgeService;
class PRStatusModel;

class WorkspaceSidebarController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(kestrune::WindowModel* windowModel READ windowModel WRITE setWindowModel NOTIFY windowModelChanged)
    // The pane area's controller, whose tab teardown closes a workspace's tabs.
    Q_PROPERTY(QObject* paneArea READ paneArea WRITE setPaneArea NOTIFY paneAreaChanged)
    Q_PROPERTY(bool collapsed READ collapsed WRITE setCollapsed NOTIFY collapsedChanged)
    Q_PROPERTY(bool rosterCollapsed READ rosterCollapsed WRITE setRosterCollapsed NOTIFY rosterCollapsedChanged)
    Q_PROPERTY(QString hoveredSpaceID READ hoveredSpaceID NOTIFY rowsChanged)
    Q_PROPERTY(kestrune::SidebarRowsModel* rows READ rows CONSTANT)
    Q_PROPERTY(kestrune::SidebarRowsModel* roster READ roster CONSTANT)
    Q_PROPERTY(bool relocating READ relocating NOTIFY relocatingChanged)
    Q_PROPERTY(QString relocatingText READ relocatingText NOTIFY relocatingChanged)
public:
    static constexpr const char* collapsedKey = "Kestrune.sidebarCollapsed";
    static constexpr const char* rosterCollapsedKey = "Kestrune.rosterCollapsed";

    // What the sidebar asks of the desktop and of blocking work; tests put their own in place.
    struct Services {
        std::function<bool(const std::string& path)> exists;
        // The window's folder dialog: start folder, message, default button; nothing when cancelled.
        std::function<QCoro::Task<std::optional<std::string>>(const std::string& start, const std::string& message,
                                                              const std::string& button)>
            chooseFolder;
        // The window's message dialog with the given default button and "Cancel"; true for the
        // default button.
        std::function<QCoro::Task<bool>(const std::string& message, const std::string& informative,
                                        const std::string& button)>
            confirm;
        // The same for a close that stops processes: a destructive button, Return chooses "Cancel".
        std::function<QCoro::Task<bool>(const std::string& message, const std::string& informative,
                                        const std::string& button)>
            confirmClose;
        // Whether the pane's process runs now.
        std::function<bool(const AgentPane&)> isLive;
        std::function<QCoro::Task<>(bool warning, const std::string& message, const std::string& informative)> alert;
        // False when nothing on the system could show the path; never waits on the GUI thread.
        std::function<QCoro::Task<bool>(const std::string& path)> reveal;
        std::function<void(const std::string& text)> copy;
        std::function<void(const std::string& url)> openURL;
        // Blocking, run off the GUI thread: the branch git reports, and the origin remote's URL.
        std::function<std::optional<std::string>(const std::string& repoPath)> branchOf;
        std::function<std::optional<std::string>(const std::string& repoPath)> originURL;
        // Blocking, run off the GUI thread.
        std::function<WorkspaceRelocation::Report(const std::string& from, const std::string& to,
                                                  const std::vector<WorkspaceSpace>& spaces)>
            relocate;
        std::function<ForgeService*()> forgeService;
        std::function<Date()> now;
    };

    explicit WorkspaceSidebarController(QObject* parent = nullptr);
    ~WorkspaceSidebarController() override;

    Services services;
    // Memories a relocation could not move while the memory server was down are sent this often
    // until it takes them.
    void setPendingMemoryRetry(std::chrono::milliseconds every);

    WindowModel* windowModel() const { return window_; }
    void setWindowModel(WindowModel* window);
    QObject* paneArea() const { return paneArea_; }
    void setPaneArea(QObject* paneArea);

    bool collapsed() const;
    void setCollapsed(bool collapsed);
    bool rosterCollapsed() const;
    void setRosterCollapsed(bool collapsed);
    QString hoveredSpaceID() const { return hovered_; }
    SidebarRowsModel* rows() { return &rows_; }
    SidebarRowsModel* roster() { return &roster_; }
    bool relocating() const { return relocating_; }
    QString relocatingText() const { return relocatingText_; }
    // The window's pull-request status model, else one of the sidebar's own.
    PRStatusModel* prStatus() const;
    // The forge host each repository's origin names, from the last target refresh.
    const std::map<std::string, std::string>& forgeHosts() const { return forgeHosts_; }

    Q_INVOKABLE void select(const QString& spaceID);
    Q_INVOKABLE void toggleCollapsed();
    Q_INVOKABLE void toggleRoster();
    Q_INVOKABLE void hoverEnter(const QString& spaceID);
    Q_INVOKABLE void hoverLeave(const QString& spaceID);
    Q_INVOKABLE void addLocalFolder();
    Q_INVOKABLE void addRemoteWorkspace();
    Q_INVOKABLE void createWorkspace();
    Q_INVOKABLE void activateRosterItem(const QString& paneID);
    // [{kind: "action"|"separator"|"submenu", action, title, checked, destructive, items}]
    Q_INVOKABLE QVariantList contextMenu(const QString& spaceID) const;
    Q_INVOKABLE void perform(const QString& spaceID, const QString& action);
    Q_INVOKABLE void openChip(const QString& spaceID);
    // Hands the local workspaces' branches to the pull-request model and starts its refreshing.
    Q_INVOKABLE void refreshPRTargets();

    // The relocate flow; ends when the relocation has run (or at once when the user stops it).
    QCoro::Task<> relocate(std::string spaceID);
    // Asks first when agents still run in it.
    QCoro::Task<> closeWorkspace(std::string spaceID);
    QCoro::Task<> addFolderAsking();
    // Shows the folder in the file manager; says so when nothing could.
    QCoro::Task<> reveal(std::string path);

Q_SIGNALS:
    void windowModelChanged();
    void paneAreaChanged();
    void collapsedChanged();
    void rosterCollapsedChanged();
    void rowsChanged();
    void relocatingChanged();
    // "Add Local Folder…" while the window offers no add-workspace action of its own; without a
    // receiver the sidebar asks for the folder itself.
    void addWorkspaceRequested();
    // The pull-request model got new targets.
    void prTargetsRefreshed();
    // A relocate flow ended.
    void relocateFinished();

private:
    const WorkspaceState* state() const;
    void stateChanged();
    void rebuild();
    // Every row, or after statuses alone (the panes named) only the rows they can change.
    void rebuildRows(const std::set<std::string>* statusesOf);
    void syncAcknowledgement();
    void change(const std::function<void(WorkspaceState&)>& operation);
    void watchTunnels();
    QCoro::Task<> runTargets(uint64_t generation, std::vector<WorkspaceSpace> spaces);

    QPointer<WindowModel> window_;
    QPointer<QObject> paneArea_;
    QString hovered_;
    SidebarRowsModel rows_, roster_;
    bool relocating_ = false;
    QString relocatingText_;
    std::unique_ptr<PRStatusModel> ownPRStatus_;
    std::map<std::string, std::string> forgeHosts_;
    uint64_t targetGeneration_ = 0;
    std::vector<std::string> lastSpaceIDs_;
    // Each blocked or done agent pane and which of the two it is.
    std::map<std::string, AgentPane::Status> lastAlerting_;
    std::optional<std::string> lastFocusedPaneID_;
    std::set<QObject*> watchedTunnels_;
    QTimer* pendingMemories_ = nullptr;
    bool movingMemories_ = false;
    QCoro::Task<> retryPendingMemories();
    QList<QMetaObject::Connection> windowConnections_;
    size_t defaultsObserver_ = 0;
};

}  // namespace kestrune
