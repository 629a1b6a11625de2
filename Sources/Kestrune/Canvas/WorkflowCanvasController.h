#pragma once
// The board editor of a workflow pane: the state of one pane (the project's boards as last
// loaded, the shown board, the viewport, the selection, the link being drawn, the live and last
// run) and every decision the view shows. Boards belong to the workflow store: every edit commits
// a changed copy through its save, and the store's and runner's notifications bring changes
// back. The view forwards pointer, wheel and key events here and draws the layer models.
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVariantMap>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QtQml/qqmlregistration.h>

#include "Canvas/WorkflowCanvasItemModel.h"
#include "Panes/UsageTracker.h"
#include "Workflow/WorkflowBoard.h"
#include "Workflow/WorkflowBoardBinding.h"
#include "Workflow/WorkflowDryRun.h"
#include "Workflow/WorkflowLinkGeometry.h"
#include "Workflow/WorkflowLinkRules.h"
#include "Workflow/WorkflowNotificationCenter.h"
#include "Workflow/WorkflowRun.h"
#include "Workflow/WorkflowStageCompiler.h"
#include "Workspace/AgentLaunchProfile.h"

namespace kestrune {

class WorkflowCanvasController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("a workflow pane's controller comes from the pane area")
    Q_PROPERTY(double panX READ panX NOTIFY viewportChanged)
    Q_PROPERTY(double panY READ panY NOTIFY viewportChanged)
    Q_PROPERTY(double zoom READ zoom NOTIFY viewportChanged)
    Q_PROPERTY(WorkflowCanvasItemModel* nodes READ nodes CONSTANT)
    Q_PROPERTY(WorkflowCanvasItemModel* links READ links CONSTANT)
    Q_PROPERTY(WorkflowCanvasItemModel* stages READ stages CONSTANT)
    Q_PROPERTY(WorkflowCanvasItemModel* groups READ groups CONSTANT)
    Q_PROPERTY(QVariantMap view READ view NOTIFY viewChanged)
    Q_PROPERTY(bool edgesAnimated READ edgesAnimated NOTIFY viewChanged)
    Q_PROPERTY(bool hasOnClose READ hasOnClose CONSTANT)
    Q_PROPERTY(QObject* agentInspector READ agentInspector NOTIFY inspectorChanged)
    Q_PROPERTY(QObject* stageInspector READ stageInspector NOTIFY inspectorChanged)
public:
    using Point = WorkflowLinkGeometry::Point;
    using Size = WorkflowLinkGeometry::Size;
    using DropRejection = WorkflowLinkRules::DropRejection;

    struct Notice {
        std::string text;
        bool isError = true;
        bool operator==(const Notice&) const = default;
    };

    static constexpr double minZoom = 0.35;
    static constexpr double maxZoom = 2.5;

    WorkflowCanvasController(std::string projectPath, std::vector<AgentLaunchProfile> launchProfiles,
                             QObject* parent = nullptr);
    ~WorkflowCanvasController() override;

    // Creation inputs besides the two required ones.
    std::optional<WorkflowBoard> previewBoard;
    std::optional<WorkflowRun> previewRun;
    std::set<std::string> previewSelection;
    std::function<void()> onClose;
    QPointer<UsageTracker> usage;
    // Whether motion is reduced (no shake, no moving dashes).
    bool reduceMotion = false;
    // A pane of the window: until the application registers the store, the canvas shows no
    // board rather than one of its own (the store may hold the project's boards).
    bool waitsForStore = false;

    const std::string& projectPath() const { return projectPath_; }
    const std::vector<AgentLaunchProfile>& launchProfiles() const { return launchProfiles_; }

