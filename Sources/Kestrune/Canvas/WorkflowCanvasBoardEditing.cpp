// Board editing: boards and the board task, adding nodes, and the link inspector's link and loop
// edits. Every edit commits a changed copy of the shown board.
#include "Canvas/WorkflowCanvasController.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "Support/UUID.h"
#include "Support/Unicode.h"
#include "Workflow/WorkflowServices.h"

namespace kestrune {

namespace {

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
        // The cast matters for bytes above 127: passed as a negative char they would be undefined
        // behaviour in toupper and tolower. "my AGENT" becomes "My Agent".
        out += start ? char(std::toupper(static_cast<unsigned char>(c))) : char(std::tolower(static_cast<unsigned char>(c)));
        start = false;
    }
    return out;
}

// The first spot from `start`, along rows of a grid, where the new node's card covers no other.
WorkflowLinkGeometry::Point freeSpot(const WorkflowBoard& b, WorkflowLinkGeometry::Point start) {
    // Tries 64 spots, four to a row: k = 5 is column 1 of row 1, so start plus 130 across and 120
    // down.
    for (int k = 0; k < 64; ++k) {
        const WorkflowLinkGeometry::Point p{start.x + 130.0 * (k % 4), start.y + 120.0 * (k / 4)};
        const bool taken = std::any_of(b.nodes.begin(), b.nodes.end(), [&](const WorkflowNode& n) {
            // A card blocks a spot only when it is near on both axes. The grid steps of 130 and
            // 120 exceed these limits, so a card exactly on one spot leaves its neighbours free.
            return std::abs(n.x - p.x) < 110 && std::abs(n.y - p.y) < 100;
        });
        if (!taken) return p;
    }
    // With all 64 spots taken the node still gets a place, on top of another card.
    return start;
}

}  // namespace

// MARK: - Boards

void WorkflowCanvasController::createBoard() {
    // The store may hold the project's boards: none is made before it is known.
    if (waitingForStore_) return;
    WorkflowBoard b = freshBoard("Board " + std::to_string(boards_.size() + 1));
    boards_.push_back(b);
    // The board must already be in boards_ here: setBoardID emits boardChanged, and a listener
    // calling currentBoard would otherwise be given the first board instead.
    setBoardID(b.id);
    selectedIDs_.clear();
    if (auto store = WorkflowServices::shared().store) store->save(b, projectPath_);
    refresh();
}

void WorkflowCanvasController::selectBoard(int index) {
    // The sign is tested before the cast, since a negative index would turn into a huge size_t.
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
    // currentBoard points into boards_, which commit writes to, so the edit is made on a copy.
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
    // Cleared for either answer, so the question closes even when nothing is deleted.
    confirmDeleteBoard_ = false;
    if (confirmed) deleteCurrentBoard();
    refresh();
}

void WorkflowCanvasController::deleteCurrentBoard() {
    const WorkflowBoard* current = currentBoard();
    if (!current) return;
    // Copied because erasing from boards_ below leaves `current` dangling, while the id is still
    // needed for the store.
    const std::string id = current->id;
    // The run is cancelled while its board still exists, so it does not go on for a deleted one.
    if (auto runner = WorkflowServices::shared().runner)
        if (auto run = runner->activeRun(id)) runner->cancel(run->id, projectPath_);
    std::erase_if(boards_, [&](const WorkflowBoard& b) { return b.id == id; });
    Q_EMIT boardChanged();
    if (auto store = WorkflowServices::shared().store) store->deleteBoard(id, projectPath_);
    // Until this call boardID_ still names the erased board. The first remaining board takes over,
    // or none when the last one went.
    setBoardID(boards_.empty() ? std::nullopt : std::optional<std::string>(boards_.front().id));
    selectedIDs_.clear();
    activeRun_.reset();
    refresh();
}

std::string WorkflowCanvasController::taskLabel() const {
    if (!hasTask()) return "Set task\u2026";
    const std::string& task = currentBoard()->task;
    size_t start = 0;
    // Finds the first line that has characters. For "\n\nFix login\nthen test" the two empty lines
    // move start to 2, the next break is at 11, and "Fix login" is returned.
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
    // An unchanged text is not committed, so the board keeps its updatedAt and nothing is saved.
    // An empty draft that differs is committed and clears the task.
    if (!current || current->task == draft.toStdString()) {
        refresh();
        return;
    }
    WorkflowBoard b = *current;
    b.task = draft.toStdString();
    commit(b);
}

// MARK: - Adding nodes

