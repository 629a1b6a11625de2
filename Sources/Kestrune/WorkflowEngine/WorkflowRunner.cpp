/*
 * Starts, resumes, retries, skips and cancels runs of a workflow board, and holds the rules and
 * texts a run is built from. start() refuses or returns an id; runTask() then checks the programs,
 * finds the base commit, registers and stores the run and passes it to execute(), which
 * resumeTask() also reaches from a paused run. activeByBoard_ holds the latest known run of a
 * board, and persist() copies changes to the store and announces them. This state has no lock and
 * belongs to the GUI thread. The coroutines hold a QPointer to the runner and test it after a wait
 * before they touch members.
 */
#include "WorkflowEngine/WorkflowRunner.h"
#include "Support/Paths.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "Memory/MemoryServerConfig.h"
#include "Panes/UsageTracker.h"
#include "Support/AtomicFile.h"
#include "Support/JSON.h"
#include "Support/Joined.h"
#include "Support/Subprocess.h"
#include "Support/UUID.h"
#include "Support/Unicode.h"
#include "Workflow/WorkflowBrief.h"
#include "Workflow/WorkflowContextBrief.h"
#include "Workflow/WorkflowPlanner.h"
#include "Workflow/WorkflowPreflight.h"
#include "WorkflowEngine/WorkflowAsync.h"
#include "WorkflowEngine/WorkflowGateRunner.h"
#include "WorkflowEngine/WorkflowPaneDriver.h"
#include "WorkflowEngine/WorkflowProviderReadiness.h"

