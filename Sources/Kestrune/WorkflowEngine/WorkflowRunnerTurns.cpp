// One agent turn in a pane, from its brief to its reply, and what a finished run leaves in memory.
#include <QPointer>

#include "Memory/MemoryServerConfig.h"
#include "Support/Log.h"
#include "Support/Unicode.h"
#include "WorkflowEngine/WorkflowAsync.h"
#include "WorkflowEngine/WorkflowMemoryExchange.h"
#include "WorkflowEngine/WorkflowPaneDriver.h"
#include "WorkflowEngine/WorkflowRunner.h"

namespace kestrune {

// MARK: - Agent turns

QCoro::Task<WorkflowRunner::TurnResult> WorkflowRunner::agentTurn(std::string nodeID, WorkflowAgentConfig agent,
                                                                  Brief brief, std::string runID, std::string project) {
    QPointer<WorkflowRunner> self(this);
    if (isCancelled(runID)) co_return TurnResult(unexpected(Error::cancelled()));
    // A turn its agent began before the application restarted: its record runs on, and the
    // run waits for the turn's end instead of asking again.
    std::optional<std::string> adopted;
    if (auto it = adoptedTurns_.find(runID); it != adoptedTurns_.end())
        if (auto turn = it->second.find(nodeID); turn != it->second.end()) {
            adopted = turn->second;
            it->second.erase(turn);
        }
    if (!adopted) stampNodeRun(runID, project, [&](WorkflowRun& r) { r.beginNodeRun(nodeID, dates::now()); });
    auto paneOf = [this, runID, nodeID]() -> std::optional<std::string> {
        auto it = panesByRun_.find(runID);
        if (it == panesByRun_.end()) return std::nullopt;
        auto p = it->second.find(nodeID);
        if (p == it->second.end()) return std::nullopt;
        return p->second;
    };
    auto fail = [&](const std::string& description) {
        auto pane = paneOf();
        stampNodeRun(runID, project, [&](WorkflowRun& r) { r.endNodeRun(nodeID, true, std::nullopt, pane, dates::now()); });
        return TurnResult(unexpected(description));
    };
    // A turn the idle budget ran out on.
    auto stillWorking = [&](const std::string& what) {
        return what + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(turnLimits.idleBudget).count()) +
               " s \u2014 look at its pane, then retry or skip";
    };
    auto succeed = [&](const std::string& reply) {
        auto pane = paneOf();
        stampNodeRun(runID, project,
                     [&](WorkflowRun& r) { r.endNodeRun(nodeID, false, capped(reply, outputCap), pane, dates::now()); });
        return TurnResult(reply);
    };

    if (fakeAgentTurn) {
        // Let the loop turn once, as a real turn would, before the answer comes.
        co_await workflowasync::sleep(std::chrono::milliseconds(0));
        if (!self) co_return TurnResult(unexpected(Error::cancelled()));
        TurnResult reply = fakeAgentTurn(nodeID, agent, brief(sharedMemoryAvailable()));
        if (!reply) co_return fail(reply.error());
        co_return succeed(*reply);
    }
    if (!panes_ || !panes_->isBound()) co_return fail(WorkflowPaneError::unbound().message);

