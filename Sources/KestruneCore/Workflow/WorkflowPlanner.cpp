/*
 * Works out run order and reachability on a board without changing it. Stages are ordered by
 * group, priority and id, while link flows are peeled into waves of agents whose predecessors are
 * done. The loop, root and trigger queries walk the same links. Ids go through the text helpers
 * for comparison, so every set and map keyed by id here uses the same ordering, and ties fall back
 * to the id to keep results repeatable.
 */
#include "Workflow/WorkflowPlanner.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>

#include "Workflow/WorkflowText.h"

namespace kestrune::WorkflowPlanner {

namespace {

// The largest value, so whatever lacks a priority or a group order sorts last.
constexpr int64_t kNoPriority = std::numeric_limits<int64_t>::max();

// Ids compared and ordered as text; canonically equivalent ids are one key.
struct TextLess {
    // Must agree with workflowtext::same: a container treats two ids as one key when neither is
    // less than the other.
    bool operator()(const std::string& a, const std::string& b) const { return workflowtext::less(a, b); }
};
using IdSet = std::set<std::string, TextLess>;

bool isCandidate(const WorkflowNode& n) {
    return n.kind == WorkflowNodeKind::agent && n.agent && n.agent->enabled;
}

int64_t priorityOf(const WorkflowNode& n) { return n.agent ? n.agent->runPriority : kNoPriority; }

bool waveLess(const WorkflowNode& a, const WorkflowNode& b) {
    int64_t pa = priorityOf(a), pb = priorityOf(b);
    // Lower numbers run first; the id settles equal priorities so that board order does not affect
    // the wave.
    if (pa != pb) return pa < pb;
    return workflowtext::less(a.id, b.id);
}

bool participantLess(const WorkflowNode& a, const WorkflowNode& b) {
    bool la = a.agent && a.agent->isLead, lb = b.agent && b.agent->isLead;
    // When exactly one of the two is a lead, that one goes first; otherwise priority and id
    // decide.
    if (la != lb) return la;
    return waveLess(a, b);
}

IdSet loopLinkIDs(const WorkflowBoard& board) {
    IdSet ids;
    for (const auto& loop : board.loops) ids.insert(loop.linkID);
    return ids;
}

std::string trimmedOrEmpty(const std::optional<std::string>& s) { return s ? workflowtext::trimmed(*s) : std::string(); }

}  // namespace

std::vector<WorkflowNode> stageParticipants(const WorkflowStage& stage, const WorkflowBoard& board) {
    std::vector<WorkflowNode> result;
    for (const auto& id : stage.agentNodeIDs) {
        const WorkflowNode* n = board.node(id);
        // Ids without a node, and nodes without an enabled agent, are dropped silently, so the
        // result may be empty.
        if (n && n->agent && n->agent->enabled) result.push_back(*n);
    }
    std::stable_sort(result.begin(), result.end(), participantLess);
    return result;
}

std::vector<WorkflowStage> orderedStages(const WorkflowBoard& board) {
    std::map<std::string, int64_t, TextLess> groupOrder;
    for (const auto& g : board.groups) groupOrder.emplace(g.id, g.order);  // first record wins

    struct Keyed {
        int64_t groupKey;
        int64_t lowest;
        WorkflowStage stage;
    };
    std::vector<Keyed> keyed;
    for (const auto& stage : board.stages) {
        auto participants = stageParticipants(stage, board);
        // A stage with nobody to run it is left out of the order altogether.
        if (participants.empty()) continue;
        // The group's order applies only if all participants share one group that the board knows.
        // One ungrouped participant, two different groups or an unknown group id leaves the stage
        // behind those with a smaller group order.
        int64_t groupKey = kNoPriority;
        bool allGrouped = std::all_of(participants.begin(), participants.end(),
                                      [](const WorkflowNode& n) { return n.groupID.has_value(); });
        if (allGrouped) {
            IdSet distinct;
            for (const auto& n : participants) distinct.insert(*n.groupID);
            if (distinct.size() == 1) {
                auto it = groupOrder.find(*distinct.begin());
                if (it != groupOrder.end()) groupKey = it->second;
            }
        }
        int64_t lowest = kNoPriority;
        // A stage ranks by its most urgent participant: priorities 5 and 2 give it 2.
        for (const auto& n : participants) lowest = std::min(lowest, priorityOf(n));
        keyed.push_back({groupKey, lowest, stage});
    }
    // Group order outranks priority: a stage in group 1 with priority 9 runs before one in group 2
    // with priority 1.
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.groupKey != b.groupKey) return a.groupKey < b.groupKey;
        if (a.lowest != b.lowest) return a.lowest < b.lowest;
        return workflowtext::less(a.stage.id, b.stage.id);
    });
    std::vector<WorkflowStage> result;
    for (auto& k : keyed) result.push_back(std::move(k.stage));
    return result;
}