    // MARK: - State (19.101)
    const std::vector<WorkflowBoard>& boards() const { return boards_; }
    const std::optional<std::string>& boardID() const { return boardID_; }
    void setBoardID(std::optional<std::string> id);
    std::optional<WorkflowBoard> board() const;
    const WorkflowBoard* currentBoard() const;
    WorkflowBoard boardBindingRead() const;
    void boardBindingWrite(const WorkflowBoard& board);
    std::vector<AgentLaunchProfile> agentProfiles() const;
    std::optional<WorkflowRun> pausedRun() const;
    const std::optional<WorkflowRun>& activeRun() const { return activeRun_; }
    const std::optional<WorkflowRun>& lastRun() const { return lastRun_; }
    const std::optional<std::string>& runRefusal() const { return runRefusal_; }
    const std::optional<Notice>& actionNotice() const { return actionNotice_; }
    const std::set<std::string>& selectedIDs() const { return selectedIDs_; }
    const std::optional<std::string>& pendingFromID() const { return pendingFromID_; }
    const std::optional<Point>& pendingCursor() const { return pendingCursor_; }
    const std::optional<std::string>& snapNodeID() const { return snapNodeID_; }
    const std::optional<DropRejection>& snapRejection() const { return snapRejection_; }
    const std::optional<std::string>& rejectedNodeID() const { return rejectedNodeID_; }
    const std::map<std::string, Size>& dragOffsets() const { return dragOffsets_; }
    const std::optional<std::string>& pausedTaskDraft() const { return pausedTaskDraft_; }
    const std::optional<std::string>& inspectLinkID() const { return inspectLinkID_; }
    const std::optional<std::string>& inspectAgentID() const { return inspectAgentID_; }
    const std::optional<std::string>& inspectStageID() const { return inspectStageID_; }
    bool confirmingBoardDelete() const { return confirmDeleteBoard_; }
    bool waitingForStore() const { return waitingForStore_; }

    Q_INVOKABLE void bootstrap();
    void reloadFromStore();
    void refreshActiveRun();
    void upsert(const WorkflowBoard& board);
    // Stamps, upserts and saves: the one way an edit reaches the store.
    void commit(WorkflowBoard board);

    // MARK: - Viewport (19.102)
    double panX() const { return pan_.width; }
    double panY() const { return pan_.height; }
    double zoom() const { return zoom_; }
    void setViewport(Size pan, double zoom);
    Q_INVOKABLE void setCanvasSize(double width, double height);
    Size canvasSize() const { return canvasSize_; }
    Point displayPoint(double x, double y) const;
    Point nodeCenter(double x, double y, const std::string& id) const;
    std::optional<Point> centerOf(const std::string& id, const WorkflowBoard& board) const;
    Point viewportCenter() const;
    Q_INVOKABLE void centerView();
    // A wheel step: true when taken (a vertical delta, or any delta with Alt).
    Q_INVOKABLE bool wheel(double deltaY, int modifiers);
    Q_INVOKABLE void magnify(double magnification);
    Q_INVOKABLE void pinchStarted();
    Q_INVOKABLE void pinchChanged(double scale);
    static double clampZoom(double z);

    // MARK: - Pointer input (the view's one input area)
    Q_INVOKABLE void press(double x, double y, int modifiers);
    Q_INVOKABLE void move(double x, double y, int modifiers);
    Q_INVOKABLE void release(double x, double y, int modifiers);
    Q_INVOKABLE void hover(double x, double y);
    Q_INVOKABLE void hoverExited();
    Q_INVOKABLE void doubleClick(double x, double y);
    // The item a context menu at the point is for: {id, label} or empty.
    Q_INVOKABLE QVariantMap contextTarget(double x, double y) const;
    Q_INVOKABLE bool escapePressed();
    // The pointer was taken away mid-gesture (the view went, a popup grabbed it): the gesture
    // ends without a drop.
    Q_INVOKABLE void pointerCancelled();
    Q_INVOKABLE void deletePressed();
    void click(Point p, int modifiers);

    // MARK: - Links (19.104)
    double portRadius(const std::string& id, const WorkflowBoard& board) const;
    std::optional<std::string> hitTestLink(Point p) const;
    std::optional<WorkflowLink> selectedLink() const;
    bool isBackEdge(const WorkflowLink& link) const;

    // MARK: - Selection, moving and deleting (19.107)
    void select(const std::string& id, int modifiers);
    std::optional<std::string> hitTestNode(Point p) const;
    void dragChanged(const std::string& id, Size translation, bool isGroup);
    void dragEnded(const std::string& id, Size translation, bool isGroup);
    void commitDrag(const std::string& id, Size translation, bool isGroup);
    Q_INVOKABLE void deleteItem(const QString& id);
    void deleteIDs(const std::set<std::string>& ids);
    std::vector<std::string> selectedAgentNodeIDs() const;

    // MARK: - Link drag (19.114)
    void startPending(const std::string& nodeID, Point at);
    void updateSnap(Point at);
    void finishPendingAt(Point at, int modifiers);
    void finishPendingOnto(const std::string& target, int modifiers);
    void cancelPending();
    std::optional<std::string> snapRejectionLabel() const;
    std::optional<std::string> snapRejectionAccessibilityLabel() const;

