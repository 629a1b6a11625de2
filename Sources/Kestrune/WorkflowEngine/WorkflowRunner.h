#pragma once
// Runs workflow boards: a linked board wave by wave, a stage board stage by stage, each agent
// node's turn in a pane through the pane driver. Trouble pauses a run with a reason; a paused
// run can be continued, retried, skipped or cancelled. All state lives on the GUI thread and
// every flow is a coroutine there; gate commands, git and the login shell run on workers and
// are awaited.
#include <QObject>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "Support/Result.h"
#include "Workflow/WorkflowServices.h"

namespace kestrune {

class WorkflowPaneDriver;
struct MemoryServerConfig;

class UsageTracker;

class WorkflowRunner : public QObject, public WorkflowRunnerAPI {
    Q_OBJECT
public:
    // A turn's reply, or the description of why it failed.
    using TurnResult = Result<std::string, std::string>;
    using FakeAgentTurn = std::function<TurnResult(const std::string& nodeID, const WorkflowAgentConfig& agent,
                                                   const std::string& prompt)>;

    // The runner's own failures, with the texts users read.
    struct Error {
        static std::string noParticipants(const std::string& label);
        static std::string needTwoAgents(const std::string& label, const std::string& kind);
        static std::string tasklessRoots(const std::vector<std::string>& names);
        static std::string cancelled();
        static std::string noLinkedAgents();
    };

    struct Upstream {
        std::string persona;
        std::string output;
        WorkflowLinkKind kind = WorkflowLinkKind::then;
    };

    struct GateOutcome {
        bool passed = true;
        std::optional<std::string> failure;
        std::optional<int64_t> score;
        bool operator==(const GateOutcome&) const = default;
    };

    struct LoopDecision {
        enum class Kind { anotherRound, exhausted } kind = Kind::anotherRound;
        WorkflowLoop loop;
        std::vector<std::string> span;  // anotherRound: never empty
    };

    struct ActionFailure {
        std::string nodeID;
        std::string reason;
        bool operator==(const ActionFailure&) const = default;
    };

