/*
 * Records the progress of one board run and converts that record to and from JSON. Starting a node
 * appends a turn, and later updates go to the newest turn with that node id, so a turn must be
 * begun before its outcome can be stored. When a loop repeats, finished turns move from the live
 * list to an archive, and the attempts query joins both again. Readers and writers must agree on
 * key names for a saved run to load.
 */
#include "Workflow/WorkflowRun.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "Support/UUID.h"
#include "Workflow/WorkflowText.h"

namespace kestrune {

const WireNames<WorkflowRunState>& workflowRunStateNames() {
    using S = WorkflowRunState;
    // One table serves reading and writing, so the strings are part of the saved format; changing
    // one makes older records unreadable under the new name.
    static const WireNames<S> names{{{S::pending, "pending"},
                                     {S::running, "running"},
                                     {S::paused, "paused"},
                                     {S::succeeded, "succeeded"},
                                     {S::failed, "failed"},
                                     {S::cancelled, "cancelled"}}};
    return names;
}

bool fromJSON(const Json& j, WorkflowRunState& r, const JsonPath& p) { return workflowRunStateNames().read(j, r, p); }
Json toJSON(WorkflowRunState r) { return std::string(workflowRunStateNames().name(r)); }

// Searches from the back because a node may have several turns and the newest is the current one.
// The pointer goes into nodeRuns, so do not keep it across a call that adds or erases turns.
WorkflowNodeRun* WorkflowRun::lastNodeRun(std::string_view nodeID) {
    for (auto it = nodeRuns.rbegin(); it != nodeRuns.rend(); ++it)
        if (workflowtext::same(it->nodeID, nodeID)) return &*it;
    return nullptr;
}

// Same newest-first search, but returns a copy that stays valid when the list changes.
std::optional<WorkflowNodeRun> WorkflowRun::nodeRun(std::string_view nodeID) const {
    for (auto it = nodeRuns.rbegin(); it != nodeRuns.rend(); ++it)
        if (workflowtext::same(it->nodeID, nodeID)) return *it;
    return std::nullopt;
}

// Appends without looking at earlier turns of the node; from here on the newest-first lookup finds
// this one.
void WorkflowRun::beginNodeRun(const std::string& nodeID, Date at) {
    WorkflowNodeRun turn;
    turn.id = uuid::make();
    turn.nodeID = nodeID;
    turn.state = WorkflowRunState::running;
    turn.startedAt = at;
    nodeRuns.push_back(std::move(turn));
}

void WorkflowRun::endNodeRun(std::string_view nodeID, bool failed, std::optional<std::string> output,
                             std::optional<std::string> paneID, Date at) {
    auto* turn = lastNodeRun(nodeID);
    // Ending a node that has no turn does nothing.
    if (!turn) return;
    turn->state = failed ? WorkflowRunState::failed : WorkflowRunState::succeeded;
    turn->endedAt = at;
    // Output is replaced even by null, whereas the pane id below is overwritten only when a new
    // one is given.
    turn->output = std::move(output);
    if (paneID) turn->paneID = std::move(paneID);
}

// Passing null clears an earlier failure; setScore, by contrast, ignores null and keeps the old
// score.
void WorkflowRun::setGateFailure(std::string_view nodeID, std::optional<std::string> failure) {
    if (auto* turn = lastNodeRun(nodeID)) turn->gateFailure = std::move(failure);
}

void WorkflowRun::setScore(std::string_view nodeID, std::optional<int64_t> score) {
    if (!score) return;
    if (auto* turn = lastNodeRun(nodeID)) turn->score = score;
}

void WorkflowRun::clearNodeRun(std::string_view nodeID) {
    // Removes all live turns of the node, not just the newest; archived ones stay.
    std::erase_if(nodeRuns, [&](const WorkflowNodeRun& r) { return workflowtext::same(r.nodeID, nodeID); });
}

// Moves the live turns of these nodes to the archive, stamped with the round. Each id should
// appear once in nodeIDs, since the turns are copied once per mention.
void WorkflowRun::archiveRound(const std::vector<std::string>& nodeIDs, int64_t round) {
    std::vector<WorkflowNodeRun> archive = archivedNodeRuns.value_or(std::vector<WorkflowNodeRun>{});
    for (const auto& id : nodeIDs)
        for (const auto& turn : nodeRuns)
            if (workflowtext::same(turn.nodeID, id)) {
                WorkflowNodeRun copy = turn;
                // The round replaces any attempt number the turn already had.
                copy.attempt = round;
                archive.push_back(std::move(copy));
            }
    archivedNodeRuns = std::move(archive);
    // Erasing comes after copying, or the turns would be lost. With no live turn left, lookups
    // find nothing for these nodes until they begin again.
    std::erase_if(nodeRuns, [&](const WorkflowNodeRun& r) {
        return std::any_of(nodeIDs.begin(), nodeIDs.end(),
                           [&](const std::string& id) { return workflowtext::same(r.nodeID, id); });
    });
}

// Lists a node's turns oldest first: archived ones by attempt number, then the live ones.
std::vector<WorkflowNodeRun> WorkflowRun::attempts(std::string_view nodeID) const {
    std::vector<WorkflowNodeRun> result;
    if (archivedNodeRuns)
        for (const auto& turn : *archivedNodeRuns)
            if (workflowtext::same(turn.nodeID, nodeID)) result.push_back(turn);
    // A stable sort keeps turns with equal attempt numbers in the order they were archived.
    std::stable_sort(result.begin(), result.end(), [](const WorkflowNodeRun& a, const WorkflowNodeRun& b) {
        return a.attemptNumber() < b.attemptNumber();
    });
    // Counted before live turns are appended, so they all get the same number: after two archived
    // turns an unnumbered live turn becomes attempt 3. Only the returned copy is numbered, not the
    // stored turn.
    const int64_t archived = static_cast<int64_t>(result.size());
    for (const auto& turn : nodeRuns)
        if (workflowtext::same(turn.nodeID, nodeID)) {
            WorkflowNodeRun copy = turn;
            if (!copy.attempt) copy.attempt = archived + 1;
            result.push_back(std::move(copy));
        }
    return result;
}

void WorkflowRun::markSkipped(std::string_view nodeID, Date at) {
    auto* turn = lastNodeRun(nodeID);
    if (!turn) return;
    // A skipped node counts as succeeded, so its gate failure is cleared as well; score and pane
    // id are left alone.
    turn->state = WorkflowRunState::succeeded;
    turn->output = std::string();
    turn->endedAt = at;
    turn->gateFailure.reset();
}

void WorkflowRun::pause(const std::string& nodeID, PauseReason reason, Date) {
    // Only the run is marked as paused; the node's own turn keeps its state.
    state = WorkflowRunState::paused;
    pausedNodeID = nodeID;
    pauseReason = reason;
}

const WireNames<WorkflowRun::PauseReason>& workflowPauseReasonNames() {
    using R = WorkflowRun::PauseReason;
    static const WireNames<R> names{{{R::nodeFailed, "nodeFailed"},
                                     {R::gateFailed, "gateFailed"},
                                     {R::budgetExceeded, "budgetExceeded"},
                                     {R::loopExhausted, "loopExhausted"}}};
    return names;
}

bool fromJSON(const Json& j, WorkflowRun::PauseReason& r, const JsonPath& p) {
    return workflowPauseReasonNames().read(j, r, p);
}
Json toJSON(WorkflowRun::PauseReason r) { return std::string(workflowPauseReasonNames().name(r)); }

namespace {
// Dates in run records use the store's ISO-8601 form.
struct IsoDate {
    // A type of its own, so that mapping a date field selects the ISO-8601 reader below.
    Date value{};
};
bool fromJSON(const Json& j, IsoDate& r, const JsonPath& p) { return dates::fromISO8601JSON(j, r.value, p); }

bool mapDate(ObjectMapper& o, std::string_view key, Date& out) {
    IsoDate d;
    // On failure the target is left untouched.
    if (!o.map(key, d)) return false;
    out = d.value;
    return true;
}

bool mapOptionalDate(ObjectMapper& o, std::string_view key, std::optional<Date>& out) {
    std::optional<IsoDate> d;
    if (!o.mapOptional(key, d)) return false;
    if (d) out = d->value;
    else out.reset();
    return true;
}

void putDate(Json& j, const char* key, const std::optional<Date>& date) {
    // An unset date leaves the key out instead of writing null.
    if (date) j[key] = dates::toISO8601JSON(*date);
}
}  // namespace

bool fromJSON(const Json& j, WorkflowStageRun& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    // The chain stops at the first field that fails, so after a false result r may be partly
    // filled and should be discarded.
    return o && o.map("id", r.id) && o.map("stageID", r.stageID) && o.map("state", r.state) &&
           o.map("paneIDs", r.paneIDs) && o.mapOr("nodeIDs", r.nodeIDs) && o.map("summary", r.summary) &&
           mapOptionalDate(o, "startedAt", r.startedAt) && mapOptionalDate(o, "endedAt", r.endedAt);
}

Json toJSON(const WorkflowStageRun& r) {
    Json j = {{"id", r.id},
              {"stageID", r.stageID},
              {"state", toJSON(r.state)},
              {"paneIDs", toJSON(r.paneIDs)},
              {"nodeIDs", toJSON(r.nodeIDs)},
              {"summary", r.summary}};
    putDate(j, "startedAt", r.startedAt);
    putDate(j, "endedAt", r.endedAt);
    return j;
}

bool fromJSON(const Json& j, WorkflowNodeRun& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("id", r.id) && o.map("nodeID", r.nodeID) && o.map("state", r.state) &&
           mapOptionalDate(o, "startedAt", r.startedAt) && mapOptionalDate(o, "endedAt", r.endedAt) &&
           o.mapOptional("output", r.output) && o.mapOptional("paneID", r.paneID) &&
           o.mapOptional("gateFailure", r.gateFailure) && o.mapOptional("score", r.score) &&
           o.mapOptional("attempt", r.attempt);
}

Json toJSON(const WorkflowNodeRun& r) {
    Json j = {{"id", r.id}, {"nodeID", r.nodeID}, {"state", toJSON(r.state)}};
    // Unset optional dates are omitted, and the reader takes these same keys as optional.
    putDate(j, "startedAt", r.startedAt);
    putDate(j, "endedAt", r.endedAt);
    putOptional(j, "output", r.output);
    putOptional(j, "paneID", r.paneID);
    putOptional(j, "gateFailure", r.gateFailure);
    putOptional(j, "score", r.score);
    putOptional(j, "attempt", r.attempt);
    return j;
}

bool fromJSON(const Json& j, WorkflowRun& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("id", r.id) && o.map("boardID", r.boardID) && o.map("state", r.state) &&
           o.map("trigger", r.trigger) && o.map("stageRuns", r.stageRuns) && o.mapOr("nodeRuns", r.nodeRuns) &&
           o.map("memoryIDs", r.memoryIDs) && mapDate(o, "startedAt", r.startedAt) &&
           mapOptionalDate(o, "endedAt", r.endedAt) && o.mapOptional("pauseReason", r.pauseReason) &&
           o.mapOptional("pausedNodeID", r.pausedNodeID) && o.mapOptional("baseRef", r.baseRef) &&
           o.mapOptional("loopRounds", r.loopRounds) && o.mapOptional("archivedNodeRuns", r.archivedNodeRuns);
}

Json toJSON(const WorkflowRun& r) {
    Json j = {{"id", r.id},
              {"boardID", r.boardID},
              {"state", toJSON(r.state)},
              {"trigger", r.trigger},
              {"stageRuns", toJSON(r.stageRuns)},
              {"nodeRuns", toJSON(r.nodeRuns)},
              {"memoryIDs", toJSON(r.memoryIDs)},
              {"startedAt", dates::toISO8601JSON(r.startedAt)}};
    putDate(j, "endedAt", r.endedAt);
    putOptional(j, "pauseReason", r.pauseReason);
    putOptional(j, "pausedNodeID", r.pausedNodeID);
    putOptional(j, "baseRef", r.baseRef);
    // Older files lack these two; a resumed run needs them to respect its loops' limits.
    putOptional(j, "loopRounds", r.loopRounds);
    putOptional(j, "archivedNodeRuns", r.archivedNodeRuns);
    return j;
}

}  // namespace kestrune
