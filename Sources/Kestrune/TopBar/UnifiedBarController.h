#pragma once
// The window's top bar: the selected workspace's name and branch, the tab strip with its merged
// status dots, in-place rename, close buttons and context menu, the launch group (pinned agent
// chips and the new-pane control) and the blocked-agents bell. It keeps no data of its own
// beyond hover: it reads the window model and changes it only through the state's operations,
// the window's request slots and the application's notifications.
#include <QAbstractListModel>
#include <QColor>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "PaneArea/PaneDragController.h"
#include "Themes/KestruneTheme.h"
#include "Themes/KeyBindingPreferences.h"
#include "Workspace/AgentLaunchProfile.h"
#include "Workspace/WorkspaceState.h"

namespace kestrune {

class WindowModel;

namespace UnifiedTabStripActions {
// The selected tab of the first workspace whose id is the selected one.
std::optional<std::string> selectedTabID(const WorkspaceState& state);
// The profiles that may be pinned: all but the memory janitor's, in order.
std::vector<AgentLaunchProfile> dropdownProfiles(const std::vector<AgentLaunchProfile>& profiles);
}  // namespace UnifiedTabStripActions

// One pill per tab of the selected workspace, keyed by tab id: a rename or a status change
// updates its row in place, so the active pill's name field keeps focus and caret.
class TabPillListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the tab strip's pills")
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
public:
    struct Row {
        QString id, name, status, help, closeHelp;
        QColor statusColor;
        bool active = false, hovering = false;
        bool operator==(const Row&) const = default;
    };
    enum Role { IdRole = Qt::UserRole + 1, NameRole, ActiveRole, StatusRole, StatusColorRole, HelpRole, CloseHelpRole, HoveringRole };
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    const std::vector<Row>& rows() const { return rows_; }
    void setRows(std::vector<Row> rows);
    // One pill's status, its colour and help; nothing when it has no such pill or they are the same.
    void setStatus(const QString& id, const QString& status, const QColor& statusColor, const QString& help);
Q_SIGNALS:
    void countChanged();
private:
    std::vector<Row> rows_;
};

class UnifiedBarController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("MainWindow/WindowModel.h")
    Q_PROPERTY(kestrune::WindowModel* windowModel READ windowModel WRITE setWindowModel NOTIFY windowModelChanged)
    // Where the pill frames go, so that a pane dropped on a pill moves to that tab.
    Q_PROPERTY(kestrune::PaneDragController* dragController READ dragController WRITE setDragController NOTIFY windowModelChanged)
    Q_PROPERTY(bool hasWorkspace READ hasWorkspace NOTIFY changed)
    Q_PROPERTY(QString workspaceName READ workspaceName NOTIFY changed)
    Q_PROPERTY(QString workspaceHelp READ workspaceHelp NOTIFY changed)
    Q_PROPERTY(QString branch READ branch NOTIFY changed)
    Q_PROPERTY(bool sidebarCollapsed READ sidebarCollapsed NOTIFY changed)
    Q_PROPERTY(int blockedCount READ blockedCount NOTIFY changed)
    Q_PROPERTY(QString bellHelp READ bellHelpText NOTIFY changed)
    Q_PROPERTY(kestrune::TabPillListModel* tabs READ tabs CONSTANT)
    Q_PROPERTY(QVariantList chips READ chips NOTIFY changed)
    Q_PROPERTY(QString chipHover READ chipHoverText NOTIFY hoverChanged)
    Q_PROPERTY(QString hoveredTabID READ hoveredTabText NOTIFY hoverChanged)
    Q_PROPERTY(QString emptyTabTitle READ emptyTabTitle NOTIFY changed)
    Q_PROPERTY(QString browserTitle READ browserTitle NOTIFY changed)
    // Whether the window answers "Orchestrate again…" (it does unless a host leaves it out).
    Q_PROPERTY(bool offersOrchestrateAgain MEMBER offersOrchestrateAgain_ NOTIFY changed)

