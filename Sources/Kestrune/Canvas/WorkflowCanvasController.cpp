#include "Canvas/WorkflowCanvasController.h"

#include <QGuiApplication>
#include <algorithm>
#include <cmath>

#include "Agents/AgentInstallCatalog.h"
#include "Canvas/WorkflowCanvasServices.h"
#include "Panes/SessionRegistry.h"
#include "Panes/UsageTracker.h"
#include "Support/Dates.h"
#include "Support/UUID.h"
#include "Support/Unicode.h"
#include "Workflow/WorkflowPreflight.h"
#include "Workflow/WorkflowAgentProfiles.h"
#include "Workflow/WorkflowServices.h"

namespace kestrune {

namespace {

WorkflowBoard freshBoard(std::string name) {
    WorkflowBoard b;
    b.id = uuid::make();
    b.name = std::move(name);
    b.createdAt = dates::now();
    b.updatedAt = b.createdAt;
    return b;
}

// Every word's first letter in upper case, the rest in lower case.
std::string capitalisedWords(const std::string& text) {
    std::string out;
    bool start = true;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            start = true;
            out += c;
            continue;
        }
        out += start ? char(std::toupper(static_cast<unsigned char>(c))) : char(std::tolower(static_cast<unsigned char>(c)));
        start = false;
    }
    return out;
}

}  // namespace

WorkflowCanvasController::WorkflowCanvasController(std::string projectPath, std::vector<AgentLaunchProfile> launchProfiles,
                                                   QObject* parent)
    : QObject(parent), projectPath_(std::move(projectPath)), launchProfiles_(std::move(launchProfiles)) {
    observe();
}

WorkflowCanvasController::~WorkflowCanvasController() {
    for (auto token : observers_) WorkflowNotificationCenter::shared().removeObserver(token);
}

void WorkflowCanvasController::observe() {
    QPointer<WorkflowCanvasController> self(this);
    for (const char* name : {workflowBoardsChanged, workflowRunChanged, workflowRunActionFailed, workflowPreflightFailed})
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
    if (n.name == workflowBoardsChanged) {
        if (n.object != projectPath_) return;
        reloadFromStore();
    } else if (n.name == workflowRunChanged) {
        pausedRequestPending_ = false;
        refreshActiveRun();
    } else if (n.name == workflowRunActionFailed) {
        const std::optional<WorkflowRun>& run = activeRun_ ? activeRun_ : lastRun_;
        if (!run || n.object != run->id) return;
        runActionFailed();
    } else if (n.name == workflowPreflightFailed) {
        if (!boardID_ || n.object != *boardID_) return;
        if (n.userInfo.is_object())
            if (auto it = n.userInfo.find("message"); it != n.userInfo.end() && it->is_string())
                runRefusal_ = it->get<std::string>();
    }
    refresh();
}

void WorkflowCanvasController::runActionFailed() {
    pausedTaskDraft_.reset();
    pausedRequestPending_ = false;
    actionNotice_ = Notice{pausedRun() ? "This board is still paused. Retry, skip or cancel that run before starting another."
                                       : "That run is not paused any more \u2014 nothing to retry or skip.",
                           true};
    refreshActiveRun();
}

// MARK: - Boards

void WorkflowCanvasController::setBoardID(std::optional<std::string> id) {
    if (id == boardID_) return;
    boardID_ = std::move(id);
    clearBoardScopedState();
    Q_EMIT boardChanged();
}

void WorkflowCanvasController::clearBoardScopedState() {
    runRefusal_.reset();
    actionNotice_.reset();
    pausedTaskDraft_.reset();
}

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
    return freshBoard("Board");
}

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
    Q_EMIT boardChanged();
    setBoardID(board.id);
}

void WorkflowCanvasController::commit(WorkflowBoard board) {
    board.updatedAt = dates::now();
    upsert(board);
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
    reloadFromStore();
    if (!boards_.empty() && !boardID_) setBoardID(boards_.front().id);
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
    if (!store) return;
    boards_ = store->boards(projectPath_);
    if (boardID_ && std::none_of(boards_.begin(), boards_.end(), [&](const WorkflowBoard& b) { return b.id == *boardID_; }))
        setBoardID(boards_.empty() ? std::nullopt : std::optional<std::string>(boards_.front().id));
    Q_EMIT boardChanged();
    refresh();
}