namespace kestrune {

namespace {

// Without an application object no thread counts as the main one.
bool onMainThread() {
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// A paused run is open too: it still holds its board and can be resumed, so finish() keeps its
// entry.
bool isOpen(WorkflowRunState s) {
    return s == WorkflowRunState::pending || s == WorkflowRunState::running || s == WorkflowRunState::paused;
}

using text::joined;

// Counted in bytes, not characters.
constexpr size_t contextFileCap = 200'000;

}  // namespace

namespace workflowasync {
// Limits the blocking jobs, such as git and shells, to four at once; more wait in the queue. The
// pool is never deleted, because its destructor would wait at exit for jobs still running.
QThreadPool& pool() {
    static QThreadPool* p = [] {
        auto* pool = new QThreadPool;
        pool->setMaxThreadCount(4);
        return pool;
    }();
    return *p;
}
}  // namespace workflowasync

// MARK: - Errors

std::string WorkflowRunner::Error::noParticipants(const std::string& label) {
    return "stage '" + label + "' has no enabled participants";
}
std::string WorkflowRunner::Error::needTwoAgents(const std::string& label, const std::string& kind) {
    return "stage '" + label + "' (" + kind + ") needs at least 2 enabled agents";
}
// Two names "A" and "B" read "no task for starting agents A, B"; a single name drops the plural
// "s".
std::string WorkflowRunner::Error::tasklessRoots(const std::vector<std::string>& names) {
    return std::string("no task for starting agent") + (names.size() == 1 ? "" : "s") + " " + joined(names, ", ") +
           " \u2014 set the Task field on the node, or wire a context node into it";
}
std::string WorkflowRunner::Error::cancelled() { return "workflow run cancelled"; }
std::string WorkflowRunner::Error::noLinkedAgents() {
    return "no linked agents to run \u2014 link the board's agent nodes to each other, or give the board stages";
}

// MARK: - Lifetime and the API

WorkflowRunner::WorkflowRunner(std::shared_ptr<WorkflowPaneDriver> panes, QObject* parent)
    : QObject(parent), panes_(std::move(panes)) {}

WorkflowRunner::~WorkflowRunner() = default;

// Returns the new run's id, or an empty string when the start is refused; the reason then goes out
// as a notification. The checks that use the runner's own state are made on the GUI thread alone,
// so a call from another thread meets just the program check here.
std::string WorkflowRunner::start(const WorkflowBoard& board, const std::string& project, const std::string& trigger) {
    auto store = WorkflowServices::shared().store;
    if (onMainThread()) {
        // One run of a board at a time: a paused one holds it, and so does one still going.
        std::optional<std::string> holder;
        // The map answers for a run under way. Paused runs are looked up in the store, which also
        // knows those from before a restart.
        if (auto it = activeByBoard_.find(board.id);
            it != activeByBoard_.end() &&
            (it->second.state == WorkflowRunState::pending || it->second.state == WorkflowRunState::running))
            holder = it->second.id;
        if (!holder && store)
            for (const auto& r : store->runs(board.id, project))
                if (r.state == WorkflowRunState::paused) {
                    holder = r.id;
                    break;
                }
        if (holder) {
            WorkflowNotificationCenter::shared().post(workflowRunActionFailed, *holder);
            return "";
        }
        // Node agents run in the project's checkout with their approvals bypassed: not while
        // other agents work there.
        if (auto busy = panes_ && panes_->isBound() ? panes_->busyInCheckout(project) : std::vector<std::string>{};
            !busy.empty()) {
            WorkflowNotificationCenter::shared().post(
                workflowPreflightFailed, board.id,
                Json{{"message", WorkflowPreflight::busyCheckoutMessage(board.name, busy)}, {"missing", Json::array()}});
            return "";
        }
        // Agents without links have no order to run in: said before a run exists, not as its failure.
        if (WorkflowPlanner::orderedStages(board).empty() && WorkflowPlanner::linkWaves(board, {}).empty() &&
            std::any_of(board.nodes.begin(), board.nodes.end(), [](const WorkflowNode& n) {
                // Just enabled agents count, so a board without any is not refused for missing
                // links.
                return n.kind == WorkflowNodeKind::agent && n.agent && n.agent->enabled;
            })) {
            WorkflowNotificationCenter::shared().post(
                workflowPreflightFailed, board.id,
                Json{{"message", "Board '" + board.name + "' was not started: its agents are not linked \u2014 link them "
                                 "to each other to set the order they work in, or give the board stages."},
                     {"missing", Json::array()}});
            return "";
        }
        // An agent that cannot start the way a run starts it would only end at once.
        if (auto obstacle = launchObstacle(board); !obstacle.empty()) {
            WorkflowNotificationCenter::shared().post(workflowPreflightFailed, board.id,
                                                      Json{{"message", obstacle}, {"missing", Json::array()}});
            return "";
        }
    }
    // With a resolved PATH the check costs file probes only; a refusal asks the login shell
    // again on a worker, so a program installed meanwhile is found by the next start.
    bool checkLater = !providerResolver && !WorkflowProviderReadiness::hasResolvedPATH();
    if (!checkLater) {
        auto missing = providerResolver ? WorkflowPreflight::check(board, providerResolver)
                                        : WorkflowPreflight::check(board, WorkflowProviderReadiness::isProviderReady);
        if (!missing.empty()) {
            // The canvas shows it: the nodes by the names the board shows.
            std::string message = WorkflowPreflight::refusalSentence(board, missing);
            Json ids = Json::array();
            for (const auto& m : missing) ids.push_back(m.profileID);
            WorkflowNotificationCenter::shared().post(workflowPreflightFailed, board.id,
                                                      Json{{"message", message}, {"missing", ids}});
            if (!providerResolver)
                workflowasync::onWorker([] {
                    WorkflowProviderReadiness::refreshLoginPATH();
                    return true;
                });
            return "";
        }
    }

    // The record is laid out before anything runs: one entry per stage on a stage board, otherwise
    // one per wave of linked agents. Either way runMemoryBody() can list them in order.
    WorkflowRun run;
    run.id = uuid::make();
    run.boardID = board.id;
    run.state = WorkflowRunState::running;
    run.trigger = trigger;
    auto stages = WorkflowPlanner::orderedStages(board);
    if (!stages.empty()) {
        for (const auto& stage : stages) {
            WorkflowStageRun record;
            record.id = uuid::make();
            record.stageID = stage.id;
            run.stageRuns.push_back(record);
        }
    } else {
        auto waves = WorkflowPlanner::linkWaves(board, {});
        for (size_t i = 0; i < waves.size(); ++i) {
            WorkflowStageRun record;
            record.id = uuid::make();
            // A wave has no id on the board, so it is named by its position, counted from 1. Its
            // node ids are recorded at once, and scoped() later uses them to find the nodes that
            // belong to the run.
            record.stageID = "wave-" + std::to_string(i + 1);
            for (const auto& n : waves[i]) record.nodeIDs.push_back(n.id);
            run.stageRuns.push_back(record);
        }
    }
    run.startedAt = dates::now();
    // The run's work belongs to the GUI thread, whichever thread asked.
    if (onMainThread()) runTask(board, run, project, checkLater);
    else
        QMetaObject::invokeMethod(this, [this, board, run, project, checkLater] { runTask(board, run, project, checkLater); });
    // The id is handed out before the run is registered or stored. If the later check in runTask()
    // finds a program missing, no run with this id comes to exist, and the preflight notification
    // is what tells of it.
    return run.id;
}

// Board, run and project are copies in the coroutine's frame, so edits to the board after the
// start do not reach this run.
QCoro::Task<> WorkflowRunner::runTask(WorkflowBoard board, WorkflowRun run, std::string project, bool checkProviders) {
    QPointer<WorkflowRunner> self(this);
    // The run begins on a later turn of the event loop, after start() has returned its id.
    co_await workflowasync::sleep(std::chrono::milliseconds(0));
    if (!self) co_return;
    if (checkProviders) {
        QFuture<std::vector<WorkflowPreflight::Missing>> check =
            workflowasync::onWorker([board] { return WorkflowProviderReadiness::missingProviders(board); });
        std::vector<WorkflowPreflight::Missing> missing = co_await check;
        if (!self) co_return;
        // Ends before registerRun(), so a refused run leaves no trace in the map or the store.
        if (!missing.empty()) {
            Json ids = Json::array();
            for (const auto& m : missing) ids.push_back(m.profileID);
            WorkflowNotificationCenter::shared().post(
                workflowPreflightFailed, board.id,
                Json{{"message", WorkflowPreflight::refusalSentence(board, missing)}, {"missing", ids}});
            co_return;
        }
    }
    // The base commit comes from git on a worker.
    QFuture<std::optional<std::string>> base =
        workflowasync::onWorker([project] { return WorkflowRunner::resolveRunBaseRef(project); });
    // Stays empty when git gives no commit, for instance outside a repository. The run goes on
    // regardless; gateOutcome() then fails the gates that need a diff.
    run.baseRef = co_await base;
    if (!self) co_return;
    // Registered and stored before it is announced, so a listener that reacts to the notification
    // by calling activeRun() finds the run.
    registerRun(run, project);
    dropEndedBoardPanes(run.boardID);
    if (auto store = WorkflowServices::shared().store) store->appendRun(run, project);
    WorkflowNotificationCenter::shared().post(workflowRunChanged, run.id);
    auto pass = execute(run, board, project);
    co_await pass;
}

// Makes the run the current one of its board, both for a new run and for a resumed one. The order
// matters: releasePanes() comes before the run's pane map is emptied, and adoptBoardPanes() comes
// last, when the fresh map is in place.
void WorkflowRunner::registerRun(const WorkflowRun& run, const std::string& project) {
    activeByBoard_[run.boardID] = run;
    releasePanes(run.id);
    panesByRun_[run.id] = {};
    projectByRun_[run.id] = project;
    // Without this, an id left from an earlier cancel would make persist() turn the first open
    // state it is given into a cancelled one.
    cancelledIDs_.erase(run.id);
    adoptBoardPanes(run.boardID, project);
}

std::optional<std::string> WorkflowRunner::boardOf(const std::string& runID) const {
    for (const auto& [boardID, run] : activeByBoard_)
        if (run.id == runID) return boardID;
    return std::nullopt;
}

// Off the GUI thread it answers nothing, as the map is not locked. An entry that has ended counts
// as no active run, even while it is still in the map.
std::optional<WorkflowRun> WorkflowRunner::activeRun(const std::string& boardID) {
    if (!onMainThread()) return std::nullopt;
    auto it = activeByBoard_.find(boardID);
    if (it == activeByBoard_.end() || !isOpen(it->second.state)) return std::nullopt;
    return it->second;
}

// Blocks for up to 30 s, so runTask() calls it on a worker. In a repository without a commit git
// exits with an error, and the result is empty rather than a false name.
std::optional<std::string> WorkflowRunner::resolveRunBaseRef(const std::string& project) {
    SubprocessOptions options;
    options.executable = paths::git();
    options.arguments = {"rev-parse", "HEAD"};
    options.workingDirectory = project;
    options.mergeStandardError = true;
    options.timeout = std::chrono::seconds(30);
    auto result = runSubprocess(options);
    if (!result || !result->succeeded()) return std::nullopt;
    std::string head = unicode::trimmed(result->standardOutput);
    if (head.empty()) return std::nullopt;
    return head;
}

// MARK: - Book-keeping

void WorkflowRunner::persist(WorkflowRun run, const std::string& project) {
    // A cancelled run stays cancelled: a flow still finishing its step never writes it open again.
    if (isCancelled(run.id) && isOpen(run.state)) run = cancelledForm(std::move(run), dates::now());
    // Memory first, then the store, then the notification: a listener that reads either place sees
    // the new state.
    activeByBoard_[run.boardID] = run;
    if (auto store = WorkflowServices::shared().store) store->updateRun(run, project);
    WorkflowNotificationCenter::shared().post(workflowRunChanged, run.id);
}

// Closes the book-keeping of a pass, whether the run ended or paused. A paused run keeps its
// entry, project and tab and its agents keep running; an ended one loses all of these. The pane
// map goes in both cases, and registerRun() makes a new one on resume.
void WorkflowRunner::finish(const WorkflowRun& run, const std::string& boardID) {
    // The id is compared because the board may already have another run, whose entry must stay.
    if (auto it = activeByBoard_.find(boardID); it != activeByBoard_.end() && it->second.id == run.id) {
        it->second = run;
        if (!isOpen(run.state)) {
            activeByBoard_.erase(it);
            projectByRun_.erase(run.id);
        }
    }
    releasePanes(run.id);
    if (!isOpen(run.state)) {
        tabsByRun_.erase(run.id);
        // The run's agents have nothing more to do: their processes end, their panes stay to be
        // read and take the board's next run.
        if (auto it = panesByRun_.find(run.id); it != panesByRun_.end() && panes_)
            for (const auto& [node, pane] : it->second) panes_->endProcess(pane);
    }
    // Erased after the loop above, which needs the map to find the processes to end.
    panesByRun_.erase(run.id);
    adoptedTurns_.erase(run.id);
    WorkflowNotificationCenter::shared().post(workflowRunChanged, run.id);
}

// Works on a copy and touches no runner state. Stages that were pending or running become
// cancelled, while finished ones keep state, time and summary. Among the node records just the
// running ones change.
WorkflowRun WorkflowRunner::cancelledForm(WorkflowRun copy, Date now) {
    copy.state = WorkflowRunState::cancelled;
    copy.endedAt = now;
    for (auto& stage : copy.stageRuns) {
        if (stage.state != WorkflowRunState::pending && stage.state != WorkflowRunState::running) continue;
        stage.state = WorkflowRunState::cancelled;
        stage.endedAt = now;
        // A summary already written is kept; the word fills an empty one, so that the stage still
        // has a line to show.
        if (stage.summary.empty()) stage.summary = "Cancelled";
    }
    for (auto& node : copy.nodeRuns)
        if (node.state == WorkflowRunState::running) {
            node.state = WorkflowRunState::cancelled;
            node.endedAt = now;
        }
    return copy;
}

WorkflowRun WorkflowRunner::markCancelled(const WorkflowRun& run, const std::string& project) {
    WorkflowRun copy = cancelledForm(run, dates::now());
    // Deleting a board drops its runs from the store: cancelling such a run must not bring it
    // back as a run of no board.
    bool dropped = false;
    if (auto store = WorkflowServices::shared().store) {
        auto stored = store->runs(copy.boardID, project);
        dropped = std::none_of(stored.begin(), stored.end(), [&](const WorkflowRun& r) { return r.id == copy.id; });
    }
    if (dropped) {
        // Memory and listeners learn of the cancel, but the store is left alone.
        activeByBoard_[copy.boardID] = copy;
        WorkflowNotificationCenter::shared().post(workflowRunChanged, copy.id);
    } else {
        persist(copy, project);
    }
    return copy;
}

// Takes over the node records that stampNodeRun() wrote to the active run. A flow with its own
// older copy needs this before persist(), which writes the run as a whole and would undo those
// records.
void WorkflowRunner::syncNodeRuns(WorkflowRun& run) const {
    auto it = activeByBoard_.find(run.boardID);
    if (it != activeByBoard_.end() && it->second.id == run.id) run.nodeRuns = it->second.nodeRuns;
}

// Applies one change to the current record of a run and persists it. An id that is not active does
// nothing. persist() assigns to an entry that exists already, so the iteration stays valid, and
// the function returns right after.
void WorkflowRunner::stampNodeRun(const std::string& runID, const std::string& project,
                                  const std::function<void(WorkflowRun&)>& change) {
    for (auto& [boardID, active] : activeByBoard_) {
        if (active.id != runID) continue;
        WorkflowRun copy = active;
        change(copy);
        persist(copy, project);
        return;
    }
}

// Follows the order of nodeIDs but leaves out nodes without a pane, so the result can be shorter
// and its positions need not match those of the input.
std::vector<std::string> WorkflowRunner::panesOf(const std::string& runID, const std::vector<std::string>& nodeIDs) const {
    std::vector<std::string> out;
    auto it = panesByRun_.find(runID);
    if (it == panesByRun_.end()) return out;
    for (const auto& id : nodeIDs)
        if (auto p = it->second.find(id); p != it->second.end()) out.push_back(p->second);
    return out;
}

// MARK: - Resume, retry, skip, cancel

std::optional<WorkflowRun> WorkflowRunner::findRun(const std::string& runID, const std::string& project) {
    // The map is asked first because it holds the latest state; the store serves runs from before
    // a restart. It is searched by board, so a run whose board is gone is not found there.
    for (const auto& [boardID, run] : activeByBoard_)
        if (run.id == runID) return run;
    auto store = WorkflowServices::shared().store;
    if (!store) return std::nullopt;
    for (const auto& board : store->boards(project))
        for (const auto& run : store->runs(board.id, project))
            if (run.id == runID) return run;
    return std::nullopt;
}

// Narrows the board to what the run already covers, so nodes added since do not join it. With
// nodes A and B in the run, a context C linked into A, an action X fed by B and an unlinked agent
// D, the result holds A, B, C and X.
WorkflowBoard WorkflowRunner::scoped(const WorkflowBoard& board, const WorkflowRun& run) {
    std::set<std::string> ids;
    for (const auto& s : run.stageRuns) ids.insert(s.nodeIDs.begin(), s.nodeIDs.end());
    for (const auto& n : run.nodeRuns) ids.insert(n.nodeID);
    // A run that recorded no nodes gives nothing to narrow by, so the board is kept whole.
    if (ids.empty()) return board;
    // Neighbours go into a second set while the tests read the first: a node is added for its
    // direct link to a node of the run, not for a link to another added node.
    std::set<std::string> withContexts = ids;
    for (const auto& node : board.nodes) {
        // Context nodes feeding the run's nodes, and the action nodes they feed, stay in scope:
        // a continued run still writes its files.
        if (node.kind == WorkflowNodeKind::context) {
            for (const auto& l : board.links)
                if (l.fromID == node.id && ids.count(l.toID)) withContexts.insert(node.id);
        } else if (node.kind == WorkflowNodeKind::action) {
            for (const auto& l : board.links)
                if (l.toID == node.id && ids.count(l.fromID)) withContexts.insert(node.id);
        }
    }
    WorkflowBoard out = board;
    out.nodes.clear();
    for (const auto& n : board.nodes)
        if (withContexts.count(n.id)) out.nodes.push_back(n);
    out.links.clear();
    // A link needs both ends in scope, so none points to a node that was left out.
    for (const auto& l : board.links)
        if (withContexts.count(l.fromID) && withContexts.count(l.toID)) out.links.push_back(l);
    return out;
}

void WorkflowRunner::resume(const std::string& runID, const std::string& project) { resumeTask(runID, project); }

// Shares the second half of runTask() but keeps the run's id, base commit and records. The
// programs are not checked again.
QCoro::Task<> WorkflowRunner::resumeTask(std::string runID, std::string project) {
    QPointer<WorkflowRunner> self(this);
    co_await workflowasync::sleep(std::chrono::milliseconds(0));
    if (!self) co_return;
    auto found = findRun(runID, project);
    auto store = WorkflowServices::shared().store;
    std::optional<WorkflowBoard> board;
    // The run must be paused and its board still stored; otherwise board stays empty and the
    // request is answered with a failure notification.
    if (found && found->state == WorkflowRunState::paused && store)
        for (const auto& b : store->boards(project))
            if (b.id == found->boardID) {
                board = b;
                break;
            }
    if (!board) {
        WorkflowNotificationCenter::shared().post(workflowRunActionFailed, runID);
        co_return;
    }
    WorkflowRun run = *found;
    // A stage board runs its stages again from the first, so it keeps the board whole.
    WorkflowBoard target = WorkflowPlanner::orderedStages(*board).empty() ? scoped(*board, run) : *board;
    run.state = WorkflowRunState::running;
    run.pauseReason.reset();
    run.pausedNodeID.reset();
    registerRun(run, project);
    store->updateRun(run, project);
    WorkflowNotificationCenter::shared().post(workflowRunChanged, runID);
    auto pass = execute(run, target, project);
    co_await pass;
}

// The common frame of retry and skip: find the paused run, let change edit a copy, save that and
// resume. Both memory and store must have the edit before resume(), because resumeTask() looks the
// run up afresh on a later turn of the event loop. The state stays paused here, since resumeTask()
// accepts no other.
QCoro::Task<> WorkflowRunner::mutatePausedNode(std::string runID, std::string project,
                                               std::function<void(WorkflowRun&, const std::string&)> change) {
    QPointer<WorkflowRunner> self(this);
    co_await workflowasync::sleep(std::chrono::milliseconds(0));
    if (!self) co_return;
    auto found = findRun(runID, project);
    if (!found || found->state != WorkflowRunState::paused || !found->pausedNodeID) {
        WorkflowNotificationCenter::shared().post(workflowRunActionFailed, runID);
        co_return;
    }
    WorkflowRun run = *found;
    // The board's panes are known before a retry drops the record naming the node's: the node's
    // next turn goes to that pane (after a restart, the store is all that names it), and no pane
    // of the board is left behind, the run's no more.
    adoptBoardPanes(run.boardID, project);
    change(run, *run.pausedNodeID);
    activeByBoard_[run.boardID] = run;
    if (auto store = WorkflowServices::shared().store) store->updateRun(run, project);
    resume(runID, project);
}

void WorkflowRunner::retryNode(const std::string& runID, const std::string& project) {
    mutatePausedNode(runID, project, [](WorkflowRun& run, const std::string& node) { run.clearNodeRun(node); });
}

void WorkflowRunner::skipNode(const std::string& runID, const std::string& project) {
    // A loop out of rounds: its last round stands and the run goes on past the loop. Skipping
    // its node instead would blank that node's work and pause on the same loop again.
    if (auto found = findRun(runID, project);
        found && found->state == WorkflowRunState::paused && found->pauseReason == WorkflowRun::PauseReason::loopExhausted)
        if (auto store = WorkflowServices::shared().store)
            for (const auto& board : store->boards(project))
                if (board.id == found->boardID) {
                    // Asked again from the current board, since it may have been edited during the
                    // pause. If the loop is no longer exhausted, for example after its limit was
                    // raised, the plain skip below applies.
                    auto decision = loopDecision(*found, board, settledLoops_[runID]);
                    if (decision && decision->kind == LoopDecision::Kind::exhausted) {
                        // Remembered before resuming, so that loopDecision() passes over this loop
                        // when it is given the set. The count of rounds used stays as it is.
                        settledLoops_[runID].insert(decision->loop.id);
                        resume(runID, project);
                        return;
                    }
                }
    mutatePausedNode(runID, project, [](WorkflowRun& run, const std::string& node) {
        Date now = dates::now();
        // A run can pause at a node that has no record yet. One is then begun and ended at the
        // same moment; an existing record is marked instead.
        if (!run.nodeRun(node)) {
            run.beginNodeRun(node, now);
            run.endNodeRun(node, false, std::string(), std::nullopt, now);
        } else {
            run.markSkipped(node, now);
        }
    });
}

void WorkflowRunner::cancel(const std::string& runID, const std::string& project) { cancelTask(runID, project); }

QCoro::Task<> WorkflowRunner::cancelTask(std::string runID, std::string project) {
    QPointer<WorkflowRunner> self(this);
    co_await workflowasync::sleep(std::chrono::milliseconds(0));
    if (!self) co_return;
    // Set before anything is written: from here on persist() turns an open state from a flow still
    // under way into the cancelled form.
    cancelledIDs_.insert(runID);
    for (auto& [boardID, active] : activeByBoard_) {
        if (active.id != runID) continue;
        if (active.state == WorkflowRunState::pending || active.state == WorkflowRunState::running) {
            // Ended at once: the store and the screen say cancelled now, the turns under way stop,
            // and the flow, woken from its wait, finishes the run.
            auto p = projectByRun_.find(runID);
            markCancelled(active, p == projectByRun_.end() ? project : p->second);
            if (auto it = panesByRun_.find(runID); it != panesByRun_.end() && panes_)
                for (const auto& [node, pane] : it->second) panes_->interrupt(pane);
        } else if (active.state == WorkflowRunState::paused) {
            // No flow is waiting on a paused run, so nothing else would finish it; the
            // book-keeping is closed here.
            active.pauseReason.reset();
            active.pausedNodeID.reset();
            auto p = projectByRun_.find(runID);
            std::string runProject = p == projectByRun_.end() ? std::string() : p->second;
            // A copy, because finish() erases the map entry that boardID and active refer to. For
            // the same reason the loop is left right after it.
            std::string board = boardID;
            WorkflowRun cancelled = markCancelled(active, runProject);
            finish(cancelled, board);
        }
        co_return;
    }
    // Reached when the run is not in memory, such as a paused one from before a restart. One that
    // has already ended is left as it is.
    auto store = WorkflowServices::shared().store;
    if (!store) co_return;
    for (const auto& board : store->boards(project))
        for (const auto& run : store->runs(board.id, project)) {
            if (run.id != runID) continue;
            if (!isOpen(run.state)) co_return;
            WorkflowRun copy = run;
            copy.pauseReason.reset();
            copy.pausedNodeID.reset();
            markCancelled(copy, project);
            co_return;
        }
}

// MARK: - Pure pieces

std::string WorkflowRunner::capped(const std::string& text, size_t maxChars) {
    if (unicode::graphemeCount(text) <= maxChars) return text;
    return unicode::graphemePrefix(text, maxChars) + "\u2026";
}

std::string WorkflowRunner::sharedMemorySection(const std::string& project) {
    return "## Shared memory\nBefore other work, call memory_bootstrap with project \"" + project +
           "\" and use its curated memory as standing context. Store durable findings with memory_store (decisions, "
           "gotchas, conventions \u2014 not things trivially re-derivable from code).";
}

// Reads the configuration anew at each call, so a server started or stopped during a run is
// noticed by the next brief that asks.
bool WorkflowRunner::sharedMemoryAvailable() const {
    auto config = MemoryServerConfig::load(memoryConfigURL.value_or(MemoryServerConfig::defaultURL()));
    return config && config->isReachable(dates::now());
}

// The cap can cut through a character of several bytes, so the text is repaired before it goes
// into a brief. A file that cannot be read gives nothing.
std::optional<std::string> WorkflowRunner::readContextFile(const std::string& path) {
    auto bytes = files::readPart(path, 0, contextFileCap);
    if (!bytes) return std::nullopt;
    return unicode::repairedUTF8(*bytes);
}

// Builds the prompt of an agent in a linked board as sections with a blank line between: role,
// contract, board task, shared memory, own task, contexts, upstream results and the closing turn.
// A part that is blank after trimming is left out along with its heading, so an agent sees no
// empty section.
std::string WorkflowRunner::composeLinkBrief(const WorkflowAgentConfig& agent, const std::string& project,
                                             const std::string& boardTask, const std::vector<WorkflowContextSource>& contexts,
                                             const std::vector<Upstream>& upstream,
                                             const std::optional<WorkflowContract>& contract, bool sharedMemory) {
    std::vector<std::string> sections;
    if (auto role = unicode::trimmed(agent.systemPrompt); !role.empty()) sections.push_back(role);
    if (contract)
        if (auto rendered = contract->render(); !rendered.empty()) sections.push_back(rendered);
    std::string task = unicode::trimmed(boardTask);
    if (!task.empty()) sections.push_back("## Task\n" + task);
    if (sharedMemory) sections.push_back(sharedMemorySection(project));
    std::string own = agent.task ? unicode::trimmed(*agent.task) : "";
    if (!own.empty()) sections.push_back("## Your task\n" + own);
    auto rendered = WorkflowContextBrief::render(contexts, project, 4000, readContextFile, sharedMemory);
    if (!unicode::trimmed(rendered).empty()) sections.push_back(rendered);
    bool allThen = true;
    if (!upstream.empty()) {
        std::vector<std::string> entries;
        for (const auto& u : upstream) {
            std::string output = capped(u.output, outputCap);
            // A plain "then" link passes the output on as it is; another kind has it worded by
            // preamble(), which is also given the contract. Each output is capped by itself, so
            // the section grows with the number of links.
            std::string body = u.kind == WorkflowLinkKind::then ? output : WorkflowBrief::preamble(u.kind, output, contract);
            if (u.kind != WorkflowLinkKind::then) allThen = false;
            entries.push_back("### From " + u.persona + "\n" + body);
        }
        sections.push_back("## Upstream results\n" + joined(entries, "\n\n"));
    }
    // Chooses wording that fits: without a board task or a task of its own, a starting agent is
    // pointed to the context sources, as there is no task above to name.
    bool hasTask = !task.empty() || !own.empty();
    if (upstream.empty())
        sections.push_back(std::string("## Your turn\nYou are a starting agent in a linked workflow. ") +
                           (hasTask ? "Carry out the task above" : "Work from the context sources above") +
                           " and produce output your downstream agents can build on.");
    else if (allThen)
        sections.push_back(std::string("## Your turn\nBuild on the upstream results above per your role") +
                           (hasTask ? " and the task above" : "") + ".");
    // If one upstream link is of another kind than "then", no "Your turn" section has been added
    // and the brief ends with the upstream results.
    return joined(sections, "\n\n");
}

// The counterpart of composeLinkBrief() for stage boards. It names the stage and its kind, adds
// the stage's instructions, and takes one previous result instead of a list of upstream outputs.
// extra, when given and not blank, comes last. Blank parts are left out here too.
std::string WorkflowRunner::composeBrief(const WorkflowAgentConfig& agent, const WorkflowStage& stage,
                                         const std::vector<WorkflowContextSource>& contexts, const std::string& project,
                                         const std::string& previousResult, const std::optional<std::string>& extra,
                                         const std::optional<WorkflowContract>& contract, bool sharedMemory) {
    std::vector<std::string> sections;
    if (auto role = unicode::trimmed(agent.systemPrompt); !role.empty()) sections.push_back(role);
    if (contract)
        if (auto rendered = contract->render(); !rendered.empty()) sections.push_back(rendered);
    sections.push_back("## Stage: " + stage.label + " (" + std::string(workflowStageKindNames().name(stage.kind)) + ")");
    if (auto instructions = unicode::trimmed(stage.instructions); !instructions.empty()) sections.push_back(instructions);
    if (agent.task)
        if (auto own = unicode::trimmed(*agent.task); !own.empty()) sections.push_back("## Your task\n" + own);
    auto rendered = WorkflowContextBrief::render(contexts, project, 4000, readContextFile, sharedMemory);
    if (!unicode::trimmed(rendered).empty()) sections.push_back(rendered);
    if (sharedMemory) sections.push_back(sharedMemorySection(project));
    if (auto previous = unicode::trimmed(previousResult); !previous.empty())
        sections.push_back("## Previous stage result\n" + capped(previous, outputCap));
    if (extra)
        if (auto e = unicode::trimmed(*extra); !e.empty()) sections.push_back(e);
    return joined(sections, "\n\n");
}

// Writes the files of the board's action nodes from the outputs, keyed by node id. Nodes are taken
// in board order and the first failure ends the work, so files written before it stay. An empty
// result means success.
std::optional<WorkflowRunner::ActionFailure> WorkflowRunner::writeActions(const WorkflowBoard& board,
                                                                          const std::string& project,
                                                                          const std::map<std::string, std::string>& outputs) {
    namespace fs = std::filesystem;
    for (const auto& node : board.nodes) {
        if (node.kind != WorkflowNodeKind::action || !node.action) continue;
        const auto& action = *node.action;
        // Refused lexically, and again once the links of existing folders are resolved.
        if (WorkflowActionConfig::escapesProject(action.path) ||
            WorkflowActionConfig::escapesProject(action.path, fs::path(project)))
            return ActionFailure{node.id, "action: refusing to write outside the project: " + action.path};
        std::vector<WorkflowActionConfig::Upstream> entries;
        for (const auto& id : WorkflowPlanner::upstreamIDs(node.id, board)) {
            auto out = outputs.find(id);
            // An upstream node without an output is passed over. The file is still written when
            // none has one, from an empty list.
            if (out == outputs.end()) continue;
            const WorkflowNode* up = board.node(id);
            // An entry is headed by the agent's persona, or by the node id when the node is no
            // agent.
            entries.push_back({up && up->agent ? up->agent->persona : id, out->second});
        }
        fs::path target = fs::path(project) / action.path;
        std::error_code ec;
        // Folders that exist already are not an error, so ec is set just when one could not be
        // made.
        fs::create_directories(target.parent_path(), ec);
        if (ec) return ActionFailure{node.id, "action: could not write " + action.path + ": " + ec.message()};
        // A link planted at the target itself would carry the write elsewhere.
        if (fs::is_symlink(fs::symlink_status(target, ec)))
            return ActionFailure{node.id, "action: refusing to write outside the project: " + action.path};
        auto written = files::writeAtomically(target, action.render(entries));
        if (!written) return ActionFailure{node.id, "action: could not write " + action.path + ": " + written.error().message};
    }
    return std::nullopt;
}

// Finds the first valid loop that still has rounds left and whose stop condition watches this
// node. With maxRounds 3, a loop that has used 2 is returned and one that has used 3 is not. Loops
// that just count rounds watch no node and are skipped.
std::optional<WorkflowLoop> WorkflowRunner::loopAwaiting(const std::string& nodeID, const WorkflowRun& run,
                                                         const WorkflowBoard& board) {
    for (const auto& loop : board.loops) {
        if (loop.invalidReason(board.links)) continue;
        int64_t used = 0;
        if (run.loopRounds)
            if (auto it = run.loopRounds->find(loop.id); it != run.loopRounds->end()) used = it->second;
        if (used >= loop.maxRounds) continue;
        if (loop.until.kind == WorkflowLoop::Stop::Case::rounds) continue;
        if (loop.until.nodeID != nodeID) continue;
        return loop;
    }
    return std::nullopt;
}

// Decides what the loops ask for next; the first one in board order that is not done wins. Take
// maxRounds 2 and a wanted score of 80: at score 70 with 0 or 1 rounds used the answer is another
// round, with 2 used it is exhausted, and at 80 the loop is met and the next is looked at. An
// empty result means that no loop holds the run back.
std::optional<WorkflowRunner::LoopDecision> WorkflowRunner::loopDecision(const WorkflowRun& run, const WorkflowBoard& board,
                                                                         const std::set<std::string>& settled) {
    using Case = WorkflowLoop::Stop::Case;
    for (const auto& loop : board.loops) {
        if (loop.invalidReason(board.links) || settled.count(loop.id)) continue;
        int64_t used = 0;
        if (run.loopRounds)
            if (auto it = run.loopRounds->find(loop.id); it != run.loopRounds->end()) used = it->second;
        bool met = false;
        auto last = run.nodeRun(loop.until.nodeID);
        // A watched node without a record leaves the condition unmet. For gates it must have
        // succeeded with no gate failure noted; for a score, reaching the wanted value is enough.
        if (loop.until.kind == Case::gatePasses)
            met = last && last->state == WorkflowRunState::succeeded && !last->gateFailure;
        else if (loop.until.kind == Case::score)
            met = last && last->score && *last->score >= loop.until.atLeast;
        if (met) continue;
        if (used >= loop.maxRounds) {
            // A loop of N rounds has no condition to miss: its rounds done, it is done.
            if (loop.until.kind == Case::rounds) continue;
            return LoopDecision{LoopDecision::Kind::exhausted, loop, {}};
        }
        auto span = WorkflowPlanner::loopSpan(loop, board);
        // A loop that spans no nodes has nothing to run again, so it is passed over instead of
        // asking for empty rounds.
        if (span.empty()) continue;
        return LoopDecision{LoopDecision::Kind::anotherRound, loop, span};
    }
    return std::nullopt;
}

// Blocks while gate commands run, each given gateCommandTimeout. It fails at once, before a
// command is started, if a gate compares changes and there is no base commit. Without such a gate
// a missing base does no harm and is passed on as an empty string.
WorkflowRunner::GateOutcome WorkflowRunner::gateOutcome(const std::vector<WorkflowGate>& gates, const std::string& worktree,
                                                        const std::string& agentOutput,
                                                        const std::optional<std::string>& baseRef) {
    bool hasDiff = std::any_of(gates.begin(), gates.end(),
                               [](const WorkflowGate& g) { return g.kind == WorkflowGate::Kind::diffTouchesOnly; });
    if (hasDiff && (!baseRef || baseRef->empty())) return {false, std::string(noBaseRefFailure), std::nullopt};
    auto outcome = WorkflowGateRunner::check(gates, worktree, agentOutput, baseRef.value_or(""), gateCommandTimeout);
    return {outcome.passed, outcome.failure, outcome.score};
}

// MARK: - Run memory

std::string WorkflowRunner::runMemoryTitle(const WorkflowBoard& board) { return "Workflow run: " + board.name; }

// Writes the run as plain text, one line per stage record. A stage is shown by its label; a wave
// matches no stage of the board and keeps its id, as in "- wave-1: Cancelled". A record without a
// summary shows its state instead.
std::string WorkflowRunner::runMemoryBody(const WorkflowRun& run, const WorkflowBoard& board) {
    std::vector<std::string> lines;
    for (const auto& stageRun : run.stageRuns) {
        std::string name = stageRun.stageID;
        for (const auto& stage : board.stages)
            if (stage.id == stageRun.stageID) {
                name = stage.label;
                break;
            }
        std::string result =
            stageRun.summary.empty() ? std::string(workflowRunStateNames().name(stageRun.state)) : stageRun.summary;
        lines.push_back("- " + name + ": " + result);
    }
    return "Board: " + board.name + " (" + board.id + ")\nRun: " + run.id + "\nTrigger: " + run.trigger +
           "\nState: " + std::string(workflowRunStateNames().name(run.state)) + "\nStages:\n" + joined(lines, "\n");
}

// The lenient reader: each "data:" line is taken as a document of its own, and the first that
// yields an id wins. A stream that sends a progress message before the result therefore works, as
// the message has no result and is passed over. A document spread over several lines is not
// joined, unlike in parseChunkMemoryID().
std::optional<std::string> WorkflowRunner::parseMemoryID(const std::string& reply) {
    std::vector<std::string> candidates;
    if (reply.find("data:") != std::string::npos) {
        size_t start = 0;
        while (start <= reply.size()) {
            size_t end = reply.find('\n', start);
            if (end == std::string::npos) end = reply.size();
            std::string line = reply.substr(start, end - start);
            start = end + 1;
            if (line.rfind("data:", 0) != 0) continue;
            std::string rest = line.substr(5);
            // Lines are split at "\n" alone, so the "\r" of a "\r\n" ending is trimmed here.
            size_t b = rest.find_first_not_of(" \t\r");
            size_t e = rest.find_last_not_of(" \t\r");
            candidates.push_back(b == std::string::npos ? std::string() : rest.substr(b, e - b + 1));
        }
    } else {
        candidates.push_back(reply);
    }
    for (const auto& candidate : candidates) {
        auto parsed = parseJSON(candidate);
        if (!parsed || !parsed->is_object()) continue;
        auto result = parsed->find("result");
        if (result == parsed->end() || !result->is_object()) continue;
        if (auto content = result->find("content"); content != result->end() && content->is_array() && !content->empty()) {
            const auto& first = content->front();
            if (first.is_object())
                if (auto text = first.find("text"); text != first.end() && text->is_string()) {
                    auto inner = parseJSON(text->get<std::string>());
                    if (inner && inner->is_object())
                        if (auto id = inner->find("id"); id != inner->end() && id->is_string()) return id->get<std::string>();
                }
        }
        // Used when the content gave no id: one placed directly in the result is accepted as well.
        // A number is not, in either place.
        if (auto id = result->find("id"); id != result->end() && id->is_string()) return id->get<std::string>();
    }
    return std::nullopt;
}

}  // namespace kestrune
