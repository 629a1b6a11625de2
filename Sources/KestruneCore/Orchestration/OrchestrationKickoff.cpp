/*
 * Turns a kickoff request into an orchestrator pane in the workspace state, and holds the small
 * decisions about sending a prompt to a started agent. kickoffOrchestration mints the profiles,
 * selects or adds a tab, composes the prompt, places the pane and records the configuration on the
 * tab. The order matters, since the pane needs the minted profile and is placed in the selected
 * space. The result is the pane's id, or an empty string when there is no tab to put it in; steps
 * taken before that are not undone.
 */
#include "Orchestration/OrchestrationKickoff.h"

#include <set>

#include "Orchestration/OrchestrationPrompt.h"
#include "Workspace/OrchestrationSkills.h"
#include "Orchestration/TransientLaunchProfiles.h"
#include "Support/UUID.h"
#include "Support/Unicode.h"
#include "Workspace/SkillCatalog.h"

namespace kestrune {

namespace {

// The result points into the state, so it has to be looked up again after a step that may add or
// remove spaces.
WorkspaceSpace* spaceByID(WorkspaceState& state, const std::string& id) {
    for (auto& s : state.spaces)
        if (s.id == id) return &s;
    return nullptr;
}

WorkspaceTab* tabByID(WorkspaceSpace& space, const std::string& id) {
    for (auto& t : space.tabs)
        if (t.id == id) return &t;
    return nullptr;
}

// The first name of the fixed list that no pane of the workspace carries yet.
std::optional<std::string> freePaneName(const WorkspaceSpace& space) {
    // Names are compared in lower case, so a pane called Ada rules out ada. When the whole list is
    // taken, nothing is returned and the new pane stays unnamed.
    std::set<std::string> taken;
    for (const auto& t : space.tabs)
        for (const auto& p : t.panes)
            if (p.name) taken.insert(unicode::lowercased(*p.name));
    for (const auto& candidate : automaticPaneNameList())
        if (!taken.count(unicode::lowercased(candidate))) return candidate;
    return std::nullopt;
}

OrchestrationConfig::Member memberOf(const OrchestrationWorker& w) { return {w.profile.id, w.model, w.skillIDs}; }

}  // namespace

std::string kickoffOrchestration(WorkspaceState& state, const OrchestrationKickoff& r) {
    const std::string goal = unicode::trimmed(r.goal);
    const std::string name = unicode::trimmed(r.name);

    AgentLaunchProfile orchestratorProfile = mintModelProfile(state, r.orchestrator, r.orchestratorModel, "orch", true, {});
    for (const auto& w : r.workers) mintModelProfile(state, w.profile, w.model, "orch", true, w.skillIDs);
    if (r.reviewer) mintModelProfile(state, r.reviewer->profile, r.reviewer->model, "orch-reviewer", true, r.reviewer->skillIDs);
    if (r.prReviewer)
        mintModelProfile(state, r.prReviewer->profile, r.prReviewer->model, "orch-prreviewer", true, r.prReviewer->skillIDs);

    auto fromGoal = AgentPane::nameFromTask(goal, 24);
    std::string tabName = !name.empty() ? name : fromGoal.value_or("orchestrator");

    std::string tabID;
    if (r.reuseTabID) {
        for (auto& space : state.spaces) {
            // The tab may be in a space that is not selected. That space is selected too, because
            // the pane is later placed by looking in the selected space. An id found nowhere
            // leaves tabID empty, and a new tab is made.
            if (!tabByID(space, *r.reuseTabID)) continue;
            state.selectedSpaceID = space.id;
            state.selectTab(*r.reuseTabID);
            state.renameTab(*r.reuseTabID, tabName);
            tabID = *r.reuseTabID;
            break;
        }
    }
    if (tabID.empty()) {
        tabID = state.addTab(tabName);
        if (tabID.empty()) return {};
        state.selectTab(tabID);
    }

    std::string prompt = r.promptOverride
                             ? *r.promptOverride
                             : OrchestrationPrompt::preview(goal, r.workers, r.maxRework, r.reviewer, r.prReviewer,
                                                            r.autoCloseWorkers, r.orchestratorSkillIDs, r.skillCatalog,
                                                            r.sharedMemory);
    // These are the ids on the minted profile, and their appendix is added behind an override as
    // well.
    if (!orchestratorProfile.skillIDs.empty()) {
        std::set<std::string> ids(orchestratorProfile.skillIDs.begin(), orchestratorProfile.skillIDs.end());
        std::string appendix =
            OrchestrationSkills::appendix(SkillCatalog::resolveActive(ids, OrchestrationSkills::catalog()));
        if (!appendix.empty()) prompt += "\n\n" + appendix;
    }

    // Looked up only now, because addTab may have moved what an earlier pointer referred to.
    WorkspaceSpace* space = spaceByID(state, state.selectedSpaceID);
    WorkspaceTab* tab = space ? tabByID(*space, tabID) : nullptr;
    if (!space || !tab) return {};

    std::optional<std::string> paneName;
    if (!name.empty()) paneName = name;
    else if (fromGoal) paneName = fromGoal;
    else paneName = freePaneName(*space);

    AgentPane pane;
    pane.id = uuid::make();
    pane.kind = orchestratorProfile.kind;
    pane.autoStart = true;
    pane.status = AgentPane::Status::idle;
    pane.launchProfileID = orchestratorProfile.id;
    pane.taskSummary = prompt;
    pane.name = paneName;
    pane.isOrchestrator = true;
    pane = AgentPane::make(pane);

    // The tree is read before the pane is added, and the selection changes only after the insert,
    // because autoInserting is given the pane that was selected until now.
    auto tree = tab->effectivePaneTree();
    tab->panes.push_back(pane);
    tab->paneTree = tree ? tree->autoInserting(pane.id, tab->selectedPaneID, PanePlacement::maxAcross())
                         : WorkspacePaneTree::leaf(pane.id);
    tab->selectedPaneID = pane.id;
    tab->applyOrchestratorHeroFractions();
    space->selectedTabID = tab->id;

    OrchestrationConfig config;
    if (!name.empty()) config.name = name;
    config.goal = goal;
    // The record keeps the ids of the profiles in the request, while the pane carries the id of
    // the profile mintModelProfile returned.
    config.orchestrator = {r.orchestrator.id, r.orchestratorModel, r.orchestratorSkillIDs};
    for (const auto& w : r.workers) config.workers.push_back(memberOf(w));
    if (r.reviewer) config.reviewer = memberOf(*r.reviewer);
    if (r.prReviewer) config.prReviewer = memberOf(*r.prReviewer);
    config.maxRework = r.maxRework;
    config.autoCloseWorkers = r.autoCloseWorkers;
    config.promptOverride = r.promptOverride;
    config.startedAt = dates::now();
    tab->orchestration = config;
    return pane.id;
}

namespace PromptDelivery {

bool shouldDeliver(bool needsPostLaunchSend, bool autoStart, bool alreadyDelivered, const std::string& prompt) {
    return needsPostLaunchSend && autoStart && !alreadyDelivered && !unicode::trimmed(prompt).empty();
}

Step step(const std::vector<std::string>& tails, size_t maxPolls) {
    if (tails.size() >= 2) {
        // Two equal polls in a row that are not blank mean the text has settled. With maxPolls 3,
        // the polls a, b wait, a, b, b send, and a, b, c give up. Settling is tested before the
        // limit, so a match on the last poll still sends.
        std::string last = unicode::trimmed(tails.back());
        if (!last.empty() && last == unicode::trimmed(tails[tails.size() - 2])) return Step::send;
    }
    return tails.size() < maxPolls ? Step::wait : Step::giveUp;
}

std::optional<AgentPane::Status> statusAfter(Step step) {
    // Waiting and sending give no new status; only giving up marks the pane as blocked.
    if (step == Step::giveUp) return AgentPane::Status::blocked;
    return std::nullopt;
}

}  // namespace PromptDelivery

}  // namespace kestrune