void WorkflowCanvasController::refreshActiveRun() {
    if (previewRun) {
        lastRun_ = previewRun;
        activeRun_.reset();
    } else if (const WorkflowBoard* b = currentBoard(); !b) {
        activeRun_.reset();
        lastRun_.reset();
    } else {
        auto runner = WorkflowServices::shared().runner;
        activeRun_ = runner ? runner->activeRun(b->id) : std::nullopt;
        if (activeRun_) lastRun_ = activeRun_;
        else {
            lastRun_.reset();
            if (auto store = WorkflowServices::shared().store) {
                auto runs = store->runs(b->id, projectPath_);
                if (!runs.empty()) lastRun_ = runs.front();
            }
        }
    }
    refresh();
}

void WorkflowCanvasController::createBoard() {
    WorkflowBoard b = freshBoard("Board " + std::to_string(boards_.size() + 1));
    boards_.push_back(b);
    setBoardID(b.id);
    selectedIDs_.clear();
    if (auto store = WorkflowServices::shared().store) store->save(b, projectPath_);
    refresh();
}

void WorkflowCanvasController::selectBoard(int index) {
    if (index < 0 || size_t(index) >= boards_.size()) return;
    setBoardID(boards_[size_t(index)].id);
    selectedIDs_.clear();
    refreshActiveRun();
}

void WorkflowCanvasController::renameBoard(const QString& name) {
    showBoardRename_ = false;
    const WorkflowBoard* current = currentBoard();
    std::string trimmed = unicode::trimmed(name.toStdString());
    if (!current || trimmed.empty()) {
        refresh();
        return;
    }
    WorkflowBoard b = *current;
    b.name = trimmed;
    commit(b);
}

void WorkflowCanvasController::requestDeleteBoard() {
    if (!currentBoard()) return;
    confirmDeleteBoard_ = true;
    refresh();
}

void WorkflowCanvasController::answerDeleteBoard(bool confirmed) {
    confirmDeleteBoard_ = false;
    if (confirmed) deleteCurrentBoard();
    refresh();
}

void WorkflowCanvasController::deleteCurrentBoard() {
    const WorkflowBoard* current = currentBoard();
    if (!current) return;
    const std::string id = current->id;
    if (auto runner = WorkflowServices::shared().runner)
        if (auto run = runner->activeRun(id)) runner->cancel(run->id, projectPath_);
    std::erase_if(boards_, [&](const WorkflowBoard& b) { return b.id == id; });
    Q_EMIT boardChanged();
    if (auto store = WorkflowServices::shared().store) store->deleteBoard(id, projectPath_);
    setBoardID(boards_.empty() ? std::nullopt : std::optional<std::string>(boards_.front().id));
    selectedIDs_.clear();
    activeRun_.reset();
    refresh();
}

std::string WorkflowCanvasController::taskLabel() const {
    if (!hasTask()) return "Set task\u2026";
    const std::string& task = currentBoard()->task;
    size_t start = 0;
    while (start < task.size()) {
        size_t end = task.find('\n', start);
        if (end == std::string::npos) end = task.size();
        if (end > start) return task.substr(start, end - start);
        start = end + 1;
    }
    return "Set task\u2026";
}

bool WorkflowCanvasController::hasTask() const {
    const WorkflowBoard* b = currentBoard();
    return b && !unicode::trimmed(b->task).empty();
}

void WorkflowCanvasController::commitTask(const QString& draft) {
    showTaskEditor_ = false;
    const WorkflowBoard* current = currentBoard();
    if (!current || current->task == draft.toStdString()) {
        refresh();
        return;
    }
    WorkflowBoard b = *current;
    b.task = draft.toStdString();
    commit(b);
}

// MARK: - Run controls

bool WorkflowCanvasController::runEnabled() const {
    if (!WorkflowServices::shared().runner || !currentBoard()) return false;
    return !(activeRun_ && activeRun_->state == WorkflowRunState::running);
}

std::string WorkflowCanvasController::runHelp() const {
    if (!WorkflowServices::shared().runner) return "Workflow runner not registered";
    if (activeRun_ && activeRun_->state == WorkflowRunState::running) return "A run is already in flight";
    return "Run this board";
}

