/*
 * Rewrites a board's stages as links between nodes plus text added to the agents' tasks. Stages
 * are taken in the planner's order; each one edits a working copy, adds its own links and leaves a
 * tail, the agents that the next stage is linked from. Participants and context nodes are looked
 * up in the input board, which is not altered. The result is kept only if the planner finds waves
 * in it; otherwise the input comes back with a refusal.
 */
#include "Workflow/WorkflowStageCompiler.h"

#include "Support/UUID.h"
#include "Workflow/WorkflowPlanner.h"
#include "Workflow/WorkflowText.h"

namespace kestrune::WorkflowStageCompiler {

namespace {

constexpr const char* kLeadRole = "You are the lead. Produce a clear delegated task brief for the next agent.";
constexpr const char* kDebaterRole = "Write your independent position on this. Be concise and specific.";
constexpr const char* kReviewerRole =
    "Review the work you receive. Give a clear verdict (ACCEPT / REWORK) and concrete feedback.";
constexpr const char* kProducerRole = "You are the producer. Produce the work product for this stage.";

WorkflowNode* firstNode(WorkflowBoard& board, const std::string& id) {
    for (auto& n : board.nodes)
        if (workflowtext::same(n.id, id)) return &n;
    return nullptr;
}

// Puts the text in front of the node's task, separated by a blank line.
void addTask(WorkflowBoard& board, const std::string& text, const std::string& id) {
    if (text.empty()) return;
    WorkflowNode* node = firstNode(board, id);
    // Only a node with an agent part has a task; a missing node or one of another sort is passed
    // over silently.
    if (!node || !node->agent) return;
    std::string current = node->agent->task ? workflowtext::trimmed(*node->agent->task) : std::string();
    node->agent->task = current.empty() ? text : text + "\n\n" + current;
}

// Direction matters and kind does not: an existing review link from a to b also counts, while one
// from b to a does not.
bool hasLink(const std::vector<WorkflowLink>& links, const std::string& from, const std::string& to) {
    for (const auto& l : links)
        if (workflowtext::same(l.fromID, from) && workflowtext::same(l.toID, to)) return true;
    return false;
}

WorkflowLink makeLink(const std::string& from, const std::string& to, WorkflowLinkKind kind) {
    return WorkflowLink{uuid::make(), from, to, kind};
}

std::string quoted(const std::string& label) { return "\"" + label + "\""; }

}  // namespace

Compiled compile(const WorkflowBoard& board) {
    auto stages = WorkflowPlanner::orderedStages(board);
    if (stages.empty()) return Compiled{board, {}, std::nullopt};

    WorkflowBoard working = board;
    std::vector<WorkflowLink> links = board.links;
    std::vector<std::string> notes;
    std::vector<std::string> previousTail;

    for (const auto& stage : stages) {
        std::vector<std::string> participants;
        for (const auto& n : WorkflowPlanner::stageParticipants(stage, board)) participants.push_back(n.id);
        // A stage without participants leaves previousTail alone, so the stages on either side of
        // it are joined directly.
        if (participants.empty()) continue;

        std::string instructions = workflowtext::trimmed(stage.instructions);
        if (!instructions.empty()) {
            // Text goes in front, so what is added later ends up higher: the instructions here and
            // the role further down give role, instructions, own task.
            for (const auto& id : participants) addTask(working, instructions, id);
            notes.push_back(quoted(stage.label) + " instructions move onto each of its agents' tasks.");
        }

        for (const auto& contextID : stage.contextNodeIDs) {
            if (!board.node(contextID)) continue;
            for (const auto& id : participants)
                if (!hasLink(links, contextID, id)) links.push_back(makeLink(contextID, id, WorkflowLinkKind::then));
        }

        std::vector<std::string> tail;
        switch (stage.kind) {
        case WorkflowStageKind::delegate: {
            const std::string& lead = participants.front();
            // With agents a, b and c this links a to b and a to c. The tail is then b and c, so
            // the next stage follows them and not the lead; a lone agent is its own tail.
            for (size_t i = 1; i < participants.size(); ++i)
                links.push_back(makeLink(lead, participants[i], WorkflowLinkKind::delegate));
            addTask(working, kLeadRole, lead);
            if (participants.size() >= 3)
                notes.push_back(quoted(stage.label) + " has " + std::to_string(participants.size()) +
                                " agents; a delegate stage only ever ran the first two. All of them will run now.");
            if (participants.size() > 1) tail.assign(participants.begin() + 1, participants.end());
            else tail = {lead};
            break;
        }
        case WorkflowStageKind::debate:
            notes.push_back(quoted(stage.label) +
                            " is a debate: its agents each ran twice, the second time seeing each other's positions. "
                            "Converted, they run once and in parallel \u2014 the second round is lost.");
            for (const auto& id : participants) addTask(working, kDebaterRole, id);
            tail = participants;
            break;
        case WorkflowStageKind::review: {
            const std::string& producer = participants.front();
            for (size_t i = 1; i < participants.size(); ++i) {
                links.push_back(makeLink(producer, participants[i], WorkflowLinkKind::review));
                addTask(working, kReviewerRole, participants[i]);
            }
            addTask(working, kProducerRole, producer);
            // The producer stays in the tail beside its reviewers, so the next stage is linked
            // from the work as well as from the verdicts.
            tail = participants;
            break;
        }
        }

        // Joins each tail agent to each agent of this stage: a tail of b and c before d and e
        // gives four links. An agent in both stages is not linked to itself, and a pair already
        // linked gets no second link.
        for (const auto& from : previousTail)
            for (const auto& to : participants)
                if (!workflowtext::same(from, to) && !hasLink(links, from, to))
                    links.push_back(makeLink(from, to, WorkflowLinkKind::then));
        previousTail = std::move(tail);
    }

    working.stages.clear();
    working.links = std::move(links);
    if (!WorkflowPlanner::linkWaves(working).empty()) {
        notes.push_back("The stage pills are removed; the agents keep their positions and connections become the plan.");
        return Compiled{std::move(working), std::move(notes), std::nullopt};
    }
    // The notes are dropped because none of their changes took place. A single stage with one
    // agent and no context node, for instance, adds no link at all.
    return Compiled{board, {},
                    "This board's agents have nothing wired to them, and connections are what a converted board runs "
                    "from \u2014 it would execute nothing. Attach a context node to the stage, or add a second stage, "
                    "then convert."};
}

}  // namespace kestrune::WorkflowStageCompiler
