// Runs: the shown run, the run controls, the paused-run card, the hand-off and the dry run.
#include "Canvas/WorkflowCanvasController.h"

#include <algorithm>

#include "Canvas/WorkflowCanvasServices.h"
#include "Panes/SessionRegistry.h"
#include "Panes/UsageTracker.h"
#include "Support/Unicode.h"
#include "Workflow/WorkflowPreflight.h"
#include "Workflow/WorkflowServices.h"

namespace kestrune {

// MARK: - The shown run

void WorkflowCanvasController::runActionFailed() {
    // Clears the pending request id, because retryPaused() and skipPaused() do nothing while it is
    // set; without this reset the paused run could not be retried or skipped again.
    pausedTaskDraft_.reset();
    pausedRequestRunID_.reset();
    // The text is chosen from pausedRun() before the refresh below reads the run state again.
    actionNotice_ = Notice{pausedRun() ? "This board is still paused. Retry, skip or cancel that run before starting another."
                                       : "That run is not paused any more \u2014 nothing to retry or skip.",
                           true};
    refreshActiveRun();
}

// Picks the run to show from the first source that has one: previewRun, then the runner's active
// run, then the first run the store lists for the board. Only the runner's own run fills
// activeRun_, so the run controls stay off for a preview or a stored run.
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
            // Cleared before the store is asked, so a board without stored runs does not keep
            // showing the run of the board before it.
            lastRun_.reset();
            if (auto store = WorkflowServices::shared().store) {
                auto runs = store->runs(b->id, projectPath_);
                if (!runs.empty()) lastRun_ = runs.front();
            }
        }
    }
    refresh();
}

// MARK: - Run controls

bool WorkflowCanvasController::runEnabled() const {
    // Only a run in the running state blocks the button here. For a run in another state the
    // button stays enabled, and runBoard() makes the stricter test by asking the runner.
    if (!WorkflowServices::shared().runner || !currentBoard()) return false;
    return !(activeRun_ && activeRun_->state == WorkflowRunState::running);
}

std::string WorkflowCanvasController::runHelp() const {
    if (!WorkflowServices::shared().runner) return "Workflow runner not registered";
    // Tests the same state as runEnabled(), so the help text gives the reason for a disabled
    // button.
    if (activeRun_ && activeRun_->state == WorkflowRunState::running) return "A run is already in flight";
    return "Run this board";
}

bool WorkflowCanvasController::runCancellable() const {
    // A true result also promises a runner and a filled activeRun_; cancelRun() dereferences both
    // on the strength of this test alone.
    return WorkflowServices::shared().runner && activeRun_ &&
           (activeRun_->state == WorkflowRunState::running || activeRun_->state == WorkflowRunState::pending);
}

void WorkflowCanvasController::cancelRun() {
    auto runner = WorkflowServices::shared().runner;
    if (!runCancellable()) return;
    runner->cancel(activeRun_->id, projectPath_);
    refresh();
}

// Starts the shown board, or leaves a sentence in runRefusal_ that says why not. A missing board
// or runner, or a board that already has an active run, ends the call without a message.
void WorkflowCanvasController::runBoard() {
    const WorkflowBoard* current = currentBoard();
    auto runner = WorkflowServices::shared().runner;
    if (!current || !runner) return;
    // Asks the runner and not activeRun_, which holds only what the last refreshActiveRun() or
    // start saw.
    if (runner->activeRun(current->id)) return;
    runRefusal_.reset();
    // Works on a copy, so the board stays the same through the start and the preflight even if the
    // controller's own board is replaced meanwhile.
    const WorkflowBoard b = *current;
    // One agent or action node is enough. A board made only of other node kinds is refused before
    // the runner is asked.
    const bool runnable = std::any_of(b.nodes.begin(), b.nodes.end(), [](const WorkflowNode& n) {
        return n.kind == WorkflowNodeKind::agent || n.kind == WorkflowNodeKind::action;
    });
    if (!runnable) {
        runRefusal_ = "This board has nothing to run yet \u2014 add an agent first.";
        refresh();
        return;
    }
    // An empty id is the runner's sign that nothing started.
    std::string id = runner->start(b, projectPath_, "manual");
    if (!id.empty()) {
        activeRun_ = runner->activeRun(b.id);
    } else {
        // The preflight runs only after a failed start, to explain it. Without a readiness hook,
        // or when nothing is missing, the general sentence is used.
        auto isReady = WorkflowCanvasServices::shared().isProviderReady;
        std::vector<WorkflowPreflight::Missing> missing;
        if (isReady) missing = WorkflowPreflight::check(b, isReady);
        runRefusal_ = missing.empty() ? "Could not start this board." : WorkflowPreflight::refusalSentence(b, missing);
    }
    refresh();
}

// MARK: - Paused run

std::string WorkflowCanvasController::pauseHeadline(const WorkflowRun& run, const std::string& persona) {
    // Stands when the run carries no pause reason: for the persona "Tester" the headline then ends
    // in "Paused at Tester — it stopped".
    std::string reason = "it stopped";
    if (run.pauseReason) switch (*run.pauseReason) {
            case WorkflowRun::PauseReason::nodeFailed: reason = "the agent failed"; break;
            case WorkflowRun::PauseReason::gateFailed: reason = "its gate failed"; break;
            case WorkflowRun::PauseReason::budgetExceeded: reason = "the cost ceiling was reached"; break;
            case WorkflowRun::PauseReason::loopExhausted: reason = "the loop used all its rounds without passing"; break;
        }
    return "Paused at " + persona + " \u2014 " + reason;
}