void WorkflowCanvasController::addAgentNode() {
    showAddAgent_ = false;
    if (!currentBoard()) createBoard();
    // Looked up again because createBoard makes nothing while the store is awaited; the node is
    // then dropped.
    const WorkflowBoard* current = currentBoard();
    if (!current) return;
    WorkflowBoard b = *current;
    auto profiles = agentProfiles();
    // The first profile stands in when addAgentProfileID_ matches none, so the list must hold at
    // least one.
    const AgentLaunchProfile* profile = &profiles.front();
    for (const auto& p : profiles)
        if (p.id == addAgentProfileID_) {
            profile = &p;
            break;
        }
    // One more than the agents already on the board, used for both the persona and the run
    // priority. With two agents and a profile named "claude", the new one is "Claude 3" with
    // priority 3.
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
    const Point spot = freeSpot(b, viewportCenter());
    node.x = spot.x;
    node.y = spot.y;
    node.agent = agent;
    b.nodes.push_back(node);
    // Selected before the commit, so the refresh that ends the commit already sees the new node as
    // the selection.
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
    // The search starts 80 above the centre, while agents start at the centre and context nodes
    // 120 to its right, so one of each kind does not start from the same point.
    const Point spot = freeSpot(b, {c.x, c.y - 80});
    node.x = spot.x;
    node.y = spot.y;
    node.cron = WorkflowCron{9, 0, true};
    b.nodes.push_back(node);
    selectedIDs_ = {node.id};
    commit(b);
}

void WorkflowCanvasController::addContextNode(const QString& titleText, const QString& urlText) {
    showAddContext_ = false;
    const std::string title = unicode::trimmed(titleText.toStdString());
    const std::string location = unicode::trimmed(urlText.toStdString());
    // Both texts are required. This is tested before createBoard, so a blank form does not leave a
    // new board behind.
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
    const Point spot = freeSpot(b, {c.x + 120, c.y});
    node.x = spot.x;
    node.y = spot.y;
    node.context = WorkflowContextSource{title, location, 0, {}};
    b.nodes.push_back(node);
    selectedIDs_ = {node.id};
    commit(b);
    // Indexing follows the commit and reads the board again, so the indexer gets the version that
    // holds the node and the new updatedAt; `b` still has the old stamp.
    if (auto indexer = WorkflowServices::shared().indexer)
        if (const WorkflowBoard* saved = currentBoard()) indexer->index(node.id, *saved, projectPath_);
}

// MARK: - Link inspector

void WorkflowCanvasController::setLinkKind(int kind) {
    auto link = selectedLink();
    const auto& kinds = allWorkflowLinkKinds();
    // `kind` is a position in allWorkflowLinkKinds, so the order of that list is what the view's
    // choices depend on. Positions outside it are ignored.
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
            // A loop keeps at least one round: 0 or -2 is stored as 1.
            loop.maxRounds = std::max(rounds, 1);
            commit(b);
            return;
        }
}

void WorkflowCanvasController::setLoopStop(int choice) {
    auto link = selectedLink();
    if (!link) return;
    WorkflowBoard b = *currentBoard();
    // The choice counts from 1 in the order of scoredNodes, so the view has to list the nodes in
    // that same order.
    auto scored = scoredNodes();
    for (auto& loop : b.loops) {
        if (loop.linkID != link->id) continue;
        // With three scored nodes, choice 2 picks scored[1], while 0 and 4 both fall back to
        // stopping by rounds.
        if (choice <= 0 || size_t(choice) > scored.size()) {
            loop.until = WorkflowLoop::Stop::rounds();
        } else {
            const WorkflowNode& node = scored[size_t(choice - 1)];
            // The node's first score gate supplies the threshold. A node without one makes the
            // loop stop when its gate passes instead.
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
    // A new loop starts with three rounds and no node to wait for; setLoopRounds and setLoopStop
    // change those later.
    b.loops.push_back(WorkflowLoop{uuid::make(), link->id, 3, WorkflowLoop::Stop::rounds()});
    commit(b);
}

void WorkflowCanvasController::removeLoop() {
    auto link = selectedLink();
    if (!link) return;
    WorkflowBoard b = *currentBoard();
    // The inspector shows the link's first loop: only that one goes.
    auto shown = std::find_if(b.loops.begin(), b.loops.end(), [&](const WorkflowLoop& l) { return l.linkID == link->id; });
    if (shown == b.loops.end()) return;
    b.loops.erase(shown);
    commit(b);
}

void WorkflowCanvasController::deleteSelectedLink() {
    auto link = selectedLink();
    if (!link) return;
    deleteIDs({link->id});
    // The inspected id is dropped along with the link, so the inspector does not stay open on a
    // link that is gone.
    inspectLinkID_.reset();
    refresh();
}

}  // namespace kestrune
