/*
 * Turns workspace tabs, panes and workflow runs into summary rows, then sorts, filters or splits
 * those rows. There are three builders: one for tabs that carry an orchestration, one for workflow
 * runs, and one for single agent panes outside a set the caller gives. Rows built from panes get
 * their state from rollup over the members, while workflow rows take it from the run itself.
 * Finished rows can go through ordered, notLandedYet or partition, which return new lists. Nothing
 * is kept between calls, so a row is as fresh as the data passed in.
 */
#include "Orchestration/RunSummary.h"

#include <algorithm>
#include <map>
#include <tuple>
#include <nlohmann/json.hpp>

#include "Orchestration/RunDispositions.h"
#include "Support/Unicode.h"
#include "Workspace/AttentionInbox.h"

namespace kestrune {

const WireNames<RunSummary::Kind>& runSummaryKindNames() {
    using K = RunSummary::Kind;
    static const WireNames<K> names{{{K::orchestration, "orchestration"}, {K::workflow, "workflow"}, {K::loose, "loose"}}};
    return names;
}

namespace {

using State = RunSummary::State;

// A pane without a name shows the name of its kind instead. Unreviewed means just that the pane id
// is absent from the reviewed set, whatever the pane's status.
RunMember memberOf(const AgentPane& pane, const std::set<std::string>& reviewed, bool isLead) {
    return RunMember{pane.id, pane.name.value_or(std::string(agentPaneKindNames().name(pane.kind))), pane.kind,
                     pane.status, !reviewed.count(pane.id), isLead};
}

// Walks the sourcePaneID links breadth first, one generation per round. With lead A, B launched
// from A and C from B, the rounds select B, then C, then nothing, giving {B, C}. Ids already in
// the result are not selected again, so a cycle of links still ends.
std::set<std::string> descendants(const std::string& paneID, const std::vector<const AgentPane*>& panes) {
    std::set<std::string> frontier{paneID}, result;
    for (;;) {
        std::vector<std::string> selected;
        for (const auto* p : panes)
            if (p->sourcePaneID && frontier.count(*p->sourcePaneID) && !result.count(p->id)) selected.push_back(p->id);
        if (selected.empty()) return result;
        frontier.clear();
        for (auto& id : selected) {
            result.insert(id);
            frontier.insert(id);
        }
    }
}

// A run has no end while a member is running or blocked. After that the end is the latest outcome
// time, so a run that recorded no outcomes stays without one even when its members are finished.
std::optional<Date> endTime(const std::vector<RunMember>& members, const std::vector<RunOutcome>& outcomes) {
    for (const auto& m : members)
        if (m.status == AgentPane::Status::running || m.status == AgentPane::Status::blocked) return std::nullopt;
    std::optional<Date> latest;
    for (const auto& o : outcomes)
        if (!latest || o.at() > *latest) latest = o.at();
    return latest;
}

// Members for which the lookup has no cost are left out of the sum. The extra costs are for work
// that has no member to look up.
Cost sumCosts(const std::vector<RunMember>& members, const RunSummary::CostLookup& cost, std::vector<Cost> extra = {}) {
    std::vector<Cost> costs;
    for (const auto& m : members)
        if (auto c = cost(m.paneID)) costs.push_back(*c);
    costs.insert(costs.end(), extra.begin(), extra.end());
    return Cost::sum(costs);
}

// A node's state as a pane status. States not named here fall to the default and show as done, so
// a newly added state needs its own case if it means something else.
AgentPane::Status memberStatus(WorkflowRunState s) {
    switch (s) {
    case WorkflowRunState::running: return AgentPane::Status::running;
    case WorkflowRunState::pending:
    case WorkflowRunState::paused:
    // A node the run stopped did no work to show as done.
    case WorkflowRunState::cancelled: return AgentPane::Status::idle;
    case WorkflowRunState::failed: return AgentPane::Status::failed;
    default: return AgentPane::Status::done;
    }
}

// The run's state, mapped apart from its nodes: a pending run counts as running here, while a
// pending node shows as idle in memberStatus.
State summaryState(WorkflowRunState s) {
    switch (s) {
    case WorkflowRunState::pending:
    case WorkflowRunState::running: return State::running;
    case WorkflowRunState::paused: return State::needsYou;
    case WorkflowRunState::failed: return State::failed;
    // Over, but not work done: at rest, never the colour of a finished run.
    case WorkflowRunState::cancelled: return State::idle;
    default: return State::done;
    }
}

// The paused node is named as its board shows it ("Claude 1"), not by its id.
std::optional<std::string> pauseNote(const WorkflowRun& run, const WorkflowBoard* board) {
    if (run.state != WorkflowRunState::paused) return std::nullopt;
    // This word stands when the run recorded no pause reason.
    std::string reason = "stopped";
    if (run.pauseReason) {
        switch (*run.pauseReason) {
        case WorkflowRun::PauseReason::nodeFailed: reason = "agent failed"; break;
        case WorkflowRun::PauseReason::gateFailed: reason = "gate failed"; break;
        case WorkflowRun::PauseReason::budgetExceeded: reason = "cost ceiling"; break;
        case WorkflowRun::PauseReason::loopExhausted: reason = "loop ran out of rounds"; break;
        }
    }
    std::string note = "paused \u00b7 " + reason;
    if (run.pausedNodeID) {
        // The node id is the fallback when there is no board, the board lacks the node, or the
        // node has no agent or an empty persona. A gate failure on a named node reads "paused ·
        // gate failed at Claude 1".
        const WorkflowNode* node = board ? board->node(*run.pausedNodeID) : nullptr;
        note += " at " + (node && node->agent && !node->agent->persona.empty() ? node->agent->persona : *run.pausedNodeID);
    }
    return note;
}

// A higher number is more urgent. The order of the enum's own values differs from this, so ordered
// must sort by this number and not by the enum.
int priority(State s) {
    switch (s) {
    case State::needsYou: return 4;
    case State::running: return 3;
    case State::failed: return 2;
    case State::done: return 1;
    case State::idle: return 0;
    }
    return 0;
}

}  // namespace

std::vector<RunSummary> RunSummary::orchestrations(const std::vector<WorkspaceSpace>& spaces,
                                                   const std::set<std::string>& reviewed,
                                                   const std::set<std::string>& pendingMergePaneIDs, const CostLookup& cost) {
    // Panes of all spaces are gathered first, because a pane launched from the lead may sit in
    // another tab or space. The pointers refer into the caller's spaces, which must stay unchanged
    // while they are used.
    std::vector<const AgentPane*> all;
    for (const auto& s : spaces)
        for (const auto& t : s.tabs)
            for (const auto& p : t.panes) all.push_back(&p);

    std::vector<RunSummary> out;
    for (const auto& space : spaces)
        for (const auto& tab : space.tabs) {
            if (!tab.orchestration) continue;
            std::vector<const AgentPane*> panes;
            // Ids of the tab's own agents, so that a descendant of the lead living in the same tab
            // is not added a second time below.
            std::set<std::string> own;
            for (const auto& p : tab.panes)
                if (AttentionInbox::isAgent(p.kind)) {
                    panes.push_back(&p);
                    own.insert(p.id);
                }
            // The search covers the tab's panes of every kind. With no orchestrator pane the run
            // consists of the tab's own agents.
            auto lead = std::find_if(tab.panes.begin(), tab.panes.end(), [](const AgentPane& p) { return p.isOrchestrator; });
            if (lead != tab.panes.end()) {
                // The walk goes over panes of all kinds, so an agent started through a non-agent
                // pane is still found; the kind is filtered afterwards.
                auto launched = descendants(lead->id, all);
                for (const auto* p : all)
                    if (launched.count(p->id) && !own.count(p->id) && AttentionInbox::isAgent(p->kind)) panes.push_back(p);
            }
            RunSummary s;
            s.id = tab.id;
            s.kind = Kind::orchestration;
            s.name = tab.name;
            s.workspaceID = space.id;
            s.workspaceName = space.name;
            for (const auto* p : panes) s.members.push_back(memberOf(*p, reviewed, p->isOrchestrator));
            s.state = rollup(s.members, pendingMergePaneIDs);
            s.startedAt = tab.orchestration->startedAt;
            s.outcomes = tab.orchestration->outcomes.value_or(std::vector<RunOutcome>{});
            s.endedAt = endTime(s.members, s.outcomes);
            // Costs recorded in the closed-worker outcomes are added to those looked up for the
            // current members.
            std::vector<Cost> closed;
            for (const auto& o : s.outcomes)
                if (auto* w = std::get_if<RunOutcome::WorkerClosed>(&o.value)) closed.push_back(w->cost);
            s.cost = sumCosts(s.members, cost, closed);
            out.push_back(std::move(s));
        }
    return out;
}

std::vector<RunSummary> RunSummary::workflows(const std::vector<WorkflowRun>& runs, const std::vector<WorkflowBoard>& boards,
                                              const std::string& workspaceID, const std::string& workspaceName,
                                              const CostLookup& cost) {
    std::vector<RunSummary> out;
    for (const auto& run : runs) {
        RunSummary s;
        s.id = run.id;
        s.kind = Kind::workflow;
        s.name = "workflow";
        // Points at the first board with the run's board id. If none matches, the name stays
        // "workflow" and pauseNote falls back to node ids.
        const WorkflowBoard* board = nullptr;
        for (const auto& b : boards)
            if (b.id == run.boardID) {
                s.name = b.name;
                board = &b;
                break;
            }
        s.workspaceID = workspaceID;
        s.workspaceName = workspaceName;
        for (const auto& nr : run.nodeRuns) {
            // A member is keyed by its pane, so a node run without one is left out and the member
            // list can be shorter than the run's node list.
            if (!nr.paneID) continue;
            // Workflow members are entered as reviewed and with a fixed kind; the node whose id is
            // "lead" is marked as the lead.
            s.members.push_back(RunMember{*nr.paneID, nr.nodeID, AgentPane::Kind::claude, memberStatus(nr.state), false,
                                          nr.nodeID == "lead"});
        }
        // Taken from the run and not from rollup: a paused run needs the user even when its
        // members are idle or done.
        s.state = summaryState(run.state);
        s.startedAt = run.startedAt;
        s.endedAt = run.endedAt;
        s.cost = sumCosts(s.members, cost);
        s.note = pauseNote(run, board);
        // Listed as over, as a finished run is, but not as work done.
        if (run.state == WorkflowRunState::cancelled) s.note = "cancelled";
        out.push_back(std::move(s));
    }
    return out;
}

// Makes one row per agent pane whose id is not in claimed, using the pane id as the run id. Start
// and end times are left unset.
std::vector<RunSummary> RunSummary::loose(const std::vector<WorkspaceSpace>& spaces, const std::set<std::string>& claimed,
                                          const std::set<std::string>& reviewed, const CostLookup& cost) {
    std::vector<RunSummary> out;
    for (const auto& space : spaces)
        for (const auto& tab : space.tabs)
            for (const auto& pane : tab.panes) {
                if (!AttentionInbox::isAgent(pane.kind) || claimed.count(pane.id)) continue;
                RunSummary s;
                s.id = pane.id;
                s.kind = Kind::loose;
                s.members = {memberOf(pane, reviewed, true)};
                s.name = s.members[0].name;
                s.workspaceID = space.id;
                s.workspaceName = space.name;
                // No pending merges are passed in, so a loose pane needs the user just for being
                // blocked, failed, or done and unreviewed.
                s.state = rollup(s.members, {});
                s.cost = cost(pane.id).value_or(Cost::zero());
                s.nothingToLand = space.isRemote() || !pane.worktreePath || pane.worktreePath->empty();
                out.push_back(std::move(s));
            }
    return out;
}

// The order of the tests decides the state. With one member done but unreviewed and another
// running, the run is running; when the second finishes, the same unreviewed member makes it
// needsYou. A blocked or failed member, or a pending merge, outranks running work. State::failed
// does not come from here, since a failed member asks for the user.
RunSummary::State RunSummary::rollup(const std::vector<RunMember>& members, const std::set<std::string>& pendingMergePaneIDs) {
    using S = AgentPane::Status;
    auto any = [&](auto pred) { return std::any_of(members.begin(), members.end(), pred); };
    if (any([](const RunMember& m) { return m.status == S::blocked || m.status == S::failed; })) return State::needsYou;
    if (any([&](const RunMember& m) { return pendingMergePaneIDs.count(m.paneID) > 0; })) return State::needsYou;
    if (any([](const RunMember& m) { return m.status == S::running; })) return State::running;
    if (any([](const RunMember& m) { return m.status == S::done && m.unreviewed; })) return State::needsYou;
    // Must come before the all_of test, which is true for an empty list and would report a run
    // without members as done.
    if (members.empty()) return State::idle;
    if (std::all_of(members.begin(), members.end(), [](const RunMember& m) { return m.status == S::done; }))
        return State::done;
    // Reached by mixtures such as one reviewed done member beside an idle one.
    return State::idle;
}

std::vector<RunSummary> RunSummary::ordered(std::vector<RunSummary> summaries) {
    // One explicit key per summary, so the comparison is a strict weak order: priority, then
    // the latest end first (runs without an end after those with one), then the name.
    using Key = std::tuple<int, int, int64_t, std::string>;
    // Values are negated so that an ascending sort puts the largest first: needsYou gives -4 and
    // lands before running at -3, and of two ends the later has the smaller key. Names are
    // normalised so that composed and decomposed spellings of the same text compare as equal.
    auto keyOf = [](const RunSummary& s) {
        int64_t end = s.endedAt ? std::chrono::duration_cast<std::chrono::nanoseconds>(s.endedAt->time_since_epoch()).count() : 0;
        return Key{-priority(s.state), s.endedAt ? 0 : 1, -end, unicode::nfc(s.name)};
    };
    std::vector<std::pair<Key, RunSummary>> keyed;
    // std::move is just a cast here; the summary is moved inside emplace_back, after keyOf has
    // read it.
    for (auto& s : summaries) keyed.emplace_back(keyOf(s), std::move(s));
    // Compares the keys alone, so summaries with equal keys keep their input order.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<RunSummary> out;
    for (auto& [k, s] : keyed) out.push_back(std::move(s));
    return out;
}

// A run with an opened pull request is listed whatever its state. Without one it must be done and
// have no merge among its outcomes.
std::vector<RunSummary> RunSummary::notLandedYet(const std::vector<RunSummary>& summaries) {
    std::vector<RunSummary> out;
    for (const auto& s : summaries) {
        bool pr = false, merged = false;
        for (const auto& o : s.outcomes) {
            pr |= std::holds_alternative<RunOutcome::PROpened>(o.value);
            merged |= std::holds_alternative<RunOutcome::Merged>(o.value);
        }
        // A workflow's agents work in the main checkout: its work has no branch to land.
        if (s.kind == Kind::workflow || s.nothingToLand) continue;
        if (pr || (!merged && s.state == State::done)) out.push_back(s);
    }
    return out;
}

// Splits by what the user decided, keeping the input order in both lists. Without a disposition a
// run stays live as it is. A seen run stays live too, but needsYou is shown as idle. A settled run
// moves to the settled list unless it is a paused workflow run, which stays live with its state
// unchanged.
RunSummary::Partition RunSummary::partition(const std::vector<RunSummary>& summaries, const RunDispositions& dispositions) {
    Partition p;
    for (const auto& s : summaries) {
        auto d = dispositions.disposition(s.id);
        if (!d) p.live.push_back(s);
        else if (*d == RunDisposition::seen) p.live.push_back(s.state == State::needsYou ? s.demotedToIdle() : s);
        else if (s.stillHolding()) p.live.push_back(s);
        else p.settled.push_back(s);
    }
    return p;
}

}  // namespace kestrune
