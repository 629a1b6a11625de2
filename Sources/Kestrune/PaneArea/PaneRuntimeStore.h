#pragma once
// The runtime objects of the pane area's hosted panes: each pane's controller and terminal
// surface, kept from the pane's first showing for as long as the pane exists. A pane that is gone
// keeps them while its view still shows (its controller has appeared); they are released once the
// view lets go, and `released` then runs for the pane unless it came back meanwhile. GUI thread.
#include <QMetaObject>
#include <QObject>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Panes/TerminalSurfaceView.h"

namespace kestrune {

class AgentPaneController;

class PaneRuntimeStore : public QObject {
public:
    // The pane's terminal item kept in line with the terminal theme, for as long as the pane lives.
    struct Surface {
        TerminalSurfaceView surface;
        std::unique_ptr<TerminalSurfaceView::Coordinator> coordinator;
        QMetaObject::Connection status;
        ~Surface();
    };

    explicit PaneRuntimeStore(std::function<void(const std::string& paneID)> released, QObject* parent = nullptr);
    ~PaneRuntimeStore() override;

    AgentPaneController* controller(const std::string& paneID) const;
    Surface* surface(const std::string& paneID) const;
    // The panes with live objects; `dying` adds those whose view still shows.
    std::vector<std::string> paneIDs() const;
    std::set<std::string> dyingIDs() const;

    void add(const std::string& paneID, std::unique_ptr<AgentPaneController> controller, std::unique_ptr<Surface> surface);
    // The pane is gone: its objects wait for its view to let go.
    void drop(const std::string& paneID);
    // Everything at once (the area is given another window, or goes).
    void clear();

private:
    void reap();
    struct Dying {
        std::unique_ptr<AgentPaneController> controller;
        std::unique_ptr<Surface> surface;
        std::string paneID;
    };
    std::function<void(const std::string&)> released_;
    std::map<std::string, std::unique_ptr<AgentPaneController>> controllers_;
    std::map<std::string, std::unique_ptr<Surface>> surfaces_;
    std::vector<Dying> dying_;
    QTimer reaper_;
};

}  // namespace kestrune
