// The canvas's state: the boards as the store last gave them, the shown board, the notifications
// that bring the store's and the runner's changes back, and the sheet flags.
#include "Canvas/WorkflowCanvasController.h"

#include <QCoreApplication>
#include <algorithm>

#include "Canvas/WorkflowCanvasServices.h"
#include "Support/Dates.h"
#include "Support/UUID.h"
#include "Support/UserDefaults.h"
#include "Workflow/WorkflowAgentProfiles.h"
#include "Workflow/WorkflowServices.h"

namespace kestrune {

// The board is only built here: callers put it in boards_ and save it. Both dates start equal.
WorkflowBoard WorkflowCanvasController::freshBoard(std::string name) {
    WorkflowBoard b;
    b.id = uuid::make();
    b.name = std::move(name);
    b.createdAt = dates::now();
    b.updatedAt = b.createdAt;
    return b;
}

WorkflowCanvasController::WorkflowCanvasController(std::string projectPath, std::vector<AgentLaunchProfile> launchProfiles,
                                                   QObject* parent)
    : QObject(parent), projectPath_(std::move(projectPath)), launchProfiles_(std::move(launchProfiles)) {
    observe();
}

WorkflowCanvasController::~WorkflowCanvasController() {
    // Removing the tokens stops new calls, but one already queued can still arrive later; the
    // QPointer in observe covers that case.
    for (auto token : observers_) WorkflowNotificationCenter::shared().removeObserver(token);
}

void WorkflowCanvasController::observe() {
    // The queued call is posted to the application object, not to this one, so it can run after
    // the controller is destroyed. The QPointer is null by then and the notification is dropped.
    QPointer<WorkflowCanvasController> self(this);
    for (const char* name : {workflowBoardsChanged, workflowRunChanged, workflowRunActionFailed, workflowPreflightFailed,
                             workflowServicesChanged})
        observers_.push_back(WorkflowNotificationCenter::shared().addObserver(name, [self](const WorkflowNotification& n) {
            // Handled on the GUI thread after the posting call, never inside a save of our own.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, n] {
                    if (self) self->onNotification(n);
                },
                Qt::QueuedConnection);
        }));
}

void WorkflowCanvasController::onNotification(const WorkflowNotification& n) {
    if (n.name == workflowServicesChanged) {
        // Only a canvas still waiting starts over when the services change; one that already has
        // its boards keeps its state.
        if (waitingForStore_ && WorkflowServices::shared().store) bootstrap();
        return;
    }
    if (n.name == workflowBoardsChanged) {
        // What `object` holds depends on the name: the project path here, a run id for run changes
        // and failed actions, a board id for a failed preflight.
        if (n.object != projectPath_) return;
        reloadFromStore();
    } else if (n.name == workflowRunChanged) {
        // Another board's run changing says nothing about the request this card is waiting on.
        if (pausedRequestRunID_ && (n.object.empty() || n.object == *pausedRequestRunID_)) pausedRequestRunID_.reset();
        refreshActiveRun();
    } else if (n.name == workflowRunActionFailed) {
        // The live run comes before the last one, and a failure reported for some other run is
        // ignored.
        const std::optional<WorkflowRun>& run = activeRun_ ? activeRun_ : lastRun_;
        if (!run || n.object != run->id) return;
        runActionFailed();
    } else if (n.name == workflowPreflightFailed) {
        if (!boardID_ || n.object != *boardID_) return;
        // The message is optional: without a string there, the earlier refusal text stays as it
        // was.
        if (n.userInfo.is_object())
            if (auto it = n.userInfo.find("message"); it != n.userInfo.end() && it->is_string())
                runRefusal_ = it->get<std::string>();
    }
    refresh();
}

// MARK: - State

