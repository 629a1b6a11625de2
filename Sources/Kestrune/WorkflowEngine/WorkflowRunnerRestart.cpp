// A run the application's quit cut off, at the next start: its agents still at work are taken
// back, turns whose agent never started are run again, and the rest pause at their node.
#include <QPointer>
#include <algorithm>

#include "Workflow/WorkflowPlanner.h"
#include "Workflow/WorkflowStore.h"
#include "WorkflowEngine/WorkflowAsync.h"
#include "WorkflowEngine/WorkflowPaneDriver.h"
#include "WorkflowEngine/WorkflowRunner.h"

namespace kestrune {

std::optional<WorkflowRun> WorkflowRunner::interrupted(const WorkflowRun& run, Date now) {
    if (run.state != WorkflowRunState::running && run.state != WorkflowRunState::pending) return std::nullopt;
    WorkflowRun out = run;
    std::optional<std::string> node;
    for (auto& record : out.nodeRuns)
        if (record.state == WorkflowRunState::running) {
            record.state = WorkflowRunState::failed;
            record.endedAt = now;
            node = record.nodeID;
        }
    for (auto& stage : out.stageRuns) {
        if (stage.state != WorkflowRunState::running) continue;
        stage.state = WorkflowRunState::failed;
        stage.endedAt = now;
        stage.summary = "Error: interrupted \u2014 the application quit while this ran";
        if (!node && !stage.nodeIDs.empty()) node = stage.nodeIDs.front();
    }
    if (!node)
        for (const auto& stage : out.stageRuns)
            if (stage.state != WorkflowRunState::succeeded && !stage.nodeIDs.empty()) {
                node = stage.nodeIDs.front();
                break;
            }
    out.pause(node.value_or(""), WorkflowRun::PauseReason::nodeFailed, now);
    return out;
}

void WorkflowRunner::markInterruptedRuns(const std::vector<std::string>& projects) {
    auto store = WorkflowServices::shared().store;
    if (!store) return;
    std::set<std::string> seen;
    for (const auto& project : projects) {
        if (!seen.insert(project).second) continue;
        for (const auto& board : store->boards(project))
            for (const auto& run : store->runs(board.id, project)) {
                // A run this runner is driving is not interrupted.
                if (auto it = activeByBoard_.find(run.boardID); it != activeByBoard_.end() && it->second.id == run.id)
                    continue;
                if (run.state != WorkflowRunState::running && run.state != WorkflowRunState::pending) continue;
                // Before a retry can drop the node records that name them.
                adoptBoardPanes(board.id, project);
                std::map<std::string, std::string> unstarted;
                if (auto turns = adoptableTurns(run, board, unstarted)) {
                    // A turn whose agent never started never began: its record goes, its empty
                    // pane closes, and the run launches it again.
                    WorkflowRun going = run;
                    if (!unstarted.empty()) {
                        std::erase_if(going.nodeRuns, [&](const WorkflowNodeRun& r) {
                            return r.state == WorkflowRunState::running && unstarted.count(r.nodeID);
                        });
                        for (const auto& [node, pane] : unstarted) {
                            if (auto tab = panes_->tabOf(pane)) tabsByBoard_[board.id] = *tab;
                            panes_->closePane(pane);
                        }
                        store->updateRun(going, project);
                    }
                    adoptTask(going, board, project, std::move(*turns));
                    continue;
                }
                if (auto paused = interrupted(run, dates::now())) {
                    store->updateRun(*paused, project);
                    WorkflowNotificationCenter::shared().post(workflowRunChanged, paused->id);
                }
            }
    }
}

std::optional<std::map<std::string, std::string>> WorkflowRunner::adoptableTurns(const WorkflowRun& run,
                                                                                 const WorkflowBoard& board,
                                                                                 std::map<std::string, std::string>& unstarted) {
    // A stage board runs its stages again from the first: its turns are not taken back.
    if (fakeAgentTurn || !panes_ || !panes_->isBound() || !WorkflowPlanner::orderedStages(board).empty())
        return std::nullopt;
    std::map<std::string, std::string> turns;
    for (const auto& record : run.nodeRuns) {
        if (record.state != WorkflowRunState::running) continue;
        if (record.paneID && panes_->launchCutOff(*record.paneID)) {
            unstarted[record.nodeID] = *record.paneID;
            continue;
        }
        if (!record.paneID || !panes_->adopt(*record.paneID)) return std::nullopt;
        turns[record.nodeID] = *record.paneID;
    }
    if (turns.empty() && unstarted.empty()) return std::nullopt;
    return turns;
}

QCoro::Task<> WorkflowRunner::adoptTask(WorkflowRun run, WorkflowBoard board, std::string project,
                                        std::map<std::string, std::string> turns) {
    QPointer<WorkflowRunner> self(this);
    // Registered at once, so the board is held and a second look at the store passes it by.
    registerRun(run, project);
    for (const auto& [node, pane] : turns) {
        holdPane(run.id, node, pane);
        panesByBoard_[board.id][node] = pane;
        if (auto tab = panes_->tabOf(pane)) {
            tabsByRun_[run.id] = *tab;
            tabsByBoard_[board.id] = *tab;
        }
    }
    adoptedTurns_[run.id] = std::move(turns);
    WorkflowNotificationCenter::shared().post(workflowRunChanged, run.id);
    co_await workflowasync::sleep(std::chrono::milliseconds(0));
    if (!self) co_return;
    auto pass = execute(run, scoped(board, run), project);
    co_await pass;
}

QCoro::Task<bool> WorkflowRunner::takeBackPane(std::string paneID, std::string runID) {
    QPointer<WorkflowRunner> self(this);
    // Not shown since the start, its process still in the daemon: attached now, as a view would.
    if (!panes_->isAlive(paneID) && !panes_->adopt(paneID)) co_return false;
    // Typed before its replay is in, the brief would be lost: it waits for the program's screen.
    auto deadline = std::chrono::steady_clock::now() + turnLimits.startGrace;
    while (self && panes_ && !isCancelled(runID) && panes_->takingBack(paneID) &&
           std::chrono::steady_clock::now() < deadline)
        co_await workflowasync::sleep(turnLimits.startPoll);
    co_return self && panes_ && !panes_->takingBack(paneID) && panes_->isAlive(paneID);
}

}  // namespace kestrune