void WorkflowCanvasController::runBoard() {
    const WorkflowBoard* current = currentBoard();
    auto runner = WorkflowServices::shared().runner;
    if (!current || !runner) return;
    if (runner->activeRun(current->id)) return;
    runRefusal_.reset();
    const WorkflowBoard b = *current;
    std::string id = runner->start(b, projectPath_, "manual");
    if (!id.empty()) {
        activeRun_ = runner->activeRun(b.id);
    } else {
        auto isReady = WorkflowCanvasServices::shared().isProviderReady;
        std::vector<WorkflowPreflight::Missing> missing;
        if (isReady) missing = WorkflowPreflight::check(b, isReady);
        runRefusal_ = missing.empty() ? "Could not start this board." : WorkflowPreflight::refusalMessage(b.name, missing);
    }
    refresh();
}

void WorkflowCanvasController::openConvert() {
    const WorkflowBoard* current = currentBoard();
    convertPreview_ = current ? std::optional(WorkflowStageCompiler::compile(*current)) : std::nullopt;
    showConvertBoard_ = true;
    refresh();
}

void WorkflowCanvasController::convertBoardToLinkFlow() {
    if (!convertPreview_ || convertPreview_->refusal) {
        showConvertBoard_ = false;
        refresh();
        return;
    }
    WorkflowBoard b = convertPreview_->board;
    selectedIDs_.clear();
    showConvertBoard_ = false;
    commit(b);
}

void WorkflowCanvasController::setFlag(const QString& name, bool value) {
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
    if (onClose) onClose();
}

// MARK: - Adding nodes

void WorkflowCanvasController::toggleAddAgent() {
    showAddAgent_ = !showAddAgent_;
    if (showAddAgent_) {
        auto profiles = agentProfiles();
        if (std::none_of(profiles.begin(), profiles.end(), [&](const AgentLaunchProfile& p) { return p.id == addAgentProfileID_; }))
            addAgentProfileID_ = profiles.front().id;
    }
    refresh();
}

void WorkflowCanvasController::setAddAgentProfile(const QString& id) {
    addAgentProfileID_ = id.toStdString();
    refresh();
}

void WorkflowCanvasController::setAddAgentModel(const QString& token) {
    addAgentModel_ = token.toStdString();
    refresh();
}

void WorkflowCanvasController::addAgentNode() {
    showAddAgent_ = false;
    if (!currentBoard()) createBoard();
    const WorkflowBoard* current = currentBoard();
    if (!current) return;
    WorkflowBoard b = *current;
    auto profiles = agentProfiles();
    const AgentLaunchProfile* profile = &profiles.front();
    for (const auto& p : profiles)
        if (p.id == addAgentProfileID_) {
            profile = &p;
            break;
        }
    int64_t n = 1 + std::count_if(b.nodes.begin(), b.nodes.end(), [](const WorkflowNode& x) { return x.kind == WorkflowNodeKind::agent; });
    WorkflowAgentConfig agent;
    agent.profileID = profile->id;
    if (!addAgentModel_.empty()) agent.model = addAgentModel_;
    agent.persona = capitalisedWords(profile->name) + " " + std::to_string(n);
    agent.rolePreset = WorkflowRolePreset::builder;
    agent.systemPrompt = WorkflowRoleTemplates::prompt(WorkflowRolePreset::builder);
    agent.runPriority = n;
    WorkflowNode node;
    node.id = uuid::make();
    node.kind = WorkflowNodeKind::agent;
    Point c = viewportCenter();
    node.x = c.x + 30.0 * double(n % 4);
    node.y = c.y + 24.0 * double(n % 3);
    node.agent = agent;
    b.nodes.push_back(node);
    selectedIDs_ = {node.id};
    commit(b);
}

void WorkflowCanvasController::addCronNode() {
    if (!currentBoard()) createBoard();
    const WorkflowBoard* current = currentBoard();
    if (!current) return;
    WorkflowBoard b = *current;
    WorkflowNode node;
    node.id = uuid::make();
    node.kind = WorkflowNodeKind::cron;
    Point c = viewportCenter();
    node.x = c.x;
    node.y = c.y - 80;
    node.cron = WorkflowCron{9, 0, true};
    b.nodes.push_back(node);
    selectedIDs_ = {node.id};
    commit(b);
}

void WorkflowCanvasController::openAddContext() {
    showAddContext_ = true;
    refresh();
}