public:
    struct MenuItem {
        enum class Kind { item, separator };
        Kind kind = Kind::item;
        std::string title;
        std::string action;  // "previousTab", "nextTab", "moveLeft", "moveRight", "orchestrateAgain", "close"
        bool operator==(const MenuItem&) const = default;
    };

    explicit UnifiedBarController(QObject* parent = nullptr);
    ~UnifiedBarController() override;

    WindowModel* windowModel() const { return window_; }
    void setWindowModel(WindowModel* window);
    PaneDragController* dragController() const { return dragController_; }
    void setDragController(PaneDragController* controller);
    // What the bell does; by default the window selects its next blocked pane.
    std::function<void()> onJumpBlocked;

    // The merged status of a tab's agent panes: blocked > running > done > idle; none without agents.
    static std::optional<AgentPane::Status> tabStatus(const WorkspaceTab& tab);
    // The tab's name, followed by " — " and its status word when it has one.
    static std::string tabHelp(const WorkspaceTab& tab);
    // Three spaces and the shortcut's glyphs, or "" when the action has no usable shortcut.
    static std::string shortcutSuffix(const KeyBindingPreferences& keys, KeyBindingAction action);
    // The suffix of the action that opens a new pane of the kind; "" for kinds without one.
    static std::string shortcutHint(const KeyBindingPreferences& keys, AgentPane::Kind kind);
    static std::string bellHelp(const KeyBindingPreferences& keys);
    static std::string chipHelp(const AgentLaunchProfile& profile, const KeyBindingPreferences& keys);
    // The chips of a stored pinned list.
    static std::vector<AgentLaunchProfile> chipProfiles(const std::string& pinnedRaw,
                                                        const std::vector<AgentLaunchProfile>& profiles);
    static std::vector<MenuItem> tabContextMenu(const WorkspaceTab& tab, bool offersOrchestrateAgain);

    bool hasWorkspace() const;
    QString workspaceName() const;
    QString workspaceHelp() const;
    QString branch() const;
    bool sidebarCollapsed() const;
    int blockedCount() const;
    QString bellHelpText() const;
    TabPillListModel* tabs() { return &tabs_; }
    QVariantList chips() const;
    QString chipHoverText() const { return QString::fromStdString(chipHover_.value_or("")); }
    QString hoveredTabText() const { return QString::fromStdString(hoveredTabID_.value_or("")); }
    QString emptyTabTitle() const;
    QString browserTitle() const;
    // The pill frames last reported, by tab id, in window coordinates.
    const std::map<std::string, QRectF>& tabPillFrames() const { return pillFrames_; }

    Q_INVOKABLE void selectTab(const QString& tabID);
    Q_INVOKABLE void renameTab(const QString& tabID, const QString& name);
    Q_INVOKABLE void closeTab(const QString& tabID);
    // The context menu of a pill: {separator, title, action} entries in order.
    Q_INVOKABLE QVariantList tabMenu(const QString& tabID) const;
    Q_INVOKABLE void performTabMenu(const QString& tabID, const QString& action);
    Q_INVOKABLE void tabHoverChanged(const QString& tabID, bool hovering);
    Q_INVOKABLE void chipHoverChanged(const QString& profileID, bool hovering);
    Q_INVOKABLE void reportTabFrame(const QString& tabID, double x, double y, double width, double height);
    Q_INVOKABLE void launchChip(const QString& profileID);
    Q_INVOKABLE void newTask();
    Q_INVOKABLE void addEmptyTab();
    Q_INVOKABLE void addBrowser();
    // A memory-graph pane beside the selected pane of the selected tab.
    Q_INVOKABLE void addGraph();
    Q_INVOKABLE void addHermes();
    Q_INVOKABLE void jumpBlocked();
    Q_INVOKABLE void openWorkflows();
    Q_INVOKABLE void toggleRightSidebar();

Q_SIGNALS:
    void windowModelChanged();
    void changed();
    void hoverChanged();
    void tabPillFramesChanged();

private:
    void refresh();
    // After a change of statuses alone: the pills, and the bell when its count moved.
    void refreshStatuses();
    void refreshPills();
    // A pill's status dot and help: the tab's merged status, or none it only remembers while
    // every agent of the tab is on a host not reached now.
    struct PillStatus {
        QString status;
        QColor color;
        QString help;
    };
    PillStatus pillStatus(const WorkspaceSpace& space, const WorkspaceTab& tab) const;
    // Each host's tunnel, watched once: its state is whether a remote tab's status is known.
    void watchTunnels();
    std::set<QObject*> watchedTunnels_;
    const WorkspaceSpace* workspace() const;
    const KeyBindingPreferences& keys() const;
    const KestruneTheme& theme() const;
    std::vector<AgentLaunchProfile> launchProfiles() const;
    void change(const std::function<void(WorkspaceState&)>& operation);

    QPointer<WindowModel> window_;
    QPointer<PaneDragController> dragController_;
    TabPillListModel tabs_;
    std::optional<std::string> hoveredTabID_, chipHover_;
    bool hoverRefreshQueued_ = false;
    std::map<std::string, QRectF> pillFrames_;
    bool offersOrchestrateAgain_ = true;
    size_t defaultsObserver_ = 0;
    int shownBlocked_ = 0;
};

}  // namespace kestrune
