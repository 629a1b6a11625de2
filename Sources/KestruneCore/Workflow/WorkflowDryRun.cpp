/*
 * Works out what a board would run and what it might cost, without starting any agent. Plan()
 * first gathers raw waves from the stages or, failing those, from the links, then turns each agent
 * into a priced entry with its context and gates. Loop rounds are added for the worst case, and
 * the warnings are drawn from the finished waves and costs. Text() prints that result and computes
 * no plan of its own.
 */
#include "Workflow/WorkflowDryRun.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "Support/Joined.h"
#include "Workflow/WorkflowPlanner.h"
#include "Workflow/WorkflowText.h"

namespace kestrune {

namespace {

// Common shape for both sources of waves, so the pricing step need not know which one was used.
// Waves made from links have no label and no extra ids.
struct RawWave {
    std::optional<std::string> label;
    std::vector<std::string> extraIDs;
    std::vector<WorkflowNode> nodes;
};

// Upstream ids come first and the stage's own context ids follow, skipping those already present,
// so a source that is both linked and staged is listed once. Ids that match no node, or a node
// without a context part, yield no line.
std::vector<std::string> contextLines(const std::string& nodeID, const std::vector<std::string>& extra,
                                      const WorkflowBoard& board) {
    auto ids = WorkflowPlanner::upstreamIDs(nodeID, board);
    for (const auto& id : extra)
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    std::vector<std::string> lines;
    for (const auto& id : ids) {
        const WorkflowNode* n = board.node(id);
        if (n && n->context) lines.push_back(n->context->title + " \u2014 " + n->context->urlOrPath);
    }
    return lines;
}

using text::joined;

// The command and score kinds carry a command and its folder; the rest carry a summary alone, and
// text() prints the "$" and "in" lines when both are set.
WorkflowDryRun::Gate gateLine(const WorkflowGate& gate, const std::string& workingDirectory) {
    using Kind = WorkflowGate::Kind;
    switch (gate.kind) {
    case Kind::fileExists: return {"fileExists \u00b7 " + gate.path, std::nullopt, std::nullopt};
    case Kind::command:
        return {std::string("command \u00b7 expects exit ") + (gate.expectExitZero ? "0" : "non-zero"), gate.command,
                workingDirectory};
    case Kind::diffTouchesOnly: return {"diffTouchesOnly \u00b7 " + joined(gate.globs, ", "), std::nullopt, std::nullopt};
    case Kind::outputMatches: return {"outputMatches \u00b7 /" + gate.regex + "/", std::nullopt, std::nullopt};
    case Kind::score:
        return {"score \u00b7 needs at least " + std::to_string(gate.atLeast), gate.command, workingDirectory};
    }
    return {};
}

// Whether some word of the command, taken as a program path, names `name`.
bool mentionsCommand(const std::string& command, const std::string& name) {
    // Compares the last non-empty path piece, so "/usr/bin/tool" and "tool/" both name "tool". A
    // word made of slashes alone is compared whole.
    auto names = [&](const std::string& piece) {
        std::string last;
        size_t start = 0;
        while (start <= piece.size()) {
            size_t slash = piece.find('/', start);
            std::string part = piece.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
            if (!part.empty()) last = part;
            if (slash == std::string::npos) break;
            start = slash + 1;
        }
        return (last.empty() ? piece : last) == name;
    };
    std::string piece;
    for (char c : command) {
        if (std::string_view(" \t|;&()\n").find(c) != std::string_view::npos) {
            if (!piece.empty() && names(piece)) return true;
            piece.clear();
        } else {
            piece += c;
        }
    }
    // The final word has no separator after it to trigger the test in the loop, so it is tested
    // here.
    return !piece.empty() && names(piece);
}

std::string amountText(double d) {
    Cost c;
    c.dollars = d;
    return c.display().value_or("$0.00");
}

// The format must take exactly two doubles, in the order a then b. Output beyond 255 characters is
// cut off.
std::string formatDollars(const char* format, double a, double b) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, format, a, b);
    return buffer;
}