void WorkflowCanvasController::addContextNode(const QString& titleText, const QString& urlText) {
    showAddContext_ = false;
    const std::string title = unicode::trimmed(titleText.toStdString());
    const std::string location = unicode::trimmed(urlText.toStdString());
    if (title.empty() || location.empty()) {
        refresh();
        return;
    }
    if (!currentBoard()) createBoard();
    const WorkflowBoard* current = currentBoard();
    if (!current) return;
    WorkflowBoard b = *current;
    WorkflowNode node;
    node.id = uuid::make();
    node.kind = WorkflowNodeKind::context;
    Point c = viewportCenter();
    node.x = c.x + 120;
    node.y = c.y;
    node.context = WorkflowContextSource{title, location, 0, {}};
    b.nodes.push_back(node);
    selectedIDs_ = {node.id};
    commit(b);
    if (auto indexer = WorkflowServices::shared().indexer)
        if (const WorkflowBoard* saved = currentBoard()) indexer->index(node.id, *saved, projectPath_);
}

void WorkflowCanvasController::openCreateStage() {
    newStageKind_ = WorkflowStageKind::delegate;
    newStageLabel_.clear();
    auto ids = selectedAgentNodeIDs();
    stageParticipants_ = std::set<std::string>(ids.begin(), ids.end());
    showCreateStage_ = true;
    refresh();
}

void WorkflowCanvasController::toggleStageParticipant(const QString& id) {
    const std::string key = id.toStdString();
    if (!stageParticipants_.erase(key)) stageParticipants_.insert(key);
    refresh();
}

void WorkflowCanvasController::setNewStageKind(int kind) {
    const auto& kinds = allWorkflowStageKinds();
    if (kind >= 0 && size_t(kind) < kinds.size()) newStageKind_ = kinds[size_t(kind)];
    refresh();
}

void WorkflowCanvasController::setNewStageLabel(const QString& label) {
    newStageLabel_ = label.toStdString();
    refresh();
}

void WorkflowCanvasController::createStage() {
    showCreateStage_ = false;
    if (!currentBoard()) createBoard();
    const WorkflowBoard* current = currentBoard();
    if (!current) return;
    WorkflowBoard b = *current;
    std::vector<const WorkflowNode*> members;
    for (const auto& n : b.nodes)
        if (n.kind == WorkflowNodeKind::agent && stageParticipants_.count(n.id)) members.push_back(&n);
    if (members.size() < 2) {
        refresh();
        return;
    }
    double minX = members[0]->x, maxX = minX, minY = members[0]->y, maxY = minY;
    std::vector<std::string> ids;
    for (const auto* n : members) {
        minX = std::min(minX, n->x);
        maxX = std::max(maxX, n->x);
        minY = std::min(minY, n->y);
        maxY = std::max(maxY, n->y);
        ids.push_back(n->id);
    }
    const std::string& label = newStageLabel_;
    WorkflowStage stage(uuid::make(), newStageKind_, label.empty() ? std::nullopt : std::optional(label), ids, {}, "",
                        (minX + maxX) / 2, (minY + maxY) / 2 - 60);
    b.stages.push_back(stage);
    selectedIDs_ = {stage.id};
    commit(b);
}

// MARK: - Link inspector

void WorkflowCanvasController::setLinkKind(int kind) {
    auto link = selectedLink();
    const auto& kinds = allWorkflowLinkKinds();
    if (!link || kind < 0 || size_t(kind) >= kinds.size()) return;
    WorkflowBoard b = *currentBoard();
    for (auto& l : b.links)
        if (l.id == link->id) {
            l.kind = kinds[size_t(kind)];
            commit(b);
            return;
        }
}

void WorkflowCanvasController::setLoopRounds(int rounds) {
    auto link = selectedLink();
    if (!link) return;
    WorkflowBoard b = *currentBoard();
    for (auto& loop : b.loops)
        if (loop.linkID == link->id) {
            loop.maxRounds = std::max(rounds, 1);
            commit(b);
            return;
        }
}