    std::optional<std::string> pane = adopted ? adopted : paneOf();
    // A node's first turn in this run: the pane an earlier run gave the node is its pane again.
    // A live one takes the brief as its next turn; one whose agent has ended makes room for a
    // fresh agent in the same tab.
    std::optional<std::string> board = boardOf(runID);
    if (!pane && board)
        if (auto known = panesByBoard_[*board].find(nodeID); known != panesByBoard_[*board].end()) {
            std::string previous = known->second;
            auto taking = takeBackPane(previous, runID);
            const bool live = co_await taking;
            if (!self || isCancelled(runID)) co_return TurnResult(unexpected(Error::cancelled()));
            if (live) {
                pane = previous;
                holdPane(runID, nodeID, previous);
            } else {
                if (auto tab = panes_->tabOf(previous)) tabsByBoard_[*board] = *tab;
                panes_->closePane(previous);
                // Looked up again: the map may have changed while the pane was waited for.
                if (auto still = panesByBoard_[*board].find(nodeID); still != panesByBoard_[*board].end() && still->second == previous)
                    panesByBoard_[*board].erase(still);
            }
        }
    auto stampPane = [&](const std::string& paneID) {
        stampNodeRun(runID, project, [&](WorkflowRun& r) {
            for (auto it = r.nodeRuns.rbegin(); it != r.nodeRuns.rend(); ++it)
                if (it->nodeID == nodeID) {
                    it->paneID = paneID;
                    break;
                }
        });
    };
    if (adopted) {
        // Nothing to type or launch: the agent is at the turn already.
    } else if (pane) {
        stampPane(*pane);
        // An agent taken back while still at an earlier turn (or at its question) would take the
        // brief as input to that turn, and that turn's end would read as this one's: it is
        // waited for first, as a turn is.
        if (auto now = panes_->paneStatus(*pane); now && (*now == "running" || *now == "blocked")) {
            log::info("WorkflowRunner", "pane " + *pane + " is at an earlier turn; the brief of " + nodeID + " waits for its end");
            auto quiet = waitUntilIdle(*pane, runID);
            auto earlier = co_await quiet;
            if (!self) co_return TurnResult(unexpected(Error::cancelled()));
            if (!earlier) co_return fail(earlier.error());
            if (*earlier == "running")
                co_return fail(stillWorking("agent still working on an earlier turn after "));
        }
        // The agent has the tools its launch gave it, and they work while the server answers.
        auto given = memoryByPane_.find(*pane);
        bool memory = (given == memoryByPane_.end() || given->second) && sharedMemoryAvailable();
        const std::optional<uint64_t> heard = panes_->turnReports(*pane);
        auto sent = panes_->sendText(*pane, brief(memory), true);
        if (!sent) co_return fail(sent.error().message);
        auto wait = waitUntilRunning(*pane, true, heard, runID);
        auto started = co_await wait;
        if (!self) co_return TurnResult(unexpected(Error::cancelled()));
        if (!started) co_return fail(started.error());
    } else {
        WorkflowPaneDriver::LaunchRequest request;
        request.profileID = agent.profileID;
        // One decision for the brief and the launch: the agent is told of the tools it is given.
        request.sharedMemory = sharedMemoryAvailable();
        request.task = brief(request.sharedMemory);
        // The model is the model; an effort level goes only where the agent takes one.
        if (agent.model)
            if (auto m = unicode::trimmed(*agent.model); !m.empty()) request.model = m;
        if (agent.effort)
            if (auto e = unicode::trimmed(*agent.effort); !e.empty()) request.effort = e;
        request.autonomy = true;
        request.spaceID = panes_->workspaceID(project);
        if (auto persona = unicode::trimmed(agent.persona); !persona.empty()) request.name = persona;
        if (auto tab = tabsByRun_.find(runID); tab != tabsByRun_.end()) request.tabID = tab->second;
        else if (board)
            if (auto kept = tabsByBoard_.find(*board); kept != tabsByBoard_.end()) request.tabID = kept->second;
        auto launched = panes_->launch(request);
        if (!launched) co_return fail(launched.error().message);
        holdPane(runID, nodeID, launched->paneID);
        memoryByPane_[launched->paneID] = request.sharedMemory;
        tabsByRun_[runID] = launched->tabID;
        if (board) {
            panesByBoard_[*board][nodeID] = launched->paneID;
            tabsByBoard_[*board] = launched->tabID;
        }
        pane = launched->paneID;
        stampPane(*pane);
        // A new pane's program has told nothing yet.
        std::optional<uint64_t> heard = panes_->turnReports(*pane);
        if (heard) heard = 0;
        auto wait = waitUntilRunning(*pane, false, heard, runID);
        auto started = co_await wait;
        if (!self) co_return TurnResult(unexpected(Error::cancelled()));
        if (!started) co_return fail(started.error());
    }
    auto idle = waitUntilIdle(*pane, runID);
    auto finalStatus = co_await idle;
    if (!self) co_return TurnResult(unexpected(Error::cancelled()));
    if (!finalStatus) co_return fail(finalStatus.error());
    // A program that ended gave no turn, whatever its screen holds: its own words say why.
    if (auto ended = panes_->programEnded(*pane)) {
        std::string words = lastWords(*pane);
        co_return fail(*ended + (words.empty() ? std::string() : ": " + words));
    }
    // A turn that did not end is no success: the run pauses with the reason.
    if (*finalStatus == "running")
        co_return fail(stillWorking("agent still working after "));
    if (*finalStatus == "blocked") co_return fail("agent stopped at an approval question \u2014 answer it in its pane, then retry");
    // A turn that ended without finishing (an error the agent reported) hands nothing on.
    if (*finalStatus != "done" && *finalStatus != "idle") {
        // The program's own error says why; its screen's last lines are its footer, as often as not.
        std::string words = panes_->failureReason(*pane).value_or(lastWords(*pane));
        co_return fail("the agent's turn failed" + (words.empty() ? std::string() : ": " + words));
    }
    auto reply = readLastReply(*pane);
    if (!reply) co_return fail(std::string(noReplyText) + " \u2014 the agent's reply could not be read");
    co_return succeed(*reply);
}