// Needs the finished waves and the worst-case cost, so it has to run after both. The warnings keep
// a fixed order: empty plan, agents left out, missing tasks, score gates, then the cost ceiling.
std::vector<std::string> boardWarnings(const WorkflowBoard& board, const std::vector<WorkflowDryRun::Wave>& waves,
                                  const std::optional<Cost>& worstCase) {
    std::vector<std::string> out;
    // Waves can exist with no agents in them, so the nodes are tested rather than the wave count.
    bool anyNode = std::any_of(waves.begin(), waves.end(), [](const auto& w) { return !w.nodes.empty(); });
    if (!anyNode) out.push_back("nothing would run \u2014 connect the agents, or put them in a stage");
    auto planned = [&](const std::string& id) {
        for (const auto& w : waves)
            for (const auto& n : w.nodes)
                if (n.nodeID == id) return true;
        return false;
    };
    for (const auto& node : board.nodes) {
        if (node.kind != WorkflowNodeKind::agent || !node.agent) continue;
        // A disabled agent gets this message alone; the check against the plan applies to enabled
        // ones.
        if (!node.agent->enabled) out.push_back(node.agent->persona + " is off \u2014 it will not run");
        else if (!planned(node.id)) out.push_back(node.agent->persona + " is not wired into the plan \u2014 it will not run");
    }
    for (const auto& id : WorkflowPlanner::tasklessRootIDs(board)) {
        // The id stands in until a node with an agent part supplies its persona.
        std::string name = id;
        for (const auto& node : board.nodes)
            if (node.agent && workflowtext::same(node.id, id)) {
                name = node.agent->persona;
                break;
            }
        out.push_back(name + " starts with a role but no task");
    }
    for (const auto& node : board.nodes) {
        if (node.kind != WorkflowNodeKind::agent || !node.agent || !node.agent->gates) continue;
        // An empty profile id is skipped below, as there would be no program name to look for.
        std::string p = workflowtext::trimmed(node.agent->profileID);
        for (const auto& gate : *node.agent->gates) {
            if (gate.kind != WorkflowGate::Kind::score) continue;
            if (!p.empty() && mentionsCommand(gate.command, p))
                out.push_back(node.agent->persona + "'s score gate runs `" + p +
                              "` \u2014 the same agent that produced the work would be grading it");
        }
    }
    // The worst case is set when some loop adds rounds, so a board without them gives no warning
    // here. A total equal to the ceiling passes: with a ceiling of 5.00, 5.00 is silent and 7.50
    // warns.
    if (board.costCeiling && worstCase && worstCase->dollars && *board.costCeiling < *worstCase->dollars)
        out.push_back(formatDollars("loops could spend ~$%.2f, over the $%.2f ceiling \u2014 the run would pause mid-loop",
                                    *worstCase->dollars, *board.costCeiling));
    return out;
}

}  // namespace