void WorkflowCanvasController::setLoopStop(int choice) {
    auto link = selectedLink();
    if (!link) return;
    WorkflowBoard b = *currentBoard();
    auto scored = scoredNodes();
    for (auto& loop : b.loops) {
        if (loop.linkID != link->id) continue;
        if (choice <= 0 || size_t(choice) > scored.size()) {
            loop.until = WorkflowLoop::Stop::rounds();
        } else {
            const WorkflowNode& node = scored[size_t(choice - 1)];
            std::optional<int64_t> atLeast;
            if (node.agent && node.agent->gates)
                for (const auto& g : *node.agent->gates)
                    if (g.kind == WorkflowGate::Kind::score) {
                        atLeast = g.atLeast;
                        break;
                    }
            loop.until = atLeast ? WorkflowLoop::Stop::score(node.id, *atLeast) : WorkflowLoop::Stop::gatePasses(node.id);
        }
        commit(b);
        return;
    }
}

void WorkflowCanvasController::declareLoop() {
    auto link = selectedLink();
    if (!link) return;
    WorkflowBoard b = *currentBoard();
    b.loops.push_back(WorkflowLoop{uuid::make(), link->id, 3, WorkflowLoop::Stop::rounds()});
    commit(b);
}

void WorkflowCanvasController::removeLoop() {
    auto link = selectedLink();
    if (!link) return;
    WorkflowBoard b = *currentBoard();
    std::erase_if(b.loops, [&](const WorkflowLoop& l) { return l.linkID == link->id; });
    commit(b);
}

void WorkflowCanvasController::deleteSelectedLink() {
    auto link = selectedLink();
    if (!link) return;
    deleteIDs({link->id});
    inspectLinkID_.reset();
    refresh();
}

// MARK: - Paused run

std::string WorkflowCanvasController::pauseHeadline(const WorkflowRun& run, const std::string& persona) {
    std::string reason = "it stopped";
    if (run.pauseReason) switch (*run.pauseReason) {
            case WorkflowRun::PauseReason::nodeFailed: reason = "the agent failed"; break;
            case WorkflowRun::PauseReason::gateFailed: reason = "its gate failed"; break;
            case WorkflowRun::PauseReason::budgetExceeded: reason = "the cost ceiling was reached"; break;
            case WorkflowRun::PauseReason::loopExhausted: reason = "the loop used all its rounds without passing"; break;
        }
    return "Paused at " + persona + " \u2014 " + reason;
}

void WorkflowCanvasController::retryPaused(const QVariant& task) {
    auto run = pausedRun();
    if (!run || !run->pausedNodeID || pausedRequestPending_) return;
    if (task.isValid() && !task.isNull()) {
        if (const WorkflowBoard* current = currentBoard()) {
            WorkflowBoard b = *current;
            for (auto& n : b.nodes)
                if (n.id == *run->pausedNodeID && n.agent) {
                    std::string trimmed = unicode::trimmed(task.toString().toStdString());
                    n.agent->task = trimmed.empty() ? std::nullopt : std::optional(trimmed);
                    break;
                }
            commit(b);
        }
    }
    pausedTaskDraft_.reset();
    if (auto& retry = WorkflowCanvasServices::shared().retryNode) {
        pausedRequestPending_ = true;
        retry(run->id, projectPath_);
    }
    refresh();
}

void WorkflowCanvasController::editPausedTask() {
    auto run = pausedRun();
    if (!run || !run->pausedNodeID) return;
    std::string draft;
    if (const WorkflowBoard* b = currentBoard())
        if (const WorkflowNode* n = b->node(*run->pausedNodeID); n && n->agent && n->agent->task) draft = *n->agent->task;
    pausedTaskDraft_ = draft;
    refresh();
}

void WorkflowCanvasController::setPausedTaskDraft(const QString& text) {
    if (pausedTaskDraft_) pausedTaskDraft_ = text.toStdString();
}

void WorkflowCanvasController::cancelPausedTask() {
    pausedTaskDraft_.reset();
    refresh();
}

void WorkflowCanvasController::skipPaused() {
    auto run = pausedRun();
    if (!run || pausedRequestPending_) return;
    pausedTaskDraft_.reset();
    if (auto& skip = WorkflowCanvasServices::shared().skipNode) {
        pausedRequestPending_ = true;
        skip(run->id, projectPath_);
    }
    refresh();
}

void WorkflowCanvasController::openHandoffPane() {
    if (!inspectLinkID_) return;
    const WorkflowBoard* b = currentBoard();
    auto run = shownRun();
    if (b && run)
        for (const auto& l : b->links)
            if (l.id == *inspectLinkID_) {
                auto record = run->nodeRun(l.fromID);
                if (record && record->paneID)
                    if (auto& jump = WorkflowCanvasServices::shared().jumpToPane) jump(*record->paneID);
                break;
            }
    inspectLinkID_.reset();
    refresh();
}