// An invalid or null task retries the node as it is, while a blank string is an edit that removes
// the node's task.
void WorkflowCanvasController::retryPaused(const QVariant& task) {
    auto run = pausedRun();
    // A filled pausedRequestRunID_ means a retry or skip was already handed over, so a second
    // click sends nothing.
    if (!run || !run->pausedNodeID || pausedRequestRunID_) return;
    if (task.isValid() && !task.isNull()) {
        if (const WorkflowBoard* current = currentBoard()) {
            WorkflowBoard b = *current;
            for (auto& n : b.nodes)
                if (n.id == *run->pausedNodeID && n.agent) {
                    std::string trimmed = unicode::trimmed(task.toString().toStdString());
                    // "  fix the tests " is stored as "fix the tests"; a text of spaces only
                    // becomes no task at all.
                    n.agent->task = trimmed.empty() ? std::nullopt : std::optional(trimmed);
                    break;
                }
            // Committed before the retry hook is called, so the new task is on the board by the
            // time the node is asked to run again.
            commit(b);
        }
    }
    pausedTaskDraft_.reset();
    if (auto& retry = WorkflowCanvasServices::shared().retryNode) {
        // Set before the call: a hook that fails at once and calls runActionFailed() then clears
        // the id, where setting it afterwards would leave the card locked.
        pausedRequestRunID_ = run->id;
        retry(run->id, projectPath_);
    }
    refresh();
}

// Opens the task editor with the paused node's task. A node without a task gives an empty draft,
// which still counts as open, since only a missing draft means closed.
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
    // Text that arrives after the editor closed is dropped, so it cannot open the editor again. No
    // refresh follows a keystroke.
    if (pausedTaskDraft_) pausedTaskDraft_ = text.toStdString();
}

void WorkflowCanvasController::cancelPausedTask() {
    pausedTaskDraft_.reset();
    refresh();
}

void WorkflowCanvasController::skipPaused() {
    auto run = pausedRun();
    // Shares the pending id with retryPaused(), so a run gets one retry or one skip at a time, not
    // both.
    if (!run || pausedRequestRunID_) return;
    pausedTaskDraft_.reset();
    if (auto& skip = WorkflowCanvasServices::shared().skipNode) {
        pausedRequestRunID_ = run->id;
        skip(run->id, projectPath_);
    }
    refresh();
}

void WorkflowCanvasController::cancelPausedRun() {
    auto run = pausedRun();
    auto runner = WorkflowServices::shared().runner;
    // A pending retry or skip is not tested here, so the run can still be cancelled while such a
    // request is unanswered.
    if (!run || !runner) return;
    pausedTaskDraft_.reset();
    runner->cancel(run->id, projectPath_);
    refresh();
}

// Jumps to the pane of the node the inspected link starts from. The hand-off closes even when the
// link, the node's record, its pane or the jump hook is missing.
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

// MARK: - Dry run

std::optional<Cost> WorkflowCanvasController::historicalCost(const WorkflowAgentConfig& config) const {
    // Without a usage tracker there is no history to average, which is reported as no cost and not
    // as zero.
    if (!usage) return std::nullopt;
    return meanCost(config.profileID, SessionRegistry::shared().records(), usage->byPane());
}

// Averages the cost of past panes whose agent kind has the wire name `profileID`. It takes its
// data as arguments and touches no controller state.
std::optional<Cost> WorkflowCanvasController::meanCost(const std::string& profileID,
                                                       const std::map<std::string, AgentSessionRecord>& records,
                                                       const std::map<std::string, UsageTracker::Entry>& byPane) {
    std::vector<Cost> collected;
    for (const auto& [paneID, entry] : byPane) {
        auto it = records.find(paneID);
        // Usage of a pane without a session record is left out, because its agent kind is unknown.
        if (it == records.end() || wireName(it->second.agentKind) != profileID) continue;
        collected.push_back(entry.cost);
    }
    // With three panes costing 0.30, 0.10 and no known price, `priced` is 2 and the mean is 0.20
    // dollars, while the token totals are divided by 3.
    size_t priced = 0;
    double dollars = 0;
    for (const auto& c : collected)
        if (c.dollars) {
            ++priced;
            dollars += *c.dollars;
        }
    // Leaving here without a priced pane also keeps both divisors below from being zero, as there
    // are at least as many panes as priced ones.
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
    // The plan gets its cost estimates through this callback, so an agent without priced history
    // reaches it as an empty value.
    return WorkflowDryRun::plan(*b, projectPath_, [this](const WorkflowAgentConfig& c) { return historicalCost(c); }).text();
}

void WorkflowCanvasController::copyDryRun() {
    auto text = dryRunText();
    if (!text) return;
    if (auto& copy = WorkflowCanvasServices::shared().copyText) copy(*text);
}

}  // namespace kestrune