    // MARK: - Cards (19.103)
    std::set<std::string> activeNodeIDs() const;
    bool nodeParticipates(const std::string& nodeID, const WorkflowRun& run) const;
    std::vector<WorkflowNode> scoredNodes() const;
    static std::string modelCaption(const WorkflowAgentConfig* agent, const AgentLaunchProfile* profile);
    static std::string elapsedLabel(std::optional<Date> from, Date to);
    std::string attemptSuffix(const std::string& nodeID) const;
    struct Badge {
        std::string text;
        std::string color;  // running, done, error, blocked, muted
        bool pulses = false;
        bool ticks = false;  // a running record: the text is redrawn every second
        std::optional<Date> startedAt;
        bool operator==(const Badge&) const = default;
    };
    std::optional<Badge> nodeBadge(const WorkflowNode& node) const;
    Q_INVOKABLE QString elapsedSince(double startedAtMs, const QString& nodeID) const;

    // MARK: - Toolbar, boards and nodes (19.105, 19.106, 19.108, 19.110)
    Q_INVOKABLE void runBoard();
    // Ends the board's run that is under way; its turns stop.
    Q_INVOKABLE void cancelRun();
    bool runCancellable() const;
    bool runEnabled() const;
    std::string runHelp() const;
    Q_INVOKABLE void toggleAddAgent();
    Q_INVOKABLE void setAddAgentProfile(const QString& id);
    Q_INVOKABLE void setAddAgentModel(const QString& token);
    Q_INVOKABLE void addAgentNode();
    Q_INVOKABLE void addCronNode();
    Q_INVOKABLE void openAddContext();
    Q_INVOKABLE void addContextNode(const QString& title, const QString& url);
    Q_INVOKABLE void openCreateStage();
    Q_INVOKABLE void toggleStageParticipant(const QString& id);
    Q_INVOKABLE void setNewStageKind(int kind);
    Q_INVOKABLE void setNewStageLabel(const QString& label);
    const std::string& newStageLabel() const { return newStageLabel_; }
    const std::set<std::string>& stageParticipants() const { return stageParticipants_; }
    Q_INVOKABLE void createStage();
    Q_INVOKABLE void createBoard();
    Q_INVOKABLE void selectBoard(int index);
    Q_INVOKABLE void renameBoard(const QString& name);
    // "Delete board" asks first; the answer comes to answerDeleteBoard.
    Q_INVOKABLE void requestDeleteBoard();
    Q_INVOKABLE void answerDeleteBoard(bool confirmed);
    void deleteCurrentBoard();
    Q_INVOKABLE void commitTask(const QString& draft);
    std::string taskLabel() const;
    bool hasTask() const;
    Q_INVOKABLE void openConvert();
    Q_INVOKABLE void convertBoardToLinkFlow();
    Q_INVOKABLE void setFlag(const QString& name, bool value);
    Q_INVOKABLE void dismissNotice();

    // MARK: - Link inspector (19.109)
    Q_INVOKABLE void setLinkKind(int kind);
    Q_INVOKABLE void setLoopRounds(int rounds);
    // 0: "N rounds"; i > 0: the i-th scored node.
    Q_INVOKABLE void setLoopStop(int choice);
    Q_INVOKABLE void declareLoop();
    Q_INVOKABLE void removeLoop();
    Q_INVOKABLE void deleteSelectedLink();

    // MARK: - Paused run (19.111) and hand-off (19.112)
    static std::string pauseHeadline(const WorkflowRun& run, const std::string& persona);
    Q_INVOKABLE void retryPaused(const QVariant& task);
    Q_INVOKABLE void editPausedTask();
    Q_INVOKABLE void setPausedTaskDraft(const QString& text);
    Q_INVOKABLE void cancelPausedTask();
    Q_INVOKABLE void skipPaused();
    // Ends the paused run: the board is free for another.
    Q_INVOKABLE void cancelPausedRun();
    Q_INVOKABLE void openHandoffPane();
    Q_INVOKABLE void closeHandoff();
    // The agent and stage inspectors: open for one node or stage until closed; what they save
    // goes through the board binding and then the store.
    void openAgentInspector(const std::string& nodeID);
    Q_INVOKABLE void editStage(const QString& stageID);
    Q_INVOKABLE void closeInspector();
    void inspectorSave();
    QObject* agentInspector() const { return agentInspector_; }
    QObject* stageInspector() const { return stageInspector_; }

    // MARK: - Dry run (19.113)
    std::optional<Cost> historicalCost(const WorkflowAgentConfig& config) const;
    // The mean cost of the panes whose session ran the profile's agent kind; none without a
    // priced pane.
    static std::optional<Cost> meanCost(const std::string& profileID, const std::map<std::string, AgentSessionRecord>& records,
                                        const std::map<std::string, UsageTracker::Entry>& byPane);
    std::optional<std::string> dryRunText() const;
    Q_INVOKABLE void copyDryRun();