void WorkflowCanvasController::closeHandoff() {
    inspectLinkID_.reset();
    refresh();
}

WorkflowBoardBinding WorkflowCanvasController::inspectorBinding() {
    QPointer<WorkflowCanvasController> self(this);
    return {[self] { return self ? self->boardBindingRead() : WorkflowBoard{}; },
            [self](const WorkflowBoard& b) {
                if (self) self->boardBindingWrite(b);
            },
            [self] {
                if (self) self->inspectorSave();
            }};
}

void WorkflowCanvasController::dropRetiredInspectors() {
    for (auto& model : retiredInspectors_) delete model.data();
    retiredInspectors_.clear();
}

void WorkflowCanvasController::openAgentInspector(const std::string& nodeID) {
    closeInspector();
    dropRetiredInspectors();
    inspectAgentID_ = nodeID;
    if (auto& make = WorkflowCanvasServices::shared().agentInspector)
        agentInspector_ = make(nodeID, agentProfiles(), inspectorBinding(), this);
    Q_EMIT inspectorChanged();
    refresh();
}

void WorkflowCanvasController::editStage(const QString& stageID) {
    closeInspector();
    dropRetiredInspectors();
    inspectStageID_ = stageID.toStdString();
    if (auto& make = WorkflowCanvasServices::shared().stageInspector)
        stageInspector_ = make(*inspectStageID_, inspectorBinding(), this);
    Q_EMIT inspectorChanged();
    refresh();
}

void WorkflowCanvasController::closeInspector() {
    const bool open = inspectAgentID_ || inspectStageID_ || agentInspector_ || stageInspector_;
    inspectAgentID_.reset();
    inspectStageID_.reset();
    QPointer<QObject> models[] = {agentInspector_, stageInspector_};
    agentInspector_.clear();
    stageInspector_.clear();
    if (!open) return;
    Q_EMIT inspectorChanged();
    refresh();
    // The sheet's view is destroyed on the change above but may still draw this turn: the models
    // go when the next inspector opens (or with the canvas).
    for (auto& model : models)
        if (model) retiredInspectors_.push_back(model);
}

void WorkflowCanvasController::inspectorSave() {
    // The inspector already wrote its edit, stamped, through the binding: store it as it stands.
    if (auto store = WorkflowServices::shared().store)
        if (const WorkflowBoard* b = currentBoard()) store->save(*b, projectPath_);
}

// MARK: - Dry run

std::optional<Cost> WorkflowCanvasController::historicalCost(const WorkflowAgentConfig& config) const {
    if (!usage) return std::nullopt;
    return meanCost(config.profileID, SessionRegistry::shared().records(), usage->byPane());
}

std::optional<Cost> WorkflowCanvasController::meanCost(const std::string& profileID,
                                                       const std::map<std::string, AgentSessionRecord>& records,
                                                       const std::map<std::string, UsageTracker::Entry>& byPane) {
    std::vector<Cost> collected;
    for (const auto& [paneID, entry] : byPane) {
        auto it = records.find(paneID);
        if (it == records.end() || wireName(it->second.agentKind) != profileID) continue;
        collected.push_back(entry.cost);
    }
    size_t priced = 0;
    double dollars = 0;
    for (const auto& c : collected)
        if (c.dollars) {
            ++priced;
            dollars += *c.dollars;
        }
    if (priced == 0) return std::nullopt;
    Cost total = Cost::sum(collected);
    // Each mean divides by the panes that gave its figure: dollars by the priced panes, token
    // counts by every pane of the kind.
    const auto panes = int64_t(collected.size());
    return Cost{dollars / double(priced), total.pricedTokens / panes, total.unpricedTokens / panes};
}

std::optional<std::string> WorkflowCanvasController::dryRunText() const {
    const WorkflowBoard* b = currentBoard();
    if (!b) return std::nullopt;
    return WorkflowDryRun::plan(*b, projectPath_, [this](const WorkflowAgentConfig& c) { return historicalCost(c); }).text();
}

void WorkflowCanvasController::copyDryRun() {
    auto text = dryRunText();
    if (!text) return;
    if (auto& copy = WorkflowCanvasServices::shared().copyText) copy(*text);
}

}  // namespace kestrune