namespace {
// The board each project's canvas showed last, so a restart opens it again.
constexpr const char* shownBoardsKey = "WorkflowCanvasShownBoards";

std::optional<std::string> shownBoard(const std::string& project) {
    auto all = UserDefaults::standard().object(shownBoardsKey);
    // A missing or wrongly shaped setting counts as nothing remembered, and bootstrap then takes
    // the first board.
    if (!all || !all->is_object()) return std::nullopt;
    auto it = all->find(project);
    if (it == all->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

void rememberShownBoard(const std::string& project, const std::string& boardID) {
    auto all = UserDefaults::standard().object(shownBoardsKey).value_or(Json::object());
    // A stored value that is not an object is replaced, since keys could not be set on it.
    if (!all.is_object()) all = Json::object();
    // Saves a write to the settings when the project's entry already names this board.
    if (all.contains(project) && all[project] == boardID) return;
    all[project] = boardID;
    UserDefaults::standard().set(shownBoardsKey, all);
}
}  // namespace

void WorkflowCanvasController::setBoardID(std::optional<std::string> id) {
    // Setting the same id again must do nothing: each commit passes through here by way of upsert,
    // and would otherwise wipe the refusal, the notice and the paused task draft.
    if (id == boardID_) return;
    boardID_ = std::move(id);
    // A null id is not recorded, so the last real board stays remembered. Preview boards and
    // boards shown without a store are left out too.
    if (boardID_ && !previewBoard && WorkflowServices::shared().store) rememberShownBoard(projectPath_, *boardID_);
    clearBoardScopedState();
    Q_EMIT boardChanged();
}

void WorkflowCanvasController::clearBoardScopedState() {
    runRefusal_.reset();
    actionNotice_.reset();
    pausedTaskDraft_.reset();
}

// The pointer leads into boards_ and lasts only until that vector changes. An unset or unknown id
// gives the first board, so null means there are no boards.
const WorkflowBoard* WorkflowCanvasController::currentBoard() const {
    if (boards_.empty()) return nullptr;
    if (boardID_)
        for (const auto& b : boards_)
            if (b.id == *boardID_) return &b;
    return &boards_.front();
}

std::optional<WorkflowBoard> WorkflowCanvasController::board() const {
    if (const WorkflowBoard* b = currentBoard()) return *b;
    return std::nullopt;
}

WorkflowBoard WorkflowCanvasController::boardBindingRead() const {
    if (const WorkflowBoard* b = currentBoard()) return *b;
    // With no board, every read makes a new one with its own id that is not in boards_; writing it
    // back appends it.
    return freshBoard("Board");
}

// Unlike commit, this neither stamps nor saves, and it does not change which board is shown.
void WorkflowCanvasController::boardBindingWrite(const WorkflowBoard& board) {
    for (auto& b : boards_)
        if (b.id == board.id) {
            b = board;
            Q_EMIT boardChanged();
            refresh();
            return;
        }
    boards_.push_back(board);
    Q_EMIT boardChanged();
    refresh();
}

void WorkflowCanvasController::upsert(const WorkflowBoard& board) {
    auto it = std::find_if(boards_.begin(), boards_.end(), [&](const WorkflowBoard& b) { return b.id == board.id; });
    if (it != boards_.end()) *it = board;
    else boards_.push_back(board);
    // Emitted here because setBoardID stays silent when the board is already the shown one, which
    // is the usual case for an edit.
    Q_EMIT boardChanged();
    setBoardID(board.id);
}

void WorkflowCanvasController::commit(WorkflowBoard board) {
    // Stamped before the upsert, so the copy in boards_ and the one saved carry the same time.
    board.updatedAt = dates::now();
    upsert(board);
    // Without a store the edit lives only in boards_. upsert has just made this board the shown
    // one, so currentBoard returns it.
    if (auto store = WorkflowServices::shared().store)
        if (const WorkflowBoard* b = currentBoard()) store->save(*b, projectPath_);
    refresh();
}

std::vector<AgentLaunchProfile> WorkflowCanvasController::agentProfiles() const {
    return workflowAgentProfiles(launchProfiles_);
}

std::optional<WorkflowRun> WorkflowCanvasController::shownRun() const { return activeRun_ ? activeRun_ : lastRun_; }

std::optional<WorkflowRun> WorkflowCanvasController::pausedRun() const {
    const std::optional<WorkflowRun>& run = activeRun_ ? activeRun_ : lastRun_;
    if (run && run->state == WorkflowRunState::paused) return run;
    return std::nullopt;
}

void WorkflowCanvasController::bootstrap() {
    // A gesture cut off when the pane last went off screen leaves nothing behind.
    pointerCancelled();
    if (auto& warm = WorkflowCanvasServices::shared().warmReadiness) warm();
    auto profiles = agentProfiles();
    if (addAgentProfileID_.empty()) addAgentProfileID_ = profiles.front().id;
    if (!previewSelection.empty()) selectedIDs_ = previewSelection;
    // Worked out anew on each call: once a store is registered, onNotification calls bootstrap
    // again and this turns false.
    waitingForStore_ = waitsForStore && !previewBoard && !WorkflowServices::shared().store;
    if (waitingForStore_) {
        boards_.clear();
        setBoardID(std::nullopt);
        refreshActiveRun();
        return;
    }
    reloadFromStore();
    // An id that is already set survives a second bootstrap; the remembered board matters only
    // when none is shown yet.
    if (!boards_.empty() && !boardID_) {
        auto last = previewBoard ? std::nullopt : shownBoard(projectPath_);
        // The remembered board may have been deleted since, so it is used only if the loaded list
        // still has it.
        bool stored = last && std::any_of(boards_.begin(), boards_.end(), [&](const WorkflowBoard& b) { return b.id == *last; });
        setBoardID(stored ? *last : boards_.front().id);
    }
    // A project without boards gets one at once, the preview board or "Board 1", and it is saved
    // so that the next load finds it.
    if (boards_.empty()) {
        WorkflowBoard b = previewBoard ? *previewBoard : freshBoard("Board 1");
        boards_ = {b};
        setBoardID(b.id);
        if (auto store = WorkflowServices::shared().store) store->save(b, projectPath_);
    }
    refreshActiveRun();
}

void WorkflowCanvasController::reloadFromStore() {
    auto store = WorkflowServices::shared().store;
    // With no store the boards in memory are kept; otherwise the store's list replaces them whole,
    // and pointers from currentBoard no longer hold.
    if (!store) return;
    boards_ = store->boards(projectPath_);
    // If the shown board is gone, the first one takes its place. An unset id is left unset, which
    // lets bootstrap choose the remembered board.
    if (boardID_ && std::none_of(boards_.begin(), boards_.end(), [&](const WorkflowBoard& b) { return b.id == *boardID_; }))
        setBoardID(boards_.empty() ? std::nullopt : std::optional<std::string>(boards_.front().id));
    Q_EMIT boardChanged();
    refresh();
}

void WorkflowCanvasController::setFlag(const QString& name, bool value) {
    // The names must match the view's spelling exactly: an unknown one sets nothing and only
    // refreshes. showDryRun can turn true only while there is a board.
    if (name == "showAddAgent") showAddAgent_ = value;
    else if (name == "showAddContext") showAddContext_ = value;
    else if (name == "showCreateStage") showCreateStage_ = value;
    else if (name == "showBoardRename") showBoardRename_ = value;
    else if (name == "showTaskEditor") showTaskEditor_ = value;
    else if (name == "showDryRun") showDryRun_ = value && currentBoard();
    else if (name == "showConvertBoard") showConvertBoard_ = value;
    refresh();
}

void WorkflowCanvasController::dismissNotice() {
    actionNotice_.reset();
    refresh();
}

void WorkflowCanvasController::close() {
    // Tested first because calling an empty std::function throws.
    if (onClose) onClose();
}

}  // namespace kestrune
