#pragma once
// The right sidebar's model: which of its four tabs shows (kept in the user defaults), the
// assistant engine of the selected workspace, the snapshot of every agent pane that goes into the
// assistant's prompt, the panes a message may mention, and the memory janitor's footer. GUI thread.
#include <QLocale>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Sidebar/SidebarWindow.h"
#include "Support/Dates.h"
#include "Workspace/WorkspaceState.h"

namespace kestrune {

class AssistantEngine;
class GraphController;

// One pane a message can mention.
struct AssistantPaneRef {
    std::string id;
    std::string name;
    AgentPane::Status status = AgentPane::Status::idle;
    bool operator==(const AssistantPaneRef&) const = default;
};

class RightSidebarController : public QObject {
    Q_OBJECT
    Q_MOC_INCLUDE("MemoryGraph/GraphController.h")
    QML_ELEMENT
    Q_PROPERTY(QObject* window READ window WRITE setWindow NOTIFY windowChanged)
    Q_PROPERTY(QString selectedTab READ selectedTab WRITE setSelectedTab NOTIFY selectedTabChanged)
    Q_PROPERTY(QString hoveredTabID READ hoveredTabID NOTIFY hoveredTabIDChanged)
    Q_PROPERTY(QVariantList tabs READ tabs CONSTANT)
    Q_PROPERTY(Content content READ content NOTIFY selectedTabChanged)
    Q_PROPERTY(bool hasWorkspace READ hasWorkspace NOTIFY workspaceChanged)
    Q_PROPERTY(kestrune::AssistantEngine* engine READ engine NOTIFY workspaceChanged)
    Q_PROPERTY(QString paneSnapshot READ paneSnapshotText NOTIFY panesChanged)
    Q_PROPERTY(QVariantList mentionablePanes READ mentionableList NOTIFY panesChanged)
    Q_PROPERTY(QString workspacePath READ workspacePathText NOTIFY workspaceChanged)
    Q_PROPERTY(JanitorState janitorStatus READ janitorStatus NOTIFY janitorChanged)
    Q_PROPERTY(QString janitorFooterText READ janitorFooterText NOTIFY janitorChanged)
public:
    static constexpr const char* tabKey = "Kestrune.rightSidebarTab";
    // What the selected tab shows.
    enum class Content { AssistantContent, SkillsContent, RunsContent, GraphContent };
    Q_ENUM(Content)
    // The memory janitor's run, as the footer shows it.
    enum class JanitorState { JanitorIdle, JanitorRunning, JanitorFailed };
    Q_ENUM(JanitorState)

    explicit RightSidebarController(QObject* parent = nullptr);
    ~RightSidebarController() override;

    QObject* window() const { return window_; }
    void setWindow(QObject* window);
    QString selectedTab() const;
    void setSelectedTab(const QString& id);
    QString hoveredTabID() const { return hoveredTabID_; }
    Q_INVOKABLE void hoverEnter(const QString& id);
    Q_INVOKABLE void hoverLeave(const QString& id);
    QVariantList tabs() const;
    // The content the tab id shows: "assistant", "skills", "runs", and the graph for any other word.
    Content content() const;
    bool hasWorkspace() const { return selectedSpace() != nullptr; }
    AssistantEngine* engine() const { return engine_.get(); }
    std::shared_ptr<AssistantEngine> sharedEngine() const { return engine_; }
    const std::vector<AssistantPaneRef>& mentionables() const;
    const std::string& paneSnapshot() const;
    std::optional<std::string> workspacePath() const;

    JanitorState janitorStatus() const;
    QString janitorFooterText() const;
    Q_INVOKABLE void runJanitor();
    // The graph tab's controller, shared by every sidebar; its page loads on first use.
    Q_INVOKABLE kestrune::GraphController* graphController();

    // The one source of mention lists: every pane but the diff panes, named by its name or kind.
    static std::vector<AssistantPaneRef> mentionablePanes(const std::vector<AgentPane>& panes);
    // All tabs of the workspace in order, each tab's panes in order.
    static std::vector<AssistantPaneRef> mentionablePanes(const WorkspaceSpace& space);
    static QVariantList toVariant(const std::vector<AssistantPaneRef>& refs);
    // The agent panes of every workspace, for the assistant's prompt.
    static std::string paneSnapshot(const WorkspaceState& state);
    static std::string janitorStatusText(std::optional<Date> lastRun, Date now, const QLocale& locale);

    std::optional<SidebarWindow> access() const { return access_; }

Q_SIGNALS:
    void windowChanged();
    void selectedTabChanged();
    void hoveredTabIDChanged();
    void workspaceChanged();
    void panesChanged();
    void janitorChanged();

private Q_SLOTS:
    void refresh();

private:
    // The snapshot of every pane and the workspace's mentionable panes made again; true when they differ.
    bool refreshPanes(const WorkspaceSpace* space) const;
    const WorkspaceSpace* selectedSpace() const;
    QString paneSnapshotText() const { return QString::fromStdString(paneSnapshot()); }
    QVariantList mentionableList() const { return toVariant(mentionables()); }
    QString workspacePathText() const { return QString::fromStdString(workspacePath().value_or("")); }

    QPointer<QObject> window_;
    std::optional<SidebarWindow> access_;
    QString hoveredTabID_;
    std::shared_ptr<AssistantEngine> engine_;
    std::string engineWorkspaceID_;
    mutable std::string snapshot_;
    mutable std::vector<AssistantPaneRef> mentionables_;
    // Statuses changed since the lists were made: they are made again when read.
    mutable bool panesStale_ = false;
    size_t defaultsToken_ = 0;
};

}  // namespace kestrune