    // Time limits of an agent turn; tests shorten them.
    struct TurnLimits {
        std::chrono::milliseconds startGrace{60'000};
        std::chrono::milliseconds startPoll{500};
        std::chrono::milliseconds idleBudget{240'000};
        std::chrono::milliseconds idlePoll{500};
        std::chrono::milliseconds settle{1'000};
    };

    static constexpr size_t outputCap = 4000;
    static constexpr size_t debateCap = 2000;
    static constexpr int screenLines = 80;
    static constexpr std::chrono::seconds gateCommandTimeout{240};
    static constexpr const char* noReplyText = "(no reply captured)";
    static constexpr const char* noBaseRefFailure =
        "diffTouchesOnly: no base commit recorded for this run (project is not a git checkout, or HEAD was unresolvable at start)";

    explicit WorkflowRunner(std::shared_ptr<WorkflowPaneDriver> panes = nullptr, QObject* parent = nullptr);
    ~WorkflowRunner() override;

    // WorkflowRunnerAPI
    std::string start(const WorkflowBoard& board, const std::string& project, const std::string& trigger) override;
    void cancel(const std::string& runID, const std::string& project) override;
    std::optional<WorkflowRun> activeRun(const std::string& boardID) override;

    void resume(const std::string& runID, const std::string& project);
    void retryNode(const std::string& runID, const std::string& project);
    void skipNode(const std::string& runID, const std::string& project);

    // At launch, once the window is restored: stored runs of these projects still marked pending
    // or running were cut off by a quit or crash. A linked board's run whose node agents still
    // work in the daemon takes them back and goes on as their turns end; any other becomes
    // paused at the node it was on, so it can be continued.
    void markInterruptedRuns(const std::vector<std::string>& projects);
    static std::optional<WorkflowRun> interrupted(const WorkflowRun& run, Date now);

    void setPaneDriver(std::shared_ptr<WorkflowPaneDriver> panes) { panes_ = std::move(panes); }

    // Self-test and test hooks; production leaves them unset.
    FakeAgentTurn fakeAgentTurn;
    // Whether a launch profile's agent program is installed; unset: looked for on the login PATH.
    std::function<bool(const std::string& profileID)> providerResolver;
    std::function<double(const std::vector<std::string>& paneIDs)> spendProbe;
    std::function<std::optional<int64_t>(const std::string& nodeID)> gateProbe;
    TurnLimits turnLimits;
    // Overrides where run summaries go (tests); none: the shared root's configuration file.
    std::optional<std::filesystem::path> memoryConfigURL;
    // Whether a memory server answers now, so briefs name its tools only when agents get them.
    bool sharedMemoryAvailable() const;

    // Pure pieces, shared with tests.
    static std::string capped(const std::string& text, size_t maxChars);
    static std::string composeLinkBrief(const WorkflowAgentConfig& agent, const std::string& project,
                                        const std::string& boardTask, const std::vector<WorkflowContextSource>& contexts,
                                        const std::vector<Upstream>& upstream, const std::optional<WorkflowContract>& contract,
                                        bool sharedMemory = true);
    static std::string composeBrief(const WorkflowAgentConfig& agent, const WorkflowStage& stage,
                                    const std::vector<WorkflowContextSource>& contexts, const std::string& project,
                                    const std::string& previousResult, const std::optional<std::string>& extra,
                                    const std::optional<WorkflowContract>& contract, bool sharedMemory = true);
    static std::string sharedMemorySection(const std::string& project);
    static std::optional<ActionFailure> writeActions(const WorkflowBoard& board, const std::string& project,
                                                     const std::map<std::string, std::string>& outputs);
    // Loops in `settled` were accepted as they ended and decide nothing.
    static std::optional<LoopDecision> loopDecision(const WorkflowRun& run, const WorkflowBoard& board,
                                                    const std::set<std::string>& settled = {});
    static std::optional<WorkflowLoop> loopAwaiting(const std::string& nodeID, const WorkflowRun& run, const WorkflowBoard& board);
    // Blocking: runs the gates' commands. The flows call it on a worker.
    static GateOutcome gateOutcome(const std::vector<WorkflowGate>& gates, const std::string& worktree,
                                   const std::string& agentOutput, const std::optional<std::string>& baseRef);
    static WorkflowBoard scoped(const WorkflowBoard& board, const WorkflowRun& run);
    static std::optional<std::string> resolveRunBaseRef(const std::string& project);
    static std::string runMemoryTitle(const WorkflowBoard& board);
    static std::string runMemoryBody(const WorkflowRun& run, const WorkflowBoard& board);
    // The memory id in an MCP reply, plain JSON or an event stream.
    static std::optional<std::string> parseMemoryID(const std::string& reply);
    // A context file's text for a brief: regular files only, at most 200,000 bytes.
    static std::optional<std::string> readContextFile(const std::string& path);

private:
    struct StageOutcome {
        std::string summary;
        std::vector<std::string> paneIDs;
    };
    struct Participant {
        std::string nodeID;
        WorkflowAgentConfig agent;
    };
    struct PassEnd {
        bool anotherRound = false;
        std::map<std::string, std::string> seed;
    };

    QCoro::Task<> runTask(WorkflowBoard board, WorkflowRun run, std::string project, bool checkProviders);
    QCoro::Task<> resumeTask(std::string runID, std::string project);
    QCoro::Task<> mutatePausedNode(std::string runID, std::string project,
                                   std::function<void(WorkflowRun&, const std::string&)> change);
    QCoro::Task<> cancelTask(std::string runID, std::string project);
    // The node turns of a cut-off run whose agents still work: node id -> pane id; none when a
    // turn's agent is gone or the board runs in stages. Turns whose agent never started (its
    // launch cut off by the quit) go into `unstarted`, to be run afresh.
    std::optional<std::map<std::string, std::string>> adoptableTurns(const WorkflowRun& run, const WorkflowBoard& board,
                                                                     std::map<std::string, std::string>& unstarted);
    QCoro::Task<> adoptTask(WorkflowRun run, WorkflowBoard board, std::string project,
                            std::map<std::string, std::string> turns);

    QCoro::Task<> execute(WorkflowRun run, WorkflowBoard board, std::string project);
    QCoro::Task<> executeLinkFlow(WorkflowRun run, WorkflowBoard board, std::string project,
                                  std::map<std::string, std::string> seed);
    QCoro::Task<PassEnd> linkPass(WorkflowRun& run, const WorkflowBoard& board, const std::string& project,
                                  const std::map<std::string, std::string>& seed);
    QCoro::Task<> executeStages(WorkflowRun run, WorkflowBoard board, std::string project);
    QCoro::Task<Result<StageOutcome, std::string>> runStage(const WorkflowStage& stage, const WorkflowBoard& board,
                                                            const std::string& project, const std::string& runID,
                                                            const std::string& previousResult);
    // The brief, with or without the memory tools: what the turn's agent has decides it.
    using Brief = std::function<std::string(bool sharedMemory)>;
    QCoro::Task<TurnResult> agentTurn(std::string nodeID, WorkflowAgentConfig agent, Brief brief, std::string runID,
                                      std::string project);
    // An earlier run's pane for the node: whether its agent, live or taken back after a start,
    // takes the turn; once true, its screen is in and what is typed reaches it.
    QCoro::Task<bool> takeBackPane(std::string paneID, std::string runID);
    // Until the pane's program has taken the brief; a failure when it has not within the start grace.
    QCoro::Task<Result<void, std::string>> waitUntilRunning(std::string paneID, bool staleDone,
                                                            std::optional<uint64_t> heardBefore, std::string runID);
    QCoro::Task<Result<std::string, std::string>> waitUntilIdle(std::string paneID, std::string runID);
    QCoro::Task<GateOutcome> gatesOffMain(std::vector<WorkflowGate> gates, std::string project,
                                          std::string output, std::optional<std::string> baseRef);
    QCoro::Task<> recordRunMemory(WorkflowRun& run, const WorkflowBoard& board, const std::string& project);

    std::optional<std::string> readLastReply(const std::string& paneID);
    // Why the board's agents cannot start as a run starts them, or "".
    std::string launchObstacle(const WorkflowBoard& board) const;
    // The pane program's last words on its screen, for a failure that quotes them.
    std::string lastWords(const std::string& paneID) const;
    double spendDollars(const WorkflowRun& run) const;
    bool overCeiling(const WorkflowBoard& board, const WorkflowRun& run) const;
    std::vector<Participant> orderedParticipants(const WorkflowStage& stage, const WorkflowBoard& board) const;
    std::vector<std::string> panesOf(const std::string& runID, const std::vector<std::string>& nodeIDs) const;

    void persist(WorkflowRun run, const std::string& project);
    void finish(const WorkflowRun& run, const std::string& boardID);
    WorkflowRun markCancelled(const WorkflowRun& run, const std::string& project);
    void syncNodeRuns(WorkflowRun& run) const;
    void stampNodeRun(const std::string& runID, const std::string& project, const std::function<void(WorkflowRun&)>& change);
    std::optional<WorkflowRun> findRun(const std::string& runID, const std::string& project);
    void registerRun(const WorkflowRun& run, const std::string& project);
    // A node's pane for the run, held by it until the run lets its panes go (pause or end).
    void holdPane(const std::string& runID, const std::string& nodeID, const std::string& paneID);
    void releasePanes(const std::string& runID);
    bool isCancelled(const std::string& runID) const { return cancelledIDs_.count(runID) > 0; }
    static WorkflowRun cancelledForm(WorkflowRun run, Date now);
    // The panes earlier runs of the board gave its nodes, from memory or else from the board's
    // last stored run, so a later run goes on in them and in their tab.
    void adoptBoardPanes(const std::string& boardID, const std::string& project);
    std::optional<std::string> boardOf(const std::string& runID) const;
    // A new run's tab shows what it runs: panes whose agents ended in earlier runs close (their
    // records keep what they did); live ones take the node's next turn.
    void dropEndedBoardPanes(const std::string& boardID);

    std::shared_ptr<WorkflowPaneDriver> panes_;
    std::map<std::string, WorkflowRun> activeByBoard_;
    std::set<std::string> cancelledIDs_;
    // Per run: the loops a Skip of their exhausted pause let the run go past.
    std::map<std::string, std::set<std::string>> settledLoops_;
    std::map<std::string, std::map<std::string, std::string>> panesByRun_;
    // Per run: the turns its agents were in when the application last quit, waited for rather
    // than asked again.
    std::map<std::string, std::map<std::string, std::string>> adoptedTurns_;
    // The tab a run's panes go to: kept across pauses and loop rounds, dropped when it ends.
    std::map<std::string, std::string> tabsByRun_;
    std::map<std::string, std::string> projectByRun_;
    // Per board: each node's pane and the tab they share, kept across runs.
    std::map<std::string, std::map<std::string, std::string>> panesByBoard_;
    std::map<std::string, std::string> tabsByBoard_;
    // Whether each pane this runner launched was handed the memory server: its later briefs name
    // the memory tools only if it was.
    std::map<std::string, bool> memoryByPane_;
    // Made on the first spend measurement and kept, so its readers are reused.
    mutable std::unique_ptr<UsageTracker> ownedUsageTracker_;
};

}  // namespace kestrune
