/*
 * Checks kickoffOrchestration, which adds an orchestrator pane and its run record to a
 * WorkspaceState, and the PromptDelivery rules for when a pane's task is sent. The kickoff changes
 * the state in place and returns the new pane's id, or an empty string when there is no space to
 * hold it. Its tests start from one shared fixture of two spaces and then inspect the tab, pane,
 * record and transient profiles left behind.
 */
#include <gtest/gtest.h>

#include "Orchestration/OrchestrationKickoff.h"

using namespace kestrune;

namespace {

AgentLaunchProfile claudeProfile() {
    AgentLaunchProfile p;
    p.id = "claude";
    p.name = "Claude";
    p.kind = AgentPane::Kind::claude;
    p.command = "claude";
    p.isBuiltIn = true;
    return p;
}

// S1 is selected while T2, with a pane and an old record, sits in S2, so reusing T2 has to cross
// spaces.
WorkspaceState twoSpaces() {
    AgentPane existing;
    existing.id = "P1";
    existing.kind = AgentPane::Kind::codex;
    OrchestrationConfig old;
    old.goal = "old";
    // Set but empty, so a later has_value() check can tell the old record from its replacement.
    old.outcomes = std::vector<RunOutcome>{};
    auto busy = WorkspaceTab::make("T2", "busy", {existing}, "P1");
    busy.orchestration = old;
    WorkspaceState s;
    s.spaces = {WorkspaceSpace::make("S1", "one", "", WorkspaceSpace::Tint::blue),
                WorkspaceSpace::make("S2", "two", "", WorkspaceSpace::Tint::red, std::nullopt, std::nullopt, false,
                                     std::nullopt, {}, {WorkspaceTab::defaultTab(), busy})};
    s.selectedSpaceID = "S1";
    return s;
}

// The pointer leads into s and holds only until its spaces or tabs change; null means no match.
const WorkspaceTab* tabOf(const WorkspaceState& s, const std::string& spaceID, const std::string& tabID) {
    for (const auto& sp : s.spaces)
        if (sp.id == spaceID)
            for (const auto& t : sp.tabs)
                if (t.id == tabID) return &t;
    return nullptr;
}

}  // namespace

TEST(OrchestrationKickoff, NewTabWithOrchestratorPaneAndRecord) {
    auto state = twoSpaces();
    OrchestrationKickoff k;
    k.orchestrator = claudeProfile();
    // The blanks around name and goal must be gone from the tab, the pane, the prompt and the
    // record alike.
    k.name = "  Parser rewrite ";
    k.goal = "\n rewrite the parser \n";
    k.workers = {{claudeProfile(), "opus", {}}};
    k.maxRework = 2;
    auto paneID = kickoffOrchestration(state, k);
    ASSERT_FALSE(paneID.empty());
    const auto& space = state.spaces[0];
    const auto& tab = space.tabs.back();
    EXPECT_EQ(space.selectedTabID, tab.id);
    EXPECT_EQ(tab.name, "Parser rewrite");
    ASSERT_EQ(tab.panes.size(), 1u);
    const auto& pane = tab.panes[0];
    EXPECT_EQ(pane.id, paneID);
    EXPECT_TRUE(pane.isOrchestrator);
    EXPECT_TRUE(pane.autoStart);
    EXPECT_EQ(pane.name, "Parser rewrite");
    // No model was chosen for the orchestrator, so its key ends at the dash; the worker's model
    // makes orch-claude-opus.
    EXPECT_EQ(pane.launchProfileID, "orch-claude-");
    EXPECT_EQ(tab.paneTree, WorkspacePaneTree::leaf(paneID));
    EXPECT_EQ(tab.selectedPaneID, paneID);
    ASSERT_TRUE(pane.taskSummary);
    EXPECT_NE(pane.taskSummary->find("---BEGIN GOAL---\nrewrite the parser\n---END GOAL---"), std::string::npos);
    EXPECT_NE(pane.taskSummary->find("- Claude \u2014 profile `orch-claude-opus`\n"), std::string::npos);

    ASSERT_TRUE(tab.orchestration);
    const auto& config = *tab.orchestration;
    EXPECT_EQ(config.name, "Parser rewrite");
    EXPECT_EQ(config.goal, "rewrite the parser");
    // The record keeps the id of the base profile, not the key of the variant.
    EXPECT_EQ(config.orchestrator.profileID, "claude");
    EXPECT_EQ(config.workers.size(), 1u);
    EXPECT_EQ(config.maxRework, 2);
    EXPECT_TRUE(config.startedAt.has_value());
    EXPECT_FALSE(config.outcomes.has_value());
    // One variant for the orchestrator and one for the worker.
    EXPECT_EQ(state.transientLaunchProfiles.size(), 2u);
}