// Peels the link graph layer by layer. With A to B, A to C, B to D and C to D, the waves are {A},
// {B, C}, {D}; with A completed they are {B, C}, {D}.
std::vector<std::vector<WorkflowNode>> linkWaves(const WorkflowBoard& board, const std::set<std::string>& completedIn) {
    IdSet completed(completedIn.begin(), completedIn.end());
    std::vector<const WorkflowNode*> candidates;
    std::map<std::string, const WorkflowNode*, TextLess> candidateByID;
    // The first candidate with an id wins; a later one with the same id is ignored, so the list
    // and the map stay in step.
    for (const auto& n : board.nodes)
        if (isCandidate(n) && candidateByID.emplace(n.id, &n).second) candidates.push_back(&n);

    IdSet loopLinks = loopLinkIDs(board);
    // Links to any kind of node count here, so an agent tied only to a context node still takes
    // part.
    IdSet linked;
    for (const auto& l : board.links) {
        linked.insert(l.fromID);
        linked.insert(l.toID);
    }

    IdSet pending;
    // Where there are several candidates, those without any link are in no wave.
    for (const auto* n : candidates)
        if (linked.count(n->id) && !completed.count(n->id)) pending.insert(n->id);
    // A board's only agent needs no link to say when it runs.
    if (candidates.size() == 1 && !linked.count(candidates.front()->id) && !completed.count(candidates.front()->id))
        return {{*candidates.front()}};
    if (pending.empty()) return {};

    std::map<std::string, int64_t, TextLess> inDegree;
    std::map<std::string, std::vector<std::string>, TextLess> dependents;
    for (const auto& id : pending) inDegree[id] = 0;
    for (const auto& l : board.links) {
        // Only links between candidates hold a node back; one from a disabled agent or a context
        // node does not delay its target.
        if (!candidateByID.count(l.fromID) || !candidateByID.count(l.toID)) continue;
        // Completed sources are already satisfied, and loop links and self-links would block their
        // target for ever. Each link counted below therefore starts at a pending node, whose
        // release lowers the count again.
        if (workflowtext::same(l.fromID, l.toID) || loopLinks.count(l.id) || completed.count(l.fromID)) continue;
        inDegree[l.toID] += 1;
        dependents[l.fromID].push_back(l.toID);
    }

    auto nodesOf = [&](const std::vector<std::string>& ids) {
        std::vector<WorkflowNode> wave;
        for (const auto& id : ids) wave.push_back(*candidateByID.at(id));
        std::stable_sort(wave.begin(), wave.end(), waveLess);
        return wave;
    };

    std::vector<std::vector<WorkflowNode>> waves;
    while (!pending.empty()) {
        std::vector<std::string> ready;
        for (const auto& id : pending)
            if (inDegree[id] == 0) ready.push_back(id);
        // Nothing is ready, so the rest contains a cycle. The remaining nodes, including those
        // downstream of it, go out as one last wave, which also ends the loop.
        if (ready.empty()) {
            waves.push_back(nodesOf(std::vector<std::string>(pending.begin(), pending.end())));
            break;
        }
        waves.push_back(nodesOf(ready));
        // Degrees drop only after the whole wave is collected, so a node never shares a wave with
        // its predecessor.
        for (const auto& id : ready) {
            pending.erase(id);
            for (const auto& d : dependents[id]) inDegree[d] -= 1;
        }
    }
    return waves;
}

std::vector<std::string> upstreamIDs(std::string_view nodeID, const WorkflowBoard& board) {
    std::vector<std::string> result;
    for (const auto& l : board.links)
        if (workflowtext::same(l.toID, nodeID) && !workflowtext::same(l.fromID, nodeID)) result.push_back(l.fromID);
    return result;
}

