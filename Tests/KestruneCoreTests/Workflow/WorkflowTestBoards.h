/*
 * Free functions that assemble workflow boards in memory, so a test can state a whole graph in one
 * expression. The node builders set the kind together with the payload that belongs to it and
 * leave the other payloads at their defaults. Links name nodes by id, and board() takes both lists
 * over by move. Ids and link ends are not checked, so a test can also build a board with a
 * dangling link.
 */
#pragma once
// Small builders for test boards.
#include <string>
#include <vector>

#include "Workflow/WorkflowBoard.h"

namespace kestrune::testboards {

inline WorkflowNode agent(const std::string& id, int64_t priority = 0, bool enabled = true, bool lead = false) {
    WorkflowNode n;
    n.id = id;
    n.kind = WorkflowNodeKind::agent;
    WorkflowAgentConfig a;
    a.profileID = "claude";
    a.persona = "P-" + id;
    a.rolePreset = WorkflowRolePreset::custom;
    a.systemPrompt = "hand written";
    a.runPriority = priority;
    a.enabled = enabled;
    a.isLead = lead;
    n.agent = a;
    return n;
}

inline WorkflowNode context(const std::string& id, const std::string& title = "Doc", const std::string& url = "doc.md") {
    WorkflowNode n;
    n.id = id;
    n.kind = WorkflowNodeKind::context;
    n.context = WorkflowContextSource{title, url, 0, {}};
    return n;
}

inline WorkflowNode cron(const std::string& id, int64_t hour, int64_t minute, bool enabled = true) {
    WorkflowNode n;
    n.id = id;
    n.kind = WorkflowNodeKind::cron;
    n.cron = WorkflowCron{hour, minute, enabled};
    return n;
}

inline WorkflowNode action(const std::string& id) {
    WorkflowNode n;
    n.id = id;
    n.kind = WorkflowNodeKind::action;
    n.action = WorkflowActionConfig{"out.md", std::nullopt};
    return n;
}

// The id comes from the two ends, so edge("a", "b") is "a->b". Two links between the same pair
// share that id even when their kinds differ.
inline WorkflowLink edge(const std::string& from, const std::string& to, WorkflowLinkKind kind = WorkflowLinkKind::then) {
    return WorkflowLink{from + "->" + to, from, to, kind};
}

inline WorkflowBoard board(std::vector<WorkflowNode> nodes, std::vector<WorkflowLink> links = {}) {
    WorkflowBoard b;
    b.id = "B";
    b.name = "Board";
    b.nodes = std::move(nodes);
    b.links = std::move(links);
    return b;
}

inline std::vector<std::string> ids(const std::vector<WorkflowNode>& nodes) {
    std::vector<std::string> out;
    for (const auto& n : nodes) out.push_back(n.id);
    return out;
}

}  // namespace kestrune::testboards
