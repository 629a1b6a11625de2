/*
 * Follows the orchestration sheet from its defaults to the kickoff it hands over. Each test builds
 * a sheet from a list of agent profiles and calls appeared with the skill catalog, which picks
 * default roles or restores an earlier configuration; only then are roles, goal, prompt and models
 * changed and read. A successful start passes the collected values to the callback and dismisses
 * the sheet. The last test binds the same object to its QML view and watches the start button
 * follow the goal.
 */
#include <gtest/gtest.h>

#include <set>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include "../Shell/ShellTestApp.h"
#include "TestSupport.h"
#include "WorkflowEngine/OrchestrateSheet.h"

namespace kestrune {
namespace {

// Name and id are the same, so a test can recognise a profile by its id alone.
AgentLaunchProfile profileOf(const std::string& id, AgentPane::Kind kind) {
    AgentLaunchProfile p;
    p.id = id;
    p.name = id;
    p.kind = kind;
    return p;
}

// The order matters: codex stands before claude, so a test can tell "first in the list" from
// "preferred".
std::vector<AgentLaunchProfile> profiles() {
    return {profileOf("hermes", AgentPane::Kind::hermes), profileOf("codex", AgentPane::Kind::codex),
            profileOf("claude", AgentPane::Kind::claude), profileOf("shell", AgentPane::Kind::terminal)};
}

std::vector<Skill> catalog() { return {{"s1", "One", "", ""}, {"s2", "Two", "", ""}}; }

TEST(OrchestrateSheet, DefaultsAndTheKickoffRule) {
    testing::shellApp();
    OrchestrateSheet sheet(profiles(), nullptr, "ship it");
    sheet.appeared(catalog());
    ASSERT_EQ(sheet.agents().size(), 2u);  // hermes and the shell are never offered
    EXPECT_EQ(sheet.orchestratorID, "claude");  // preferred even when not first
    ASSERT_EQ(sheet.workers.size(), 2u);
    EXPECT_EQ(sheet.workers[0].profileID, "codex");
    EXPECT_EQ(sheet.workers[1].profileID, "claude");
    EXPECT_TRUE(sheet.canKickoff());
    // Lookup covers only the offered agents, so hermes is unknown even though it was passed in.
    EXPECT_FALSE(sheet.profile("hermes"));

    // One trim rule: a goal of blanks or line breaks is no goal.
    for (std::string blank : {"   ", "\n\n", " \t\n"}) {
        sheet.setGoalText(QString::fromStdString(blank));
        EXPECT_FALSE(sheet.canKickoff()) << blank;
    }
    sheet.setGoalText("goal");
    sheet.removeWorker(QString::fromStdString(sheet.workers[0].id));  // two rows: removal is disabled
    EXPECT_EQ(sheet.workers.size(), 2u);
    // From two rows, six calls would make eight; only the first four add one.
    for (int i = 0; i < 6; ++i) sheet.addWorker();
    EXPECT_EQ(sheet.workers.size(), 6u);  // adding stops at six
    EXPECT_EQ(sheet.workers.back().profileID, "claude");
    EXPECT_TRUE(sheet.canKickoff());
    // Pushing directly bypasses addWorker's limit. There are now seven rows, of which six resolve
    // to an agent; the bounds check counts rows, so kickoff is refused although currentWorkers
    // still returns an acceptable six.
    sheet.workers.push_back({"x", "hermes", "", {}});  // a row that resolves to nothing still counts
    EXPECT_FALSE(sheet.canKickoff());
    EXPECT_TRUE(sheet.workerCountOutOfBounds());
    EXPECT_EQ(sheet.currentWorkers().size(), 6u);
}

// The defaults are programs the login shell finds; only when none is found do the first ones stand.
TEST(OrchestrateSheet, DefaultRolesAreInstalledAgents) {
    testing::shellApp();
    std::vector<AgentLaunchProfile> list{profileOf("opencode", AgentPane::Kind::opencode), profileOf("kimi", AgentPane::Kind::kimi),
                                         profileOf("claude", AgentPane::Kind::claude), profileOf("codex", AgentPane::Kind::codex)};
    std::set<std::string> installed{"codex", "kimi"};
    OrchestrateSheet sheet(list, nullptr, "ship it");
    // This has to be set before appeared, which is where the defaults are chosen.
    sheet.isInstalled = [&](const AgentLaunchProfile& p) { return installed.count(p.id) > 0; };
    sheet.appeared(catalog());
    // codex also wins over kimi, which comes earlier in the list, so the orchestrator is not
    // simply the first installed agent. The workers below do follow list order: kimi, then codex.
    EXPECT_EQ(sheet.orchestratorID, "codex");  // claude is preferred only when installed
    ASSERT_EQ(sheet.workers.size(), 2u);
    EXPECT_EQ(sheet.workers[0].profileID, "kimi");
    EXPECT_EQ(sheet.workers[1].profileID, "codex");

    // Both lambdas hold the set by reference, so from here on nothing counts as installed for
    // either sheet.
    installed.clear();
    OrchestrateSheet none(list, nullptr, "ship it");
    none.isInstalled = [&](const AgentLaunchProfile& p) { return installed.count(p.id) > 0; };
    none.appeared(catalog());
    // With nothing installed the whole list is used again: claude is preferred as orchestrator and
    // the workers start from the front with opencode.
    EXPECT_EQ(none.orchestratorID, "claude");
    EXPECT_EQ(none.workers[0].profileID, "opencode");
}

TEST(OrchestrateSheet, PromptFollowsSettingsUntilEdited) {
    testing::shellApp();
    OrchestrateSheet sheet(profiles(), nullptr);
    sheet.appeared(catalog());
    sheet.setGoalText("first goal");
    EXPECT_EQ(sheet.promptEditor.text, sheet.generatedPrompt());
    // If an echo of the current text from the editor counted as an edit, the prompt would stop
    // following the goal without anyone having typed.
    sheet.editPrompt(QString::fromStdString(sheet.promptEditor.text));  // the same text is no edit
    EXPECT_FALSE(sheet.promptEditor.dirty);
    sheet.editPrompt("mine");
    sheet.setGoalText("second goal");
    EXPECT_EQ(sheet.promptEditor.text, "mine");
    // Throws away the hand-written text and clears the dirty flag, so the prompt is once more the
    // generated one, now for the second goal.
    sheet.regenerate();
    EXPECT_FALSE(sheet.promptEditor.dirty);
    EXPECT_EQ(sheet.promptEditor.text, sheet.generatedPrompt());
}

TEST(OrchestrateSheet, ModelMenusSkillsAndChips) {
    testing::shellApp();
    OrchestrateSheet sheet(profiles(), nullptr);
    sheet.appeared(catalog());
    // An empty token reads "Default", a preset's token reads as that preset's label, and an
    // unknown token reads "Custom". The last argument stands for custom editing and gives "Custom"
    // even when the token matches a preset.
    EXPECT_EQ(OrchestrateSheet::modelLabel(AgentPane::Kind::claude, "", false), "Default");
    EXPECT_EQ(OrchestrateSheet::modelLabel(AgentPane::Kind::claude, "no-such-model", false), "Custom");
    auto presets = AgentModels::presets(AgentPane::Kind::claude);
    if (presets.size() > 1) {
        EXPECT_EQ(OrchestrateSheet::modelLabel(AgentPane::Kind::claude, presets[1].token, false), presets[1].label);
        EXPECT_EQ(OrchestrateSheet::modelLabel(AgentPane::Kind::claude, presets[1].token, true), "Custom");
    }
    sheet.chooseModel("orch", "x");
    // Starting custom entry clears the "x" chosen just before, so the old choice is not taken for
    // typed text.
    sheet.beginCustomModel("orch");
    EXPECT_EQ(sheet.orchestratorModel, "");
    EXPECT_TRUE(sheet.editingModel("orch"));
    sheet.setCustomModel("orch", "typed");
    sheet.toggleSkill("orch", "s2");
    // Clicking the selected chip resets the model and ends custom editing; skills stay.
    sheet.chooseAgent("orch", "claude");
    EXPECT_EQ(sheet.orchestratorModel, "");
    EXPECT_FALSE(sheet.editingModel("orch"));
    EXPECT_EQ(sheet.orchestratorSkillIDs, std::vector<std::string>{"s2"});

    std::vector<std::string> selection{"a", "b"};
    // The first toggle removes "a" and the second appends it at the end, so a, b becomes b and
    // then b, a: the selection keeps the order of clicking.
    OrchestrateSheet::toggleSkill("a", selection);
    OrchestrateSheet::toggleSkill("a", selection);
    EXPECT_EQ(selection, (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(OrchestrateSheet::skillsLabel(selection), "2 skills");
    EXPECT_EQ(OrchestrateSheet::skillsLabel({"x"}), "1 skill");
    EXPECT_EQ(OrchestrateSheet::skillsLabel({}), "Skills");
    sheet.setMaxRework(1);
    EXPECT_EQ(sheet.guardrailsText().toStdString(), "Send a worker back up to 1 time before escalating to you.");
    // The setter caps the value at 5.
    sheet.setMaxRework(9);
    EXPECT_EQ(sheet.maxRework, 5);
}

TEST(OrchestrateSheet, RunAgainRestoresEveryRoleAndTheStartHandsOverTrimmedValues) {
    testing::shellApp();
    OrchestrationConfig config;
    config.goal = "  again \n";
    config.name = " again ";
    // The blanks around goal and name stay while the sheet is open and are trimmed only in the
    // kickoff.
    config.orchestrator = {"claude", "opus", {"s1"}};
    // The first worker's profile no longer exists. Its row is kept with another agent and its own
    // skills, whereas a PR reviewer whose profile is missing is dropped.
    config.workers = {{"gone", "m", {"s2"}}, {"codex", "fast", {}}};
    config.reviewer = OrchestrationConfig::Member{"codex", "", {"s2"}};
    config.prReviewer = OrchestrationConfig::Member{"missing", "", {"s1"}};
    config.maxRework = 7;
    config.promptOverride = "hand written";
    std::optional<OrchestrationKickoff> handed;
    bool closed = false;
    // The goal argument loses to the one in the configuration.
    OrchestrateSheet sheet(profiles(), [&](const OrchestrationKickoff& k) { handed = k; }, "ignored", false, config);
    QObject::connect(&sheet, &OrchestrateSheet::dismissed, [&] { closed = true; });
    sheet.appeared(catalog());
    EXPECT_EQ(sheet.goal, "  again \n");
    EXPECT_EQ(sheet.orchestratorSkillIDs, std::vector<std::string>{"s1"});
    EXPECT_EQ(sheet.reviewerSkillIDs, std::vector<std::string>{"s2"});
    EXPECT_EQ(sheet.prReviewerID, "");  // its profile is gone
    ASSERT_EQ(sheet.workers.size(), 2u);
    EXPECT_EQ(sheet.workers[0].profileID, "claude");
    EXPECT_EQ(sheet.workers[0].skillIDs, std::vector<std::string>{"s2"});
    // A restored 7 is kept as it is; the cap of 5 applies in setMaxRework, which restoring does
    // not go through.
    EXPECT_EQ(sheet.maxRework, 7);
    EXPECT_TRUE(sheet.showPromptEditor && sheet.promptEditor.dirty);

    // The callback and the dismissed signal both run before start returns, so no event loop is
    // needed.
    ASSERT_TRUE(sheet.start());
    ASSERT_TRUE(handed);
    EXPECT_TRUE(closed);
    EXPECT_EQ(handed->goal, "again");
    EXPECT_EQ(handed->name, "again");
    EXPECT_EQ(handed->orchestratorModel, "opus");
    EXPECT_EQ(handed->orchestratorSkillIDs, std::vector<std::string>{"s1"});
    EXPECT_EQ(handed->promptOverride, "hand written");
    ASSERT_TRUE(handed->reviewer);
    EXPECT_EQ(handed->reviewer->skillIDs, std::vector<std::string>{"s2"});
    EXPECT_EQ(handed->workers.size(), 2u);

    // This sheet has neither a goal nor, after the change below, an offered orchestrator, so start
    // must return false without reaching the callback. FAIL returns from its function, which works
    // here because the lambda returns void.
    OrchestrateSheet none(profiles(), [&](const OrchestrationKickoff&) { FAIL(); });
    none.appeared(catalog());
    none.orchestratorID = "hermes";
    EXPECT_FALSE(none.start());
}

TEST(OrchestrateSheet, TheViewShowsTheSheet) {
    testing::shellApp();
    OrchestrateSheet sheet(profiles(), nullptr, "Build the thing");
    sheet.appeared(catalog());
    QQmlEngine engine;
    QQmlComponent component(&engine, QUrl("qrc:/Kestrune/WorkflowEngine/OrchestrateSheet.qml"));
    // The sheet is passed at creation so that bindings find it on their first evaluation. It is
    // declared before the engine and so outlives the item that refers to it.
    std::unique_ptr<QObject> object(component.createWithInitialProperties({{"sheet", QVariant::fromValue(&sheet)}}));
    ASSERT_TRUE(object) << component.errorString().toStdString();
    auto* item = qobject_cast<QQuickItem*>(object.get());
    ASSERT_TRUE(item);
    QQuickWindow window;
    window.resize(480, 900);
    // This sets only the visual parent; object still owns the item.
    item->setParentItem(window.contentItem());
    window.show();
    testing::pumpUntil([] { return false; }, std::chrono::milliseconds(300));
    // Found by its objectName in the QML, so renaming it there breaks this test.
    auto* start = item->findChild<QQuickItem*>("OrchestrateStartButton");
    ASSERT_TRUE(start);
    EXPECT_TRUE(start->isEnabled());
    // A blank goal must disable the button through the binding alone, since nothing reloads the
    // view.
    sheet.setGoalText(" ");
    testing::pumpUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_FALSE(start->isEnabled());
    // Saves a picture of the window only when the variable names a file.
    if (const char* out = std::getenv("KESTRUNE_GRAB")) window.grabWindow().save(out);
}

}  // namespace
}  // namespace kestrune
