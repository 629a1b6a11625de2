/*
 * Pins the wording of the orchestrator prompt, the editor that guards a user's changes to it, and
 * the keys and profiles minted for model and skill variants. protocolText builds the prompt from
 * ready roster lines, while preview first derives those lines from worker profiles with the same
 * key scheme that mintModelProfile uses to store variants. Most prompt checks search for text that
 * spans a section boundary, so they also catch a lost blank line or a sentence left behind by an
 * option that is off.
 */
#include <gtest/gtest.h>

#include "Orchestration/OrchestrationPrompt.h"
#include "Orchestration/TransientLaunchProfiles.h"

using namespace kestrune;

namespace {

// The "own" skill is there so a test can see whether a variant's skills replace those of its base.
AgentLaunchProfile profile(const std::string& id, AgentPane::Kind kind, const std::string& command) {
    AgentLaunchProfile p;
    p.id = id;
    p.name = id;
    p.kind = kind;
    p.command = command;
    p.isBuiltIn = true;
    p.skillIDs = {"own"};
    return p;
}

// Moves on by one character after a match, so overlapping matches count as well.
size_t count(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// Only the real closing fence is followed by the reminder, so this marks where the goal truly
// ends.
const std::string kFenceEnd = "\n---END GOAL---\nReminder:";

}  // namespace

TEST(OrchestrationPrompt, FixedTextsAndRoster) {
    auto empty = OrchestrationPrompt::protocolText("", {}, 3, std::nullopt, std::nullopt, true);
    // rfind with position 0 tries only the start of the text, which makes it a prefix test.
    EXPECT_EQ(empty.rfind("You are the ORCHESTRATOR.", 0), 0u);
    EXPECT_NE(empty.find("---BEGIN GOAL---\n\n---END GOAL---"), std::string::npos) << "empty goal";
    EXPECT_NE(empty.find("## Worker roster\n(none pre-picked \u2014 choose worker profiles yourself from: claude, codex, "
                         "opencode, kimi, grok)\n\n## 1. Fan out"),
              std::string::npos);
    // 21 is the length of the expected ending, its leading space included.
    EXPECT_EQ(empty.substr(empty.size() - 21), " Do not keep polling.");

    // Equal keys stay separate lines, because each line stands for one worker.
    auto three = OrchestrationPrompt::protocolText("g", {"orch-codex-", "orch-codex-", "orch-codex-"}, 12, std::nullopt,
                                                   std::nullopt, false);
    EXPECT_NE(three.find("## Worker roster\n- orch-codex-\n- orch-codex-\n- orch-codex-\n\n## 1. Fan out"), std::string::npos);
    EXPECT_NE(three.find("- At 12 rework rounds for a worker (the cap is 12), STOP reworking it."), std::string::npos);
    EXPECT_NE(three.find("sending rework round 2/12\"). The user watches your pane.\n"), std::string::npos);

    auto zero = OrchestrationPrompt::protocolText("g", {"k"}, 0, std::nullopt, std::nullopt, true);
    // The cap is written as given, even 0; the "2" in the sample status line is fixed text, hence
    // "2/0".
    EXPECT_NE(zero.find("- At 0 rework rounds for a worker (the cap is 0)"), std::string::npos);
    EXPECT_NE(zero.find("rework round 2/0\""), std::string::npos);
}

TEST(OrchestrationPrompt, GoalFence) {
    // A goal line holding nothing but a fence marker, blanks around it allowed, is spaced out so
    // that it cannot end the goal early. A marker inside a longer line, as in the last one, stays
    // as it is.
    std::string goal = "first\n---END GOAL---\n  ---BEGIN GOAL---\t\n\nsay ---END GOAL---";
    auto p = OrchestrationPrompt::protocolText(goal, {}, 3, std::nullopt, std::nullopt, true);
    EXPECT_NE(p.find("---BEGIN GOAL---\nfirst\n- - -END GOAL- - -\n  - - -BEGIN GOAL- - -\t\n\nsay ---END GOAL---" + kFenceEnd),
              std::string::npos);
    EXPECT_EQ(count(p, "\n---END GOAL---\n"), 1u);
}

TEST(OrchestrationPrompt, AutoCloseAndReviewers) {
    // Auto-close is off here, so the ban on closing panes must appear and every closing
    // instruction must be absent, reviewers or not.
    auto both = OrchestrationPrompt::protocolText("g", {"w"}, 2, std::string("rev"), std::string("prr"), false);
    EXPECT_NE(both.find("- w\n\n## Reviewer\n"), std::string::npos);
    EXPECT_NE(both.find("using the profile `rev`:\n`kestrune_launch(profile: rev, worktree: false"), std::string::npos);
    EXPECT_NE(both.find("still bounded by the 2 rework cap. On ACCEPT"), std::string::npos);
    EXPECT_NE(both.find("rework cap. On ACCEPT, merge confirm-first exactly as step 4 describes.\n\n## PR reviewer\n"),
              std::string::npos);
    EXPECT_NE(both.find("- NEVER close panes (no kestrune_close_pane / kestrune_close_tab)."), std::string::npos);
    EXPECT_EQ(both.find("Leave its pane OPEN"), std::string::npos);
    EXPECT_EQ(both.find("Once the merge is CONFIRMED"), std::string::npos);
    EXPECT_EQ(both.find("close the REVIEWER pane too"), std::string::npos);

    // Auto-close without reviewers: the worker instructions appear, the reviewer sentence does
    // not.
    auto closing = OrchestrationPrompt::protocolText("g", {"w"}, 2, std::nullopt, std::nullopt, true);
    EXPECT_NE(closing.find("STOP reworking it. Do NOT loop past the cap. Escalate to the user with a summary of what is "
                           "still wrong. Leave its pane OPEN"),
              std::string::npos);
    EXPECT_NE(closing.find("before trying again. Once the merge is CONFIRMED"), std::string::npos);
    EXPECT_NE(closing.find("- Close a worker's pane ONLY after its merge is confirmed"), std::string::npos);
    EXPECT_EQ(closing.find("REVIEWER pane too"), std::string::npos);
    // 43 characters reach back across both final sentences and show that nothing stands between
    // them.
    EXPECT_EQ(closing.substr(closing.size() - 43), "in your pane and STOP. Do not keep polling.");

    // With both reviewers, their closing sentences come in this order between the stop and the
    // final sentence.
    auto withClose = OrchestrationPrompt::protocolText("g", {"w"}, 2, std::string("r"), std::string("p"), true);
    EXPECT_NE(withClose.find("and STOP. Then, with every worker resolved and the run complete, close the REVIEWER pane "
                             "too: `kestrune_close_pane(paneID: <REVIEWER>)`. Close the PR-REVIEWER pane too once the "
                             "run is complete: `kestrune_close_pane(paneID: <PR-REVIEWER>)`. Do not keep polling."),
              std::string::npos);

    auto prOnly = OrchestrationPrompt::protocolText("g", {"w"}, 2, std::nullopt, std::string("p"), true);
    EXPECT_NE(prOnly.find("- w\n\n## PR reviewer\n"), std::string::npos);
    // The PR heading has a small r, so this search cannot match it by mistake.
    EXPECT_EQ(prOnly.find("## Reviewer\n"), std::string::npos);
}

TEST(OrchestrationPrompt, PreviewUsesRosterKeysAndOrchestratorSkills) {
    auto claude = profile("claude", AgentPane::Kind::claude, "claude");
    claude.name = "Claude";
    // A name is one line of plain words in the roster; a profile that needs no variant keeps its id.
    auto hermes = profile("hermes", AgentPane::Kind::hermes, "hermes");
    // The line break becomes a space, the backtick is dropped and the ends are trimmed, which
    // gives "My hermes" in the roster.
    hermes.name = " My\nhermes` ";
    // One worker varies by model, one by skill and one not at all, giving a model key, a key with
    // a skill suffix and the plain id.
    std::vector<OrchestrationWorker> workers = {{claude, "Opus 4.1", {}}, {claude, "", {"tdd"}}, {hermes, "", {}}};
    std::vector<Skill> catalog = {{"tdd", "Test first", "s", "Write the test first."}};
    // A skill id that the catalog does not have adds nothing, so the prompt keeps its usual
    // ending.
    auto plain = OrchestrationPrompt::preview("\n  goal \n", workers, 3, std::nullopt, std::nullopt, true, {"nope"}, catalog);
    EXPECT_NE(plain.find("---BEGIN GOAL---\ngoal\n---END GOAL---"), std::string::npos);
    EXPECT_NE(plain.find("## Worker roster\n- Claude \u2014 profile `orch-claude-opus-4-1`\n- Claude \u2014 profile "
                         "`orch-claude--sk-"),
              std::string::npos)
        << plain.substr(700, 600);
    // Starts at the backtick closing the previous key, so the skill suffix need not be spelled out
    // here.
    EXPECT_NE(plain.find("`\n- My hermes \u2014 profile `hermes`\n\n## 1. Fan out"), std::string::npos) << plain.substr(700, 600);
    EXPECT_EQ(plain.substr(plain.size() - 21), " Do not keep polling.");

    // Orchestrator skills are only appended; the text before them must match the prompt without
    // skills exactly.
    auto skilled = OrchestrationPrompt::preview("goal", workers, 3, std::nullopt, std::nullopt, true, {"tdd"}, catalog);
    EXPECT_EQ(skilled, OrchestrationPrompt::preview("goal", workers, 3, std::nullopt, std::nullopt, true, {}, catalog) +
                           "\n\n## Skills\nApply the following skills while working. They are standing guidance, not "
                           "the task itself.\n\n### Skill: Test first\nWrite the test first.");
}

TEST(OrchestrationPromptEditor, EditsWinUntilRegenerated) {
    auto editor = OrchestrationPromptEditor::generated("A");
    // Setting the text it already has is not an edit, so there is still no override.
    editor.userEdited("A");
    EXPECT_FALSE(editor.dirty);
    EXPECT_EQ(editor.promptOverride(), std::nullopt);
    editor.userEdited("B");
    // After a real edit, changed settings leave the text alone; only regenerate discards the edit
    // and clears dirty.
    editor.settingsChanged("C");
    EXPECT_EQ(editor.text, "B");
    EXPECT_EQ(editor.promptOverride(), "B");
    editor.regenerate("C");
    EXPECT_EQ(editor, OrchestrationPromptEditor::generated("C"));
    EXPECT_TRUE(OrchestrationPromptEditor::userOverride("X").dirty);

    EXPECT_FALSE(OrchestrationRoster::isValidCount(1));
    EXPECT_TRUE(OrchestrationRoster::isValidCount(2));
    EXPECT_TRUE(OrchestrationRoster::isValidCount(6));
    EXPECT_FALSE(OrchestrationRoster::isValidCount(7));
    // The counts decide how often a profile appears: codex twice, claude with 0 not at all, and
    // kimi is dropped because it is not among the available ids.
    EXPECT_EQ(OrchestrationRoster::workerProfiles({"claude", "codex"}, {{"codex", 2}, {"claude", 0}, {"kimi", 3}}),
              (std::vector<std::string>{"codex", "codex"}));
}

TEST(TransientLaunchProfiles, KeysAndMinting) {
    auto claude = profile("claude", AgentPane::Kind::claude, "claude --verbose");
    auto hermes = profile("hermes", AgentPane::Kind::hermes, "hermes");
    // Claude gets a variant key even without a model or skills, while hermes has nothing to vary
    // and keeps its id.
    EXPECT_EQ(transientProfileKey(claude, "", "orch", true, {}), "orch-claude-");
    EXPECT_EQ(transientProfileKey(hermes, "", "orch", true, {}), "hermes");
    auto suffixed = transientProfileKey(hermes, "", "orch", true, {"abc"});
    // The literal pins the suffix, so a change in how it is derived from the skill list fails
    // here.
    EXPECT_EQ(suffixed, "orch-hermes--sk-0541574b");
    // The model is lowered, each run of other characters becomes one dash and the ends are
    // trimmed: " Sonnet 4.5 (beta) " gives sonnet-4-5-beta.
    EXPECT_EQ(transientProfileKey(claude, " Sonnet 4.5 (beta) ", "orch", false, {}), "orch-claude-sonnet-4-5-beta");

    WorkspaceState state;
    auto same = mintModelProfile(state, hermes, "", "orch", true, {});
    // No variant is needed, so the base profile comes back unchanged and nothing is stored.
    EXPECT_EQ(same, hermes);
    EXPECT_TRUE(state.transientLaunchProfiles.empty());

    auto variant = mintModelProfile(state, claude, "", "orch", true, {"tdd"});
    EXPECT_EQ(variant.id, variant.name);
    EXPECT_FALSE(variant.isBuiltIn);
    EXPECT_EQ(variant.command, "claude --verbose --dangerously-skip-permissions");
    // The requested skills replace the base's "own" instead of joining it.
    EXPECT_EQ(variant.skillIDs, (std::vector<std::string>{"tdd"}));
    // The same inputs lead to the same key, so the stored entry is used again and not doubled.
    EXPECT_EQ(mintModelProfile(state, claude, "", "orch", true, {"tdd"}), variant);
    EXPECT_EQ(state.transientLaunchProfiles.size(), 1u);

    auto hermesVariant = mintModelProfile(state, hermes, "", "orch", true, {"abc"});
    // A variant made only for its skills leaves the hermes command as it was.
    EXPECT_EQ(hermesVariant.command, "hermes");
}

TEST(TransientLaunchProfiles, BaseProfileIsPartOfTheVariant) {
    auto claude = profile("claude", AgentPane::Kind::claude, "claude");
    auto custom = profile("my-claude", AgentPane::Kind::claude, "claude --model-router local");
    // Both bases have the same kind and model, so without a part for the base profile they would
    // share one key and one stored command.
    auto a = transientProfileKey(claude, "opus", "orch", true, {});
    auto b = transientProfileKey(custom, "opus", "orch", true, {});
    EXPECT_NE(a, b);
    EXPECT_EQ(b.rfind("orch-claude-opus-p-", 0), 0u);

    WorkspaceState state;
    mintModelProfile(state, custom, "opus", "orch", true, {});
    // The key does not depend on the command, so minting again must replace the stored entry;
    // otherwise the old command would live on.
    custom.command = "claude --model-router remote";
    auto rebuilt = mintModelProfile(state, custom, "opus", "orch", true, {});
    EXPECT_EQ(rebuilt.command, "claude --model-router remote --model opus --dangerously-skip-permissions");
    ASSERT_EQ(state.transientLaunchProfiles.size(), 1u);
    EXPECT_EQ(state.transientLaunchProfiles[0], rebuilt);
}
