// The runner's panes: which pane each node's agent works in across runs, which the run holds,
// what a pane's program last said, and whether the board's agents can start at all.
#include <algorithm>
#include <set>

#include "Support/Joined.h"
#include "Support/Unicode.h"
#include "Workflow/WorkflowStore.h"
#include "WorkflowEngine/WorkflowPaneDriver.h"
#include "WorkflowEngine/WorkflowRunner.h"

namespace kestrune {

using text::joined;

std::string WorkflowRunner::launchObstacle(const WorkflowBoard& board) const {
    if (fakeAgentTurn || !panes_ || !panes_->isBound()) return {};
    // Nodes of one profile share the reason; it is said once, with all their names.
    std::vector<std::pair<std::string, std::vector<std::string>>> found;
    for (const auto& n : board.nodes) {
        if (n.kind != WorkflowNodeKind::agent || !n.agent || !n.agent->enabled) continue;
        auto why = panes_->launchObstacle(n.agent->profileID);
        if (!why) continue;
        std::string name = unicode::trimmed(n.agent->persona).empty() ? n.id : n.agent->persona;
        auto same = std::find_if(found.begin(), found.end(), [&](const auto& f) { return f.first == *why; });
        if (same == found.end()) found.push_back({*why, {name}});
        else same->second.push_back(name);
    }
    std::vector<std::string> sentences;
    for (const auto& [why, names] : found)
        sentences.push_back(joined(names, ", ") + " cannot start: " + why);
    if (sentences.empty()) return {};
    return "Board '" + board.name + "' was not started. " + joined(sentences, " ");
}

void WorkflowRunner::adoptBoardPanes(const std::string& boardID, const std::string& project) {
    if (!panes_ || panesByBoard_.count(boardID)) return;
    auto store = WorkflowServices::shared().store;
    if (!store) return;
    auto& byNode = panesByBoard_[boardID];
    std::vector<std::string> older;
    // Newest run first: a node's newest record names its pane; the panes that older records name
    // are ones its later runs replaced.
    for (const auto& run : store->runs(boardID, project)) {
        std::vector<WorkflowNodeRun> records = run.nodeRuns;
        if (run.archivedNodeRuns) records.insert(records.end(), run.archivedNodeRuns->begin(), run.archivedNodeRuns->end());
        for (auto it = records.rbegin(); it != records.rend(); ++it) {
            if (!it->paneID || !panes_->hasPane(*it->paneID)) continue;
            auto known = byNode.find(it->nodeID);
            if (known == byNode.end()) byNode[it->nodeID] = *it->paneID;
            else if (known->second != *it->paneID) older.push_back(*it->paneID);
        }
    }
    for (const auto& [node, pane] : byNode)
        if (auto tab = panes_->tabOf(pane)) {
            tabsByBoard_[boardID] = *tab;
            break;
        }
    // Stopped panes of replaced agents would only pile up in the board's tab.
    std::set<std::string> kept;
    for (const auto& [node, pane] : byNode) kept.insert(pane);
    for (const auto& pane : older)
        if (!kept.count(pane) && panes_->hasPane(pane) && !panes_->isAlive(pane)) panes_->closePane(pane);
}

void WorkflowRunner::dropEndedBoardPanes(const std::string& boardID) {
    auto known = panesByBoard_.find(boardID);
    if (!panes_ || known == panesByBoard_.end()) return;
    for (auto it = known->second.begin(); it != known->second.end();) {
        const std::string pane = it->second;
        if (panes_->hasPane(pane) && panes_->isAlive(pane)) {
            ++it;
            continue;
        }
        if (auto tab = panes_->tabOf(pane)) tabsByBoard_[boardID] = *tab;
        panes_->closePane(pane);
        it = known->second.erase(it);
    }
}

void WorkflowRunner::holdPane(const std::string& runID, const std::string& nodeID, const std::string& paneID) {
    panesByRun_[runID][nodeID] = paneID;
    if (panes_) panes_->holdForRun(paneID, true);
}

void WorkflowRunner::releasePanes(const std::string& runID) {
    if (auto it = panesByRun_.find(runID); it != panesByRun_.end() && panes_)
        for (const auto& [node, pane] : it->second) panes_->holdForRun(pane, false);
}

std::optional<std::string> WorkflowRunner::readLastReply(const std::string& paneID) {
    if (!panes_) return std::nullopt;
    if (auto reply = panes_->lastAgentReply(paneID); reply && !unicode::trimmed(*reply).empty()) return reply;
    if (panes_->isBound())
        if (auto screen = panes_->readScreen(paneID, screenLines))
            if (auto text = unicode::trimmed(*screen); !text.empty()) return text;
    return std::nullopt;
}

std::string WorkflowRunner::lastWords(const std::string& paneID) const {
    if (!panes_) return {};
    auto screen = panes_->readScreen(paneID, screenLines);
    if (!screen) return {};
    // The last few lines that say anything, as the program left them.
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= screen->size()) {
        size_t end = screen->find('\n', start);
        if (end == std::string::npos) end = screen->size();
        if (auto line = unicode::trimmed(screen->substr(start, end - start)); !line.empty()) lines.push_back(line);
        start = end + 1;
    }
    constexpr size_t kept = 6;
    if (lines.size() > kept) lines.erase(lines.begin(), lines.end() - kept);
    return capped(joined(lines, "\n"), 600);
}

}  // namespace kestrune
