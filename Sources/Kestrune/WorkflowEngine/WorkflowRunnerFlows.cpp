// The runner's flows: a linked board wave by wave (loop rounds iterate in one coroutine) and a
// stage board stage by stage.
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "Agents/AgentReplyReader.h"
#include "Agents/Pricing.h"
#include "Agents/SessionDiscovery.h"
#include "Memory/MemoryServerConfig.h"
#include "Panes/SessionRegistry.h"
#include "Panes/UsageTracker.h"
#include "Support/AtomicFile.h"
#include "Support/Joined.h"
#include "Support/UUID.h"
#include "Support/Unicode.h"
#include "Workflow/WorkflowPlanner.h"
#include "WorkflowEngine/WorkflowAsync.h"
#include "WorkflowEngine/WorkflowMemoryExchange.h"
#include "WorkflowEngine/WorkflowPaneDriver.h"
#include "WorkflowEngine/WorkflowRunner.h"

namespace kestrune {

namespace {

// Falls back to the whole text when the reader yields no digest, so a stage summary is not left
// blank just because nothing could be condensed.
std::string digestOr(const std::string& text) {
    if (auto digest = AgentReplyReader::digestText(text, 200)) return *digest;
    return text;
}

using text::joined;

// The record gets a new id, while its state and times keep the defaults of the type. On linked
// boards the stage id is a label such as "wave-2"; on stage boards it is the stage's own id, which
// executeStages compares to tell whether old records still fit the board.
WorkflowStageRun freshStageRecord(std::string stageID, std::vector<std::string> nodeIDs) {
    WorkflowStageRun record;
    record.id = uuid::make();
    record.stageID = std::move(stageID);
    record.nodeIDs = std::move(nodeIDs);
    return record;
}

}  // namespace

// MARK: - Execution

QCoro::Task<> WorkflowRunner::execute(WorkflowRun run, WorkflowBoard board, std::string project) {
    // A single ordered stage is enough to send the board down the stage path, and that path does
    // not read the board's links.
    if (WorkflowPlanner::orderedStages(board).empty()) {
        auto flow = executeLinkFlow(std::move(run), std::move(board), std::move(project), {});
        co_await flow;
    } else {
        auto flow = executeStages(std::move(run), std::move(board), std::move(project));
        co_await flow;
    }
}

QCoro::Task<> WorkflowRunner::executeLinkFlow(WorkflowRun run, WorkflowBoard board, std::string project,
                                              std::map<std::string, std::string> seed) {
    // The runner can be destroyed while a coroutine is suspended. Parameters and locals live in
    // the coroutine frame and stay usable, but members do not, so `self` has to be checked after a
    // co_await before any member is touched.
    QPointer<WorkflowRunner> self(this);
    // Each further loop round is another iteration here, never a nested call; `maxRounds`
    // bounds the count.
    for (;;) {
        // linkPass takes all four arguments by reference. That holds because they belong to this
        // frame, which stays suspended until the pass has ended.
        auto pass = linkPass(run, board, project, seed);
        PassEnd end = co_await pass;
        if (!self || !end.anotherRound) co_return;
        // Replaced only once the pass is over, since the pass was reading the old map through a
        // reference.
        seed = std::move(end.seed);
    }
}

// Runs one round of a linked board. Unless the runner is gone, an exit with an empty PassEnd has
// already called finish, while an exit that asks for another round leaves the run active and
// unfinished. A new exit path must keep to one of these two forms.
QCoro::Task<WorkflowRunner::PassEnd> WorkflowRunner::linkPass(WorkflowRun& run, const WorkflowBoard& board,
                                                              const std::string& project,
                                                              const std::map<std::string, std::string>& seedOutputs) {
    QPointer<WorkflowRunner> self(this);
    using State = WorkflowRunState;
    // The node records are synced before the run is marked, so the cancelled copy starts from the
    // latest ones, and again afterwards, because markCancelled's result replaces the whole run.
    // That assignment also invalidates references into `run.stageRuns`.
    auto endCancelled = [&] {
        syncNodeRuns(run);
        run = markCancelled(run, project);
        syncNodeRuns(run);
        finish(run, board.id);
    };
    auto pauseAt = [&](const std::string& node, WorkflowRun::PauseReason reason) { run.pause(node, reason, dates::now()); };

    // Preparation.
    std::set<std::string> completed;
    // Nodes with a succeeded record are left out of the waves, which is how a resumed run avoids
    // repeating work. A loop round archives the records of its span before the next pass, so those
    // nodes come up again here.
    for (const auto& n : run.nodeRuns)
        if (n.state == State::succeeded) completed.insert(n.nodeID);
    auto waves = WorkflowPlanner::linkWaves(board, completed);
    // Seeds from the previous round go in first, and a succeeded record of this run then
    // overwrites the seed with the same id. A seed that is not overwritten stands until its node
    // finishes in this pass.
    std::map<std::string, std::string> outputs = seedOutputs;
    for (const auto& n : run.nodeRuns)
        if (n.state == State::succeeded && n.output) outputs[n.nodeID] = *n.output;
    // A partly completed run keeps its succeeded records and gets new ones for the remaining
    // waves, with the numbering carried on. With two records kept and three waves left, the new
    // ones are wave-3 to wave-5. Failed, pending and running records are dropped.
    if (!completed.empty()) {
        std::vector<WorkflowStageRun> kept;
        for (const auto& s : run.stageRuns)
            if (s.state == State::succeeded) kept.push_back(s);
        for (size_t i = 0; i < waves.size(); ++i) {
            std::vector<std::string> ids;
            for (const auto& n : waves[i]) ids.push_back(n.id);
            kept.push_back(freshStageRecord("wave-" + std::to_string(kept.size() + 1), ids));
        }
        run.stageRuns = std::move(kept);
    } else if (run.stageRuns.size() < waves.size()) {
        // The board's waves changed since the records were made (an edited board): every wave
        // gets a record of its own; with nothing completed there is nothing to keep.
        run.stageRuns.clear();
        for (size_t i = 0; i < waves.size(); ++i) {
            std::vector<std::string> ids;
            for (const auto& n : waves[i]) ids.push_back(n.id);
            run.stageRuns.push_back(freshStageRecord("wave-" + std::to_string(i + 1), ids));
        }
    }
    // Lines the waves up with the last records: five records and three waves give 2, so wave 0
    // uses record 2. Both branches above leave at least as many records as waves; otherwise this
    // unsigned subtraction would wrap round to a huge index.
    const size_t offset = run.stageRuns.size() - waves.size();

    // For runs that cannot start at all. The run ends as failed instead of being paused, and
    // records still pending or running take the reason, while succeeded ones keep their own
    // summary. State and times are set before persist, so the stored run already shows the
    // failure.
    auto failRun = [&](const std::string& description) {
        Date now = dates::now();
        run.state = State::failed;
        run.endedAt = now;
        for (auto& s : run.stageRuns)
            if (s.state == State::pending || s.state == State::running) {
                s.state = State::failed;
                s.summary = "Error: " + description;
                s.endedAt = now;
            }
        syncNodeRuns(run);
        persist(run, project);
        finish(run, board.id);
    };

    // Checked before any agent is started, so a board with such a root costs no turn. The message
    // uses the persona where the node has one and the id otherwise.
    if (auto taskless = WorkflowPlanner::tasklessRootIDs(board); !taskless.empty()) {
        std::vector<std::string> names;
        for (const auto& id : taskless) {
            const WorkflowNode* node = board.node(id);
            names.push_back(node && node->agent ? node->agent->persona : id);
        }
        failRun(Error::tasklessRoots(names));
        co_return PassEnd{};
    }
    // Agents without links are in no wave: a run that would do nothing at all fails instead of
    // reporting success.
    if (waves.empty() && completed.empty()) {
        // Disabled agents do not count. A board with no enabled agent at all therefore passes this
        // check and goes on to its actions with no wave run.
        bool hasAgents = std::any_of(board.nodes.begin(), board.nodes.end(), [](const WorkflowNode& n) {
            return n.kind == WorkflowNodeKind::agent && n.agent && n.agent->enabled;
        });
        if (hasAgents) {
            // With no wave there is no record to carry the reason; one is made for it.
            if (run.stageRuns.empty()) {
                std::vector<std::string> ids;
                for (const auto& n : board.nodes)
                    if (n.kind == WorkflowNodeKind::agent && n.agent && n.agent->enabled) ids.push_back(n.id);
                run.stageRuns.push_back(freshStageRecord("wave-1", ids));
            }
            failRun(Error::noLinkedAgents());
            co_return PassEnd{};
        }
    }

    // The agents of a wave run one after another, each awaited before the next starts, so a
    // failure or a cancel part way through leaves the rest of the wave unstarted.
    for (size_t i = 0; i < waves.size(); ++i) {
        const auto& wave = waves[i];
        const size_t stageIndex = offset + i;  // < stageRuns.size() by construction above
        std::vector<std::string> waveIDs;
        for (const auto& n : wave) waveIDs.push_back(n.id);
        // Tested before the ceiling, so a run that is both cancelled and over budget ends as
        // cancelled and not as paused.
        if (isCancelled(run.id)) {
            endCancelled();
            co_return PassEnd{};
        }
        // Spending is compared once per wave, before the wave starts, and not between its agents.
        // The pause names the wave's first node, and the wave's record has not been set to running
        // yet.
        if (overCeiling(board, run)) {
            pauseAt(wave.empty() ? std::string() : wave.front().id, WorkflowRun::PauseReason::budgetExceeded);
            syncNodeRuns(run);
            persist(run, project);
            finish(run, board.id);
            co_return PassEnd{};
        }
        {
            // The block keeps this reference short-lived. It must not be carried over the awaits
            // below, since endCancelled assigns a whole new run and would leave it dangling.
            auto& stage = run.stageRuns.at(stageIndex);
            stage.state = State::running;
            stage.startedAt = dates::now();
            // A record can be reused when nothing has completed yet, and it may still hold the
            // error text of the earlier attempt.
            stage.summary.clear();
        }
        syncNodeRuns(run);
        persist(run, project);
        // Collected during the wave and written to the run after the sync at its end, because the
        // sync takes over the node records of the active run.
        std::map<std::string, int64_t> scores;
        std::string lastOutput;

        for (const auto& node : wave) {
            if (!node.agent) continue;
            const WorkflowAgentConfig& agent = *node.agent;
            std::vector<Upstream> upstream;
            std::vector<WorkflowContextSource> contexts;
            // An upstream node can add a quoted output, a context source, both or neither. One
            // that has produced no output, such as a plain context node, is not quoted.
            for (const auto& id : WorkflowPlanner::upstreamIDs(node.id, board)) {
                const WorkflowNode* up = board.node(id);
                if (auto out = outputs.find(id); out != outputs.end()) {
                    // If several links join the same two nodes, the first in board order sets the
                    // kind; without a direct link it stays `then`.
                    WorkflowLinkKind kind = WorkflowLinkKind::then;
                    for (const auto& l : board.links)
                        if (l.fromID == id && l.toID == node.id) {
                            kind = l.kind;
                            break;
                        }
                    upstream.push_back({up && up->agent ? up->agent->persona : id, out->second, kind});
                }
                if (up && up->context) contexts.push_back(*up->context);
            }
            // The brief is a function, so agentTurn can have the text composed with or without
            // memory. Everything is captured by value, because the locals of this iteration may be
            // gone or changed by the time it is called.
            Brief brief = [agent, project, task = board.task, contexts, upstream,
                           contract = board.contract](bool memory) {
                return composeLinkBrief(agent, project, task, contexts, upstream, contract, memory);
            };
            auto turn = agentTurn(node.id, agent, std::move(brief), run.id, project);
            TurnResult reply = co_await turn;
            if (!self) co_return PassEnd{};
            if (!reply) {
                // A turn also fails when the run is cancelled under it. Without this test a cancel
                // would be recorded as a failed node and leave the run paused.
                if (isCancelled(run.id)) {
                    endCancelled();
                    co_return PassEnd{};
                }
                auto& stage = run.stageRuns.at(stageIndex);
                stage.state = State::failed;
                stage.summary = "Error: " + reply.error();
                stage.endedAt = dates::now();
                pauseAt(node.id, WorkflowRun::PauseReason::nodeFailed);
                syncNodeRuns(run);
                persist(run, project);
                finish(run, board.id);
                co_return PassEnd{};
            }
            const std::string& full = *reply;

            std::vector<WorkflowGate> gates = agent.gates.value_or(std::vector<WorkflowGate>{});
            // A probed score takes the place of the gates: they are not run and the node counts as
            // passed whatever the score is. If the probe is unset or returns nothing, the gates
            // decide.
            std::optional<int64_t> probed = gateProbe ? gateProbe(node.id) : std::nullopt;
            if (probed) {
                scores[node.id] = *probed;
            } else if (!gates.empty()) {
                // The gates get the full reply, not the capped copy that downstream agents are
                // shown.
                auto evaluation = gatesOffMain(gates, project, full, run.baseRef);
                GateOutcome outcome = co_await evaluation;
                if (!self) co_return PassEnd{};
                if (outcome.passed) {
                    if (outcome.score) scores[node.id] = *outcome.score;
                } else {
                    // A cancel asked for while the gate ran wins over its failure.
                    if (isCancelled(run.id)) {
                        endCancelled();
                        co_return PassEnd{};
                    }
                    // A failed gate on a node with a loop to fall back on starts another round
                    // instead of pausing. The rest of the wave is skipped, and the wave's record
                    // is not marked succeeded, so the next pass reuses or replaces it.
                    if (auto loop = loopAwaiting(node.id, run, board)) {
                        syncNodeRuns(run);
                        run.setScore(node.id, outcome.score);
                        auto span = WorkflowPlanner::loopSpan(*loop, board);
                        // The span's outputs have to be read before archiveRound, which puts the
                        // records they come from away. They become the next pass's starting
                        // outputs.
                        PassEnd next{true, {}};
                        for (const auto& id : span)
                            if (auto last = run.nodeRun(id); last && last->output) next.seed[id] = *last->output;
                        if (!run.loopRounds) run.loopRounds.emplace();
                        // A loop seen for the first time starts from 0 in the map, so its first
                        // repeat is counted and archived as round 1.
                        int64_t round = ++(*run.loopRounds)[loop->id];
                        run.archiveRound(span, round);
                        // The active record must not hand the archived records back on sync.
                        if (auto it = activeByBoard_.find(run.boardID); it != activeByBoard_.end() && it->second.id == run.id)
                            it->second.nodeRuns = run.nodeRuns;
                        // The next round goes on in the span's own panes.
                        persist(run, project);
                        // No finish here: the run is still active, and executeLinkFlow starts the
                        // next pass with these seeds.
                        co_return next;
                    }
                    auto& stage = run.stageRuns.at(stageIndex);
                    stage.state = State::failed;
                    stage.summary = outcome.failure ? "Gate failed: " + *outcome.failure : "Gate failed";
                    stage.endedAt = dates::now();
                    stage.paneIDs = panesOf(run.id, waveIDs);
                    syncNodeRuns(run);
                    std::optional<std::string> pane;
                    // Prefers the pane the run currently holds for this node and falls back to the
                    // one in the node's last record; without either, no pane is stored.
                    if (auto p = panesOf(run.id, {node.id}); !p.empty()) pane = p.front();
                    else if (auto last = run.nodeRun(node.id)) pane = last->paneID;
                    Date now = dates::now();
                    // These edits to the node's record come after the sync, and no further sync
                    // follows before persist. One in between would bring the active run's records
                    // back over the failure and the score.
                    run.endNodeRun(node.id, true, capped(full, outputCap), pane, now);
                    run.setGateFailure(node.id, outcome.failure);
                    run.setScore(node.id, outcome.score);
                    pauseAt(node.id, WorkflowRun::PauseReason::gateFailed);
                    persist(run, project);
                    finish(run, board.id);
                    co_return PassEnd{};
                }
            }
            // Later agents read the capped text, while the wave's summary is made from the full
            // reply of its last agent. For a wave of two agents, only the second one's reply shows
            // in the summary.
            outputs[node.id] = capped(full, outputCap);
            lastOutput = full;
        }

        {
            auto& stage = run.stageRuns.at(stageIndex);
            stage.state = State::succeeded;
            stage.summary = digestOr(lastOutput);
            stage.paneIDs = panesOf(run.id, waveIDs);
            stage.endedAt = dates::now();
        }
        syncNodeRuns(run);
        for (const auto& [id, score] : scores) run.setScore(id, score);
        persist(run, project);
    }

    // The last cancel test in this pass before the board's actions are written. A cancel that
    // arrives during the final wave is caught here and nothing is written.
    if (isCancelled(run.id)) {
        endCancelled();
        co_return PassEnd{};
    }
    // The worker gets its own copies, so it shares no data with this frame. The actions are
    // written in each pass that gets through its waves, also when the loop decision below then
    // asks for another round.
    QFuture<std::optional<ActionFailure>> writing =
        workflowasync::onWorker([board, project, outputs] { return writeActions(board, project, outputs); });
    std::optional<ActionFailure> actionFailure = co_await writing;
    if (!self) co_return PassEnd{};
    // The agents' records stay succeeded, so a later pass over this run has no waves left and
    // tries the actions again from the recorded outputs.
    if (actionFailure) {
        pauseAt(actionFailure->nodeID, WorkflowRun::PauseReason::nodeFailed);
        syncNodeRuns(run);
        run.setGateFailure(actionFailure->nodeID, actionFailure->reason);
        persist(run, project);
        finish(run, board.id);
        co_return PassEnd{};
    }
    auto settled = settledLoops_.find(run.id);
    // A run with no entry in the map is treated as having no settled loops.
    auto decision = loopDecision(run, board, settled == settledLoops_.end() ? std::set<std::string>{} : settled->second);
    // No decision means no loop wants a further round or a pause.
    if (!decision) {
        run.state = State::succeeded;
        run.endedAt = dates::now();
        // A resumed run still carries the reason and the node of its earlier pause, which must not
        // show on a finished run.
        run.pauseReason.reset();
        run.pausedNodeID.reset();
        syncNodeRuns(run);
        // Stored before the memory step is awaited, so the success is kept even if the runner goes
        // away during that await and finish is never reached.
        persist(run, project);
        auto memory = recordRunMemory(run, board, project);
        co_await memory;
        if (!self) co_return PassEnd{};
        syncNodeRuns(run);
        finish(run, board.id);
        co_return PassEnd{};
    }
    // The same steps as after a failed gate: sync, take the seeds, count the round, then archive.
    // Nodes outside the span keep their succeeded records and are not run again.
    if (decision->kind == LoopDecision::Kind::anotherRound) {
        syncNodeRuns(run);
        PassEnd next{true, {}};
        for (const auto& id : decision->span)
            if (auto last = run.nodeRun(id); last && last->output) next.seed[id] = *last->output;
        if (!run.loopRounds) run.loopRounds.emplace();
        int64_t round = ++(*run.loopRounds)[decision->loop.id];
        run.archiveRound(decision->span, round);
        // The map holds one run per board, so the id is compared to avoid overwriting the records
        // of a different run that now holds the board's place.
        if (auto it = activeByBoard_.find(run.boardID); it != activeByBoard_.end() && it->second.id == run.id)
            it->second.nodeRuns = run.nodeRuns;
        persist(run, project);
        co_return next;
    }
    // What remains is a loop that has used up its rounds. The run pauses at the node its link
    // starts from; if the board no longer has that link, the node id stays empty.
    std::string source;
    for (const auto& l : board.links)
        if (l.id == decision->loop.linkID) {
            source = l.fromID;
            break;
        }
    pauseAt(source, WorkflowRun::PauseReason::loopExhausted);
    syncNodeRuns(run);
    persist(run, project);
    finish(run, board.id);
    co_return PassEnd{};
}

// Evaluates the gates on a worker thread and does not use the runner's members, so the arguments
// are taken by value and copied again into the job. The caller still has to check that the runner
// exists after awaiting it.
QCoro::Task<WorkflowRunner::GateOutcome> WorkflowRunner::gatesOffMain(std::vector<WorkflowGate> gates, std::string project,
                                                                      std::string output,
                                                                      std::optional<std::string> baseRef) {
    QFuture<GateOutcome> work = workflowasync::onWorker(
        [gates, project, output, baseRef] { return WorkflowRunner::gateOutcome(gates, project, output, baseRef); });
    GateOutcome outcome = co_await work;
    co_return outcome;
}

// Gathers panes from the node records, the stage records and the run's live panes. A pane usually
// appears in more than one of them, so `seen` keeps it from being charged twice.
double WorkflowRunner::spendDollars(const WorkflowRun& run) const {
    std::vector<std::string> panes;
    std::set<std::string> seen;
    auto add = [&](const std::string& id) {
        if (seen.insert(id).second) panes.push_back(id);
    };
    for (const auto& n : run.nodeRuns)
        if (n.paneID) add(*n.paneID);
    for (const auto& s : run.stageRuns)
        for (const auto& p : s.paneIDs) add(p);
    if (auto it = panesByRun_.find(run.id); it != panesByRun_.end())
        for (const auto& [node, pane] : it->second) add(pane);
    // When set, the probe replaces the tracker completely and is asked even if the list is empty.
    if (spendProbe) return spendProbe(panes);
    if (panes.empty()) return 0;
    // Built on the first call that needs it and kept for later ones, so the price table is loaded
    // once per runner.
    if (!ownedUsageTracker_)
        ownedUsageTracker_ = std::make_unique<UsageTracker>(SessionRegistry::shared(), Pricing::load(Pricing::defaultOverrideURL()),
                                                            SessionDiscovery::defaultClaudeProjectsRoot());
    // Refreshed before the rollup, so the ceiling is compared with current figures.
    for (const auto& pane : panes) ownedUsageTracker_->refreshPaneNow(pane);
    // Anything that cannot be read or priced counts as nothing.
    return std::max(0.0, ownedUsageTracker_->rollup(panes).cost.dollars.value_or(0));
}

// Reaching the ceiling counts as over it: a ceiling of 5 with 5 spent stops the run, and a ceiling
// of 0 stops it before the first wave or stage. A missing or NaN ceiling means no limit, and the
// spending is then not even looked up.
bool WorkflowRunner::overCeiling(const WorkflowBoard& board, const WorkflowRun& run) const {
    if (!board.costCeiling) return false;
    double ceiling = *board.costCeiling;
    if (std::isnan(ceiling)) return false;
    return ceiling <= spendDollars(run);
}

// MARK: - Stage boards

std::vector<WorkflowRunner::Participant> WorkflowRunner::orderedParticipants(const WorkflowStage& stage,
                                                                             const WorkflowBoard& board) const {
    // The order matters to the callers: the first participant is the lead or producer, and stage
    // pauses and scores are booked on it.
    std::vector<Participant> out;
    for (const auto& node : WorkflowPlanner::stageParticipants(stage, board))
        if (node.agent) out.push_back({node.id, *node.agent});
    return out;
}

// Goes through the stages from the first, one at a time, handing each result to the next. There
// are no loop rounds here, so a failed stage or gate pauses the run.
QCoro::Task<> WorkflowRunner::executeStages(WorkflowRun run, WorkflowBoard board, std::string project) {
    QPointer<WorkflowRunner> self(this);
    using State = WorkflowRunState;
    auto stages = WorkflowPlanner::orderedStages(board);
    // One record per stage, in stage order; a board edited since the records were made gets
    // fresh records rather than records of other stages.
    bool matches = run.stageRuns.size() == stages.size();
    for (size_t i = 0; matches && i < stages.size(); ++i) matches = run.stageRuns[i].stageID == stages[i].id;
    if (!matches) {
        std::vector<WorkflowStageRun> fresh;
        for (const auto& stage : stages) fresh.push_back(freshStageRecord(stage.id, {}));
        run.stageRuns = std::move(fresh);
    }
    auto endCancelled = [&] {
        syncNodeRuns(run);
        run = markCancelled(run, project);
        syncNodeRuns(run);
        finish(run, board.id);
    };
    // Holds the result of the stage just before, not of all earlier ones; the first stage gets an
    // empty string.
    std::string previous;
    for (size_t i = 0; i < stages.size(); ++i) {
        const WorkflowStage& stage = stages[i];
        auto participants = orderedParticipants(stage, board);
        // Empty for a stage without participants. runStage then returns an error, and the run
        // pauses with no node named.
        std::string first = participants.empty() ? std::string() : participants.front().nodeID;
        if (isCancelled(run.id)) {
            endCancelled();
            co_return;
        }
        if (overCeiling(board, run)) {
            run.pause(first, WorkflowRun::PauseReason::budgetExceeded, dates::now());
            syncNodeRuns(run);
            persist(run, project);
            finish(run, board.id);
            co_return;
        }
        run.stageRuns.at(i).state = State::running;
        run.stageRuns.at(i).startedAt = dates::now();
        syncNodeRuns(run);
        persist(run, project);

        // The stage, board, project, run id and previous result are passed by reference and must
        // not change until this await returns.
        auto work = runStage(stage, board, project, run.id, previous);
        Result<StageOutcome, std::string> outcome = co_await work;
        if (!self) co_return;
        if (!outcome) {
            if (isCancelled(run.id)) {
                endCancelled();
                co_return;
            }
            auto& record = run.stageRuns.at(i);
            record.state = State::failed;
            record.summary = "Error: " + outcome.error();
            record.endedAt = dates::now();
            run.pause(first, WorkflowRun::PauseReason::nodeFailed, dates::now());
            syncNodeRuns(run);
            persist(run, project);
            finish(run, board.id);
            co_return;
        }
        // The gates of all participants are joined and evaluated once against the stage's combined
        // result, whereas on a linked board each agent's gates judge its own reply. Two agents
        // with two gates and one gate give a single check of three.
        std::vector<WorkflowGate> gates;
        for (const auto& p : participants)
            if (p.agent.gates) gates.insert(gates.end(), p.agent.gates->begin(), p.agent.gates->end());
        if (!gates.empty()) {
            auto evaluation = gatesOffMain(gates, project, outcome->summary, run.baseRef);
            GateOutcome check = co_await evaluation;
            if (!self) co_return;
            if (!check.passed) {
                if (isCancelled(run.id)) {
                    endCancelled();
                    co_return;
                }
                auto& record = run.stageRuns.at(i);
                record.state = State::failed;
                record.summary = check.failure ? "Gate failed: " + *check.failure : "Gate failed";
                record.paneIDs = outcome->paneIDs;
                record.endedAt = dates::now();
                // The sync comes before the failure and the score are set, for the same reason as
                // on linked boards: it would otherwise overwrite them.
                syncNodeRuns(run);
                run.setGateFailure(first, check.failure);
                run.setScore(first, check.score);
                run.pause(first, WorkflowRun::PauseReason::gateFailed, dates::now());
                persist(run, project);
                finish(run, board.id);
                co_return;
            }
            syncNodeRuns(run);
            run.setScore(first, check.score);
        }
        auto& record = run.stageRuns.at(i);
        record.state = State::succeeded;
        record.summary = digestOr(outcome->summary);
        record.paneIDs = outcome->paneIDs;
        record.endedAt = dates::now();
        // Capped for the next stage's brief, while the summary above is digested from the full
        // text.
        previous = capped(outcome->summary, outputCap);
        syncNodeRuns(run);
        persist(run, project);
    }
    if (isCancelled(run.id)) {
        endCancelled();
        co_return;
    }
    run.state = State::succeeded;
    run.endedAt = dates::now();
    syncNodeRuns(run);
    persist(run, project);
    // Runs after the success is stored and before finish, and the sync that follows picks up node
    // records changed in the meantime.
    auto memory = recordRunMemory(run, board, project);
    co_await memory;
    if (!self) co_return;
    syncNodeRuns(run);
    finish(run, board.id);
}

// Runs the turns of one stage and returns the text and panes without touching the run's records;
// executeStages turns the result into states and pauses. The first failing turn ends the stage,
// and replies gathered before it are not returned.
QCoro::Task<Result<WorkflowRunner::StageOutcome, std::string>> WorkflowRunner::runStage(
    const WorkflowStage& stageIn, const WorkflowBoard& board, const std::string& project, const std::string& runID,
    const std::string& previousResult) {
    using Out = Result<StageOutcome, std::string>;
    QPointer<WorkflowRunner> self(this);
    auto participants = orderedParticipants(stageIn, board);
    if (participants.empty()) co_return Out(unexpected(Error::noParticipants(stageIn.label)));
    std::vector<WorkflowContextSource> contexts;
    for (const auto& id : stageIn.contextNodeIDs)
        if (const WorkflowNode* n = board.node(id); n && n->context) contexts.push_back(*n->context);
    // Works on a copy so the board's task can be put in front of the instructions. Task "Ship it"
    // with instructions "Test" gives "## Task", "Ship it", a blank line and "Test". A blank task
    // leaves the instructions as they are.
    WorkflowStage stage = stageIn;
    if (auto task = unicode::trimmed(board.task); !task.empty()) {
        std::vector<std::string> parts{"## Task\n" + task};
        if (auto own = unicode::trimmed(stageIn.instructions); !own.empty()) parts.push_back(stageIn.instructions);
        stage.instructions = joined(parts, "\n\n");
    }
    // The outer lambda uses this frame by reference and is called only here, but the brief it
    // returns copies what it needs and can be called later.
    auto brief = [&](const Participant& p, const std::string& extra) -> Brief {
        return [agent = p.agent, stage, contexts, project, previousResult, extra,
                contract = board.contract](bool memory) {
            return composeBrief(agent, stage, contexts, project, previousResult, extra, contract, memory);
        };
    };
    auto allPanes = [&](const std::vector<Participant>& ps) {
        std::vector<std::string> ids;
        for (const auto& p : ps) ids.push_back(p.nodeID);
        return panesOf(runID, ids);
    };
    auto persona = [&](const std::string& nodeID) {
        for (const auto& p : participants)
            if (p.nodeID == nodeID) return p.agent.persona;
        return nodeID;
    };

    switch (stage.kind) {
    case WorkflowStageKind::delegate: {
        // Only the first two participants get a turn; any further ones are ignored by this kind.
        if (participants.size() < 2) co_return Out(unexpected(Error::needTwoAgents(stageIn.label, "delegate")));
        const Participant lead = participants[0], worker = participants[1];
        auto leadTurn = agentTurn(lead.nodeID, lead.agent,
                                  brief(lead, "You are the lead. Produce a clear delegated task brief for the next agent."),
                                  runID, project);
        TurnResult leadOut = co_await leadTurn;
        // The error only fills the return value: executeStages sees that the runner is gone before
        // it looks at the outcome.
        if (!self) co_return Out(unexpected(Error::cancelled()));
        if (!leadOut) co_return Out(unexpected(leadOut.error()));
        auto workerTurn =
            agentTurn(worker.nodeID, worker.agent, brief(worker, "## Delegated task\n" + capped(*leadOut, outputCap)), runID, project);
        TurnResult workerOut = co_await workerTurn;
        if (!self) co_return Out(unexpected(Error::cancelled()));
        if (!workerOut) co_return Out(unexpected(workerOut.error()));
        // The stage's result is the worker's reply alone; the lead's brief is passed on but not
        // included.
        co_return Out(StageOutcome{*workerOut, allPanes({lead, worker})});
    }
    case WorkflowStageKind::debate: {
        // All first positions are collected before any final answer is asked for, so no
        // first-round brief quotes another participant of this stage.
        std::vector<std::pair<std::string, std::string>> positions;
        for (const auto& p : participants) {
            auto turn = agentTurn(p.nodeID, p.agent,
                                  brief(p, "Write your independent position on this stage. Be concise and specific."), runID,
                                  project);
            TurnResult out = co_await turn;
            if (!self) co_return Out(unexpected(Error::cancelled()));
            if (!out) co_return Out(unexpected(out.error()));
            positions.emplace_back(p.nodeID, *out);
        }
        std::vector<std::string> finals;
        for (const auto& p : participants) {
            std::vector<std::string> others;
            for (const auto& [id, position] : positions)
                if (id != p.nodeID) others.push_back("### " + persona(id) + "\n" + capped(position, debateCap));
            std::string quoted = others.empty() ? "(none)" : joined(others, "\n\n");
            auto turn = agentTurn(p.nodeID, p.agent,
                                  brief(p, "## Other positions\n" + quoted +
                                               "\n\nWrite your final answer, taking the other positions into account."),
                                  runID, project);
            TurnResult out = co_await turn;
            if (!self) co_return Out(unexpected(Error::cancelled()));
            if (!out) co_return Out(unexpected(out.error()));
            finals.push_back("### " + p.agent.persona + "\n" + *out);
        }
        co_return Out(StageOutcome{joined(finals, "\n\n"), allPanes(participants)});
    }
    case WorkflowStageKind::review: {
        if (participants.size() < 2) co_return Out(unexpected(Error::needTwoAgents(stageIn.label, "review")));
        const Participant producer = participants[0];
        auto producerTurn = agentTurn(producer.nodeID, producer.agent,
                                      brief(producer, "You are the producer. Produce the work product for this stage."),
                                      runID, project);
        TurnResult produced = co_await producerTurn;
        if (!self) co_return Out(unexpected(Error::cancelled()));
        if (!produced) co_return Out(unexpected(produced.error()));
        std::vector<std::string> reviews;
        // Each reviewer sees the producer's work but not the other reviews. The verdict stays
        // plain text: nothing here reads it, so REWORK neither fails the stage nor sends the work
        // back.
        for (size_t r = 1; r < participants.size(); ++r) {
            const Participant reviewer = participants[r];
            auto turn = agentTurn(reviewer.nodeID, reviewer.agent,
                                  brief(reviewer, "## Work to review\n" + capped(*produced, outputCap) +
                                                      "\n\nReview the work above. Give a clear verdict (ACCEPT / REWORK) "
                                                      "and concrete feedback."),
                                  runID, project);
            TurnResult out = co_await turn;
            if (!self) co_return Out(unexpected(Error::cancelled()));
            if (!out) co_return Out(unexpected(out.error()));
            reviews.push_back("### Review \u2014 " + reviewer.agent.persona + "\n" + *out);
        }
        // The result carries the producer's full output, although the reviewers were shown a
        // capped copy.
        co_return Out(StageOutcome{"## Producer output\n" + *produced + "\n\n## Reviews\n" + joined(reviews, "\n\n"),
                                   allPanes(participants)});
    }
    }
    // Each case above returns, so this is reached only by a stage kind that none of them handles.
    co_return Out(unexpected(Error::noParticipants(stageIn.label)));
}

}  // namespace kestrune