WorkflowDryRun WorkflowDryRun::plan(const WorkflowBoard& board, const std::string& workingDirectory,
                                    const Estimate& estimate) {
    std::vector<RawWave> raw;
    auto stages = WorkflowPlanner::orderedStages(board);
    // Any ordered stage makes the stages decide the waves; links are used for that when there are
    // none.
    if (!stages.empty()) {
        for (const auto& stage : stages) {
            RawWave w{stage.label, stage.contextNodeIDs, {}};
            for (const auto& id : stage.agentNodeIDs) {
                const WorkflowNode* n = board.node(id);
                // Unknown ids, nodes without an agent part and disabled agents are dropped here,
                // which may leave a wave empty but still numbered.
                if (n && n->agent && n->agent->enabled) w.nodes.push_back(*n);
            }
            raw.push_back(std::move(w));
        }
    } else {
        for (auto& layer : WorkflowPlanner::linkWaves(board)) raw.push_back(RawWave{std::nullopt, {}, std::move(layer)});
    }

    WorkflowDryRun result;
    result.boardName = board.name;
    result.workingDirectory = workingDirectory;
    std::vector<Cost> estimates;
    std::map<std::string, Cost> byNode;
    for (size_t i = 0; i < raw.size(); ++i) {
        Wave wave;
        // Numbered from 1 for display.
        wave.index = static_cast<int64_t>(i + 1);
        wave.label = raw[i].label;
        for (const auto& n : raw[i].nodes) {
            if (!n.agent) continue;
            const auto& agent = *n.agent;
            Node node;
            node.nodeID = n.id;
            node.persona = agent.persona;
            node.profileID = agent.profileID;
            node.estimate = estimate(agent);
            if (!node.estimate) {
                // Each profile is listed once, in the order first met, however many of its agents
                // lack an estimate.
                if (std::find(result.unpricedProfiles.begin(), result.unpricedProfiles.end(), agent.profileID) ==
                    result.unpricedProfiles.end())
                    result.unpricedProfiles.push_back(agent.profileID);
            } else {
                estimates.push_back(*node.estimate);
                // emplace keeps the first estimate for an id, while the list above takes one entry
                // for each time the agent appears in a wave.
                byNode.emplace(n.id, *node.estimate);
            }
            std::string model = agent.model ? workflowtext::trimmed(*agent.model) : std::string();
            // A model that is absent or blank shows as "default".
            node.model = model.empty() ? "default" : model;
            std::string task = agent.task ? workflowtext::trimmed(*agent.task) : std::string();
            if (!task.empty()) node.task = task;
            node.contextSources = contextLines(n.id, raw[i].extraIDs, board);
            if (agent.gates)
                for (const auto& g : *agent.gates) node.gates.push_back(gateLine(g, workingDirectory));
            wave.nodes.push_back(std::move(node));
        }
        result.waves.push_back(std::move(wave));
    }

    std::vector<Cost> extraRounds;
    for (const auto& loop : board.loops) {
        // A loop with a reason to be invalid adds nothing to the worst case.
        if (loop.invalidReason(board.links)) continue;
        std::vector<Cost> round;
        for (const auto& id : WorkflowPlanner::loopSpan(loop, board)) {
            // Members of the span without an estimate are passed over, so the worst case covers
            // priced agents alone.
            auto it = byNode.find(id);
            if (it != byNode.end()) round.push_back(it->second);
        }
        // The first round is already in the base estimates, so a cap of 3 adds two more. Agents at
        // $1 and $2 add four entries worth $6 to their base $3. A cap below 2 adds none.
        if (loop.maxRounds >= 2 && !round.empty())
            for (int64_t r = 0; r < loop.maxRounds - 1; ++r) extraRounds.insert(extraRounds.end(), round.begin(), round.end());
    }
    result.estimatedCost = Cost::sum(estimates);
    // Without extra rounds the worst case stays unset, which keeps its line out of text() and
    // skips the ceiling warning.
    if (!extraRounds.empty()) {
        std::vector<Cost> all = estimates;
        all.insert(all.end(), extraRounds.begin(), extraRounds.end());
        result.worstCaseCost = Cost::sum(all);
    }
    result.warnings = boardWarnings(board, result.waves, result.worstCaseCost);
    return result;
}

std::string WorkflowDryRun::text() const {
    std::vector<std::string> lines;
    lines.push_back("Dry run \u00b7 " + boardName);
    lines.push_back(workingDirectory);
    lines.push_back("");
    size_t total = 0, priced = 0;
    for (const auto& wave : waves) {
        std::string head = "Wave " + std::to_string(wave.index);
        if (wave.label) head += " \u00b7 " + *wave.label;
        lines.push_back(head);
        for (const auto& node : wave.nodes) {
            // Counts entries across waves, so an agent planned in two waves counts twice.
            ++total;
            if (node.estimate) ++priced;
            // An estimate without a dollar amount also shows as unknown.
            std::string cost = node.estimate && node.estimate->dollars ? "~" + amountText(*node.estimate->dollars)
                                                                       : "cost unknown";
            lines.push_back("  \u2022 " + node.persona + " \u2014 " + node.profileID + " \u00b7 " + node.model + "   " + cost);
            if (node.task) lines.push_back("      task: " + *node.task);
            for (const auto& c : node.contextSources) lines.push_back("      context: " + c);
            for (const auto& g : node.gates) {
                lines.push_back("      gate: " + g.summary);
                if (g.command && g.workingDirectory) {
                    lines.push_back("        $ " + *g.command);
                    lines.push_back("        in " + *g.workingDirectory);
                }
            }
        }
        lines.push_back("");
    }
    // Depends on there being no waves at all; a wave without agents still prints its heading.
    if (waves.empty()) lines.push_back("Nothing would run.");
    std::string amount = estimatedCost.dollars ? amountText(*estimatedCost.dollars) : "$0.00";
    lines.push_back("Estimated cost: ~" + amount + " \u00b7 " + std::to_string(priced) + " of " + std::to_string(total) +
                    " agent" + (total == 1 ? "" : "s") + " priced");
    if (worstCaseCost && worstCaseCost->dollars)
        lines.push_back("If every loop runs to its cap: ~" + amountText(*worstCaseCost->dollars));
    if (!unpricedProfiles.empty()) lines.push_back("No cost history yet for: " + joined(unpricedProfiles, ", "));
    for (const auto& w : warnings) lines.push_back("! " + w);
    return joined(lines, "\n");
}

}  // namespace kestrune