QCoro::Task<Result<void, std::string>> WorkflowRunner::waitUntilRunning(std::string paneID, bool staleDone,
                                                                        std::optional<uint64_t> heardBefore,
                                                                        std::string runID) {
    using Out = Result<void, std::string>;
    QPointer<WorkflowRunner> self(this);
    auto deadline = std::chrono::steady_clock::now() + turnLimits.startGrace;
    for (;;) {
        if (!self || !panes_ || isCancelled(runID)) co_return Out(unexpected(Error::cancelled()));
        auto status = panes_->paneStatus(paneID);
        if (!status) co_return Out(unexpected(status.error().message));
        // A question at the start (a first-run warning, an approval) is the turn's to wait on,
        // and an ended program's end is the turn's to report.
        if (*status == "blocked" || panes_->programEnded(paneID)) co_return Out();
        if (heardBefore) {
            // The window reads a pane at work as soon as the brief is typed; only the program's
            // own word says it took it: the turn's start, a question or, for a turn quicker than
            // its report, its end.
            if (auto heard = panes_->turnReports(paneID); heard && *heard > *heardBefore) co_return Out();
        } else {
            if (*status == "running") co_return Out();
            // A turn that ended at once, finished or failed, started too.
            if ((*status == "done" || *status == "failed") && !staleDone) co_return Out();
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
        co_await workflowasync::sleep(turnLimits.startPoll);
    }
    // The brief went nowhere (swallowed by a screen, typed before the program could read it):
    // whatever the pane holds is an earlier turn's, never this one's reply.
    co_return Out(unexpected("the agent did not start its turn within " +
                             std::to_string(std::chrono::duration_cast<std::chrono::seconds>(turnLimits.startGrace).count()) +
                             " s \u2014 look at its pane, then retry"));
}

QCoro::Task<Result<std::string, std::string>> WorkflowRunner::waitUntilIdle(std::string paneID, std::string runID) {
    using Out = Result<std::string, std::string>;
    QPointer<WorkflowRunner> self(this);
    auto deadline = std::chrono::steady_clock::now() + turnLimits.idleBudget;
    std::string last = "running";
    for (;;) {
        if (!self || !panes_ || isCancelled(runID)) co_return Out(unexpected(Error::cancelled()));
        auto status = panes_->paneStatus(paneID);
        if (!status) co_return Out(unexpected(status.error().message));
        last = *status;
        if (last != "running") {
            co_await workflowasync::sleep(turnLimits.settle);
            if (!self || !panes_ || isCancelled(runID)) co_return Out(unexpected(Error::cancelled()));
            // A pane back at work within the settle pause had not finished its turn.
            auto settled = panes_->paneStatus(paneID);
            if (!settled) co_return Out(unexpected(settled.error().message));
            // A question (an approval, a program's first-run warning) waits for the user's
            // answer, which the turn then goes on from: the time it stands is not the turn's.
            if (*settled == "blocked") {
                deadline = std::chrono::steady_clock::now() + turnLimits.idleBudget;
                co_await workflowasync::sleep(turnLimits.idlePoll);
                continue;
            }
            if (*settled != "running") co_return Out(*settled);
            last = *settled;
        }
        if (std::chrono::steady_clock::now() >= deadline) co_return Out(last);
        co_await workflowasync::sleep(turnLimits.idlePoll);
    }
}

// MARK: - Run memory

QCoro::Task<> WorkflowRunner::recordRunMemory(WorkflowRun& run, const WorkflowBoard& board, const std::string& project) {
    if (fakeAgentTurn) co_return;
    QPointer<WorkflowRunner> self(this);
    auto config = MemoryServerConfig::load(memoryConfigURL.value_or(MemoryServerConfig::defaultURL()));
    if (!config || !config->isReachable(dates::now())) co_return;
    auto store = WorkflowMemoryExchange::storeRun(*config, project, runMemoryTitle(board), runMemoryBody(run, board));
    std::optional<std::string> id = co_await store;
    if (!self || !id) co_return;
    run.memoryIDs.push_back(*id);
    persist(run, project);
}

}  // namespace kestrune
