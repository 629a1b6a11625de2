#pragma once
// The main window's content: the selected tab of the selected workspace with its panes side by
// side. Terminal panes run the user's login shell in the workspace folder through the
// terminal-session daemon; a pane whose process survived the last run is adopted with its
// screen. The live window model is saved on every change when the window persists its state.
#include <QPointer>
#include <QWidget>
#include <map>
#include <memory>
#include <vector>

#include "Panes/TerminalSurfaceView.h"
#include "Workspace/WorkspaceState.h"

class QQuickItem;
class QQuickWidget;

namespace kestrune {

class PaneHostStore;
class ThemeModel;

class ContentView : public QWidget {
    Q_OBJECT
public:
    ContentView(ThemeModel& model, WorkspaceState state, bool launchesProcesses, bool persistsState,
                QWidget* parent = nullptr);
    ~ContentView() override;

    const WorkspaceState& state() const { return state_; }
    PaneHostStore& hosts() const { return *hosts_; }
    // The panes shown now, in order.
    std::vector<std::string> shownPaneIDs() const;

private:
    struct PaneSlot {
        std::string paneID;
        QPointer<QQuickItem> item;
        TerminalSurfaceView surface;
        std::unique_ptr<TerminalSurfaceView::Coordinator> coordinator;
        QMetaObject::Connection statusConnection;
    };

    void rebuild();
    void layoutPanes();
    void applyTerminalTheme();
    TerminalSurfaceView surfaceFor(const std::string& paneID) const;
    void startIfNeeded(const AgentPane& pane, const WorkspaceSpace& space);
    void paneStatusChanged(const std::string& paneID);
    void save();
    WorkspaceTab* selectedTab();
    WorkspaceSpace* selectedSpace();

    ThemeModel* model_;
    WorkspaceState state_;
    bool launchesProcesses_;
    bool persistsState_;
    std::unique_ptr<PaneHostStore> hosts_;
    QQuickWidget* quick_ = nullptr;
    std::vector<std::unique_ptr<PaneSlot>> slots_;
};

}  // namespace kestrune