// Intersects what the loop link's target reaches forward with what its source reaches backward.
// For A to B to C with loop link C to A this gives A, B, C; a side branch B to X is left out
// because X does not lead back to C.
std::vector<std::string> loopSpan(const WorkflowLoop& loop, const WorkflowBoard& board) {
    const WorkflowLink* loopLink = nullptr;
    for (const auto& l : board.links)
        if (workflowtext::same(l.id, loop.linkID)) {
            loopLink = &l;
            break;
        }
    if (!loopLink) return {};
    // Links of all declared loops are ignored, not just this one, so another loop cannot widen the
    // span.
    IdSet loopLinks = loopLinkIDs(board);
    std::vector<const WorkflowLink*> plain;
    for (const auto& l : board.links)
        if (!loopLinks.count(l.id)) plain.push_back(&l);

    auto reach = [&](const std::string& start, bool forward) {
        IdSet seen{start};
        std::vector<std::string> stack{start};
        while (!stack.empty()) {
            std::string at = stack.back();
            stack.pop_back();
            for (const auto* l : plain) {
                // Swapping the ends lets one search serve both directions.
                const std::string& from = forward ? l->fromID : l->toID;
                const std::string& to = forward ? l->toID : l->fromID;
                if (workflowtext::same(from, at) && seen.insert(to).second) stack.push_back(to);
            }
        }
        return seen;
    };
    IdSet forward = reach(loopLink->toID, true);
    IdSet backward = reach(loopLink->fromID, false);
    std::vector<std::string> span;
    for (const auto& n : board.nodes)
        if (forward.count(n.id) && backward.count(n.id)) span.push_back(n.id);
    return span;
}

// Reports agents of the first wave only, and only on boards without stages and without a board
// task. An agent is cleared by its own task, by a context node feeding it, or by a prompt that
// differs from every preset.
std::vector<std::string> tasklessRootIDs(const WorkflowBoard& board) {
    if (!board.stages.empty()) return {};
    auto waves = linkWaves(board);
    if (waves.empty()) return {};
    if (!workflowtext::trimmed(board.task).empty()) return {};
    std::vector<std::string> presets;
    for (auto preset : allWorkflowRolePresets()) presets.push_back(workflowtext::trimmed(WorkflowRoleTemplates::prompt(preset)));

    std::vector<std::string> result;
    for (const auto& n : waves.front()) {
        if (!n.agent) continue;
        if (!trimmedOrEmpty(n.agent->task).empty()) continue;
        bool fedByContext = false;
        for (const auto& up : upstreamIDs(n.id, board)) {
            const WorkflowNode* u = board.node(up);
            if (u && u->context) {
                fedByContext = true;
                break;
            }
        }
        if (fedByContext) continue;
        std::string prompt = workflowtext::trimmed(n.agent->systemPrompt);
        // Both sides are trimmed, so surrounding whitespace does not make a preset look
        // customised.
        if (std::find(presets.begin(), presets.end(), prompt) == presets.end()) continue;
        result.push_back(n.id);
    }
    return result;
}

std::optional<WorkflowBoard> triggeredSubgraph(std::string_view cronNodeID, const WorkflowBoard& board) {
    std::vector<std::string> stack;
    for (const auto& l : board.links)
        if (workflowtext::same(l.fromID, cronNodeID)) stack.push_back(l.toID);
    IdSet reached;
    while (!stack.empty()) {
        std::string id = stack.back();
        stack.pop_back();
        const WorkflowNode* n = board.node(id);
        // The walk passes through agent nodes only, disabled ones included; any other kind ends
        // that path. The reached check also stops it on cycles.
        if (!n || n->kind != WorkflowNodeKind::agent || reached.count(id)) continue;
        reached.insert(id);
        for (const auto& l : board.links)
            if (workflowtext::same(l.fromID, id)) stack.push_back(l.toID);
    }
    if (reached.empty()) return std::nullopt;

    IdSet subgraph = reached;
    // Context nodes join after the walk and only by a direct link to a reached agent, so they
    // never extend it.
    for (const auto& n : board.nodes) {
        if (n.kind != WorkflowNodeKind::context) continue;
        for (const auto& l : board.links)
            if (workflowtext::same(l.fromID, n.id) && reached.count(l.toID)) {
                subgraph.insert(n.id);
                break;
            }
    }
    // Copying the whole board keeps its other fields, such as task and loops; only nodes and links
    // are filtered. A link needs both ends in the subgraph, so none is left dangling.
    WorkflowBoard copy = board;
    copy.nodes.clear();
    copy.links.clear();
    for (const auto& n : board.nodes)
        if (subgraph.count(n.id)) copy.nodes.push_back(n);
    for (const auto& l : board.links)
        if (subgraph.count(l.fromID) && subgraph.count(l.toID)) copy.links.push_back(l);
    return copy;
}

}  // namespace kestrune::WorkflowPlanner