TEST(OrchestrationKickoff, ReusedTabOverrideAndNaming) {
    auto state = twoSpaces();
    OrchestrationKickoff k;
    k.orchestrator = claudeProfile();
    k.goal = "Make the build reproducible across every machine we have";
    k.promptOverride = "my own prompt";
    k.orchestratorSkillIDs = {"tdd"};
    k.reuseTabID = "T2";
    auto paneID = kickoffOrchestration(state, k);
    ASSERT_FALSE(paneID.empty());
    EXPECT_EQ(state.selectedSpaceID, "S2");
    const auto* tab = tabOf(state, "S2", "T2");
    ASSERT_NE(tab, nullptr);
    // Without a name, the tab takes the first three words of the goal in lower case.
    EXPECT_EQ(tab->name, "make the build");
    ASSERT_EQ(tab->panes.size(), 2u);
    EXPECT_EQ(tab->panes[1].taskSummary, "my own prompt");
    EXPECT_EQ(tab->orchestration->goal, k.goal);
    EXPECT_EQ(tab->orchestration->promptOverride, "my own prompt");
    EXPECT_FALSE(tab->orchestration->outcomes.has_value()) << "the old record is replaced";

    OrchestrationKickoff blank;
    blank.orchestrator = claudeProfile();
    // An unknown tab id falls back to a new tab in the selected space, which is S2 since the first
    // kickoff.
    blank.reuseTabID = "no-such-tab";
    auto second = kickoffOrchestration(state, blank);
    ASSERT_FALSE(second.empty());
    const auto& added = state.spaces[1].tabs.back();
    EXPECT_EQ(added.name, "orchestrator");
    EXPECT_TRUE(added.panes[0].name.has_value()) << "an automatic pane name";
    EXPECT_FALSE(added.orchestration->name.has_value());

    WorkspaceState none;
    // With no space the result is empty, yet the orchestrator's profile has already been added to
    // the state.
    EXPECT_EQ(kickoffOrchestration(none, k), "");
    EXPECT_EQ(none.transientLaunchProfiles.size(), 1u);
}

TEST(PromptDelivery, SettleThenSendOrGiveUp) {
    using PromptDelivery::Step;
    // Delivery needs the second flag set, the third clear and a task that is more than whitespace;
    // each refusal below changes one of these.
    EXPECT_TRUE(PromptDelivery::shouldDeliver(true, true, false, " task "));
    EXPECT_FALSE(PromptDelivery::shouldDeliver(true, true, false, " \n "));
    EXPECT_FALSE(PromptDelivery::shouldDeliver(true, false, false, "task"));
    EXPECT_FALSE(PromptDelivery::shouldDeliver(true, true, true, "task"));
    // Sending needs two samples in a row that match once trimmed and are not blank. A third
    // differing sample reaches the limit of 3 and gives up.
    EXPECT_EQ(PromptDelivery::step({"a"}, 5), Step::wait);
    EXPECT_EQ(PromptDelivery::step({"a", " a\n"}, 5), Step::send);
    EXPECT_EQ(PromptDelivery::step({"  ", "  "}, 5), Step::wait);
    EXPECT_EQ(PromptDelivery::step({"a", "b", "c"}, 3), Step::giveUp);
    EXPECT_EQ(PromptDelivery::statusAfter(Step::giveUp), AgentPane::Status::blocked);
    EXPECT_EQ(PromptDelivery::statusAfter(Step::send), std::nullopt);
}