    // QML
    WorkflowCanvasItemModel* nodes() { return &nodes_; }
    WorkflowCanvasItemModel* links() { return &links_; }
    WorkflowCanvasItemModel* stages() { return &stages_; }
    WorkflowCanvasItemModel* groups() { return &groups_; }
    QVariantMap view() const { return view_; }
    bool edgesAnimated() const;
    bool hasOnClose() const { return bool(onClose); }
    Q_INVOKABLE void close();

    // Tests: how long a refused target stays marked.
    int rejectMillis = 450;

Q_SIGNALS:
    void viewportChanged();
    void viewChanged();
    void linksChanged();
    void inspectorChanged();
    // The board being edited changed: another board, or its content from any writer.
    void boardChanged();

private:
    struct Press {
        enum class Target { background, port, item, gear } target = Target::background;
        std::string id;
        bool isGroup = false;
        Point start;
        bool moved = false;
        bool cancelled = false;
    };

    static WorkflowBoard freshBoard(std::string name);
    void observe();
    void onNotification(const WorkflowNotification& n);
    void runActionFailed();
    void flashReject(const std::string& id);
    void applyOutcome(const WorkflowLinkRules::DropOutcome& outcome);
    std::optional<std::string> outPortAt(Point p) const;
    std::optional<std::string> gearAt(Point p) const;
    std::optional<std::string> stageAt(Point p) const;
    std::optional<std::string> groupAt(Point p) const;
    const AgentLaunchProfile* profileFor(const WorkflowNode& node, const std::vector<AgentLaunchProfile>& profiles) const;
    void clearBoardScopedState();
    WorkflowBoardBinding inspectorBinding();
    void dropRetiredInspectors();
    // Rebuilds the layer models and the view map; geometry of links follows the zoom.
    void refresh();
    void refreshLinks(const WorkflowBoard* board);
    void refreshNodes(const WorkflowBoard* board);
    void refreshItems(const WorkflowBoard* board);
    void refreshView(const WorkflowBoard* board);
    std::optional<WorkflowRun> shownRun() const;

    std::string projectPath_;
    std::vector<AgentLaunchProfile> launchProfiles_;

    std::optional<std::string> hoveredNodeID_;
    std::optional<std::string> pendingFromID_;
    std::optional<Point> pendingCursor_;
    std::optional<std::string> snapNodeID_;
    std::optional<DropRejection> snapRejection_;
    std::optional<std::string> rejectedNodeID_;
    std::vector<WorkflowBoard> boards_;
    std::optional<std::string> boardID_;
    Size pan_;
    double zoom_ = 1;
    std::set<std::string> selectedIDs_;
    std::optional<WorkflowRun> activeRun_;
    std::optional<WorkflowRun> lastRun_;
    std::optional<std::string> runRefusal_;
    std::map<std::string, Size> dragOffsets_;
    std::optional<Size> panStart_;
    std::optional<double> pinchStartZoom_;
    bool showAddAgent_ = false;
    bool showAddContext_ = false;
    bool showCreateStage_ = false;
    bool showBoardRename_ = false;
    bool showTaskEditor_ = false;
    bool showDryRun_ = false;
    bool showConvertBoard_ = false;
    bool confirmDeleteBoard_ = false;
    bool waitingForStore_ = false;
    std::optional<std::string> inspectAgentID_;
    std::optional<std::string> inspectStageID_;
    std::optional<std::string> inspectLinkID_;
    QPointer<QObject> agentInspector_;
    QPointer<QObject> stageInspector_;
    std::vector<QPointer<QObject>> retiredInspectors_;
    Point inspectAnchor_;
    WorkflowStageKind newStageKind_ = WorkflowStageKind::delegate;
    std::set<std::string> stageParticipants_;
    std::string newStageLabel_;
    std::string addAgentProfileID_ = "claude";
    std::string addAgentModel_;
    Size canvasSize_;
    std::optional<std::string> pausedTaskDraft_;
    // The run a retry or skip was asked for, until that run changes.
    std::optional<std::string> pausedRequestRunID_;
    std::optional<Notice> actionNotice_;
    std::optional<WorkflowStageCompiler::Compiled> convertPreview_;

    std::optional<Press> press_;
    std::vector<WorkflowNotificationCenter::Token> observers_;
    WorkflowCanvasItemModel nodes_;
    WorkflowCanvasItemModel links_;
    WorkflowCanvasItemModel stages_;
    WorkflowCanvasItemModel groups_;
    QVariantMap view_;
    double linksZoom_ = -1;
};

}  // namespace kestrune
