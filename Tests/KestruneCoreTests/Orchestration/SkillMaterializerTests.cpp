/*
 * Checks how skills are written into a workspace and how agents are told about changes. The
 * materializer puts the chosen skills both in a marked block of AGENTS.md and in separate skill
 * files, and these tests make sure that text and files it did not write survive. The notice tests
 * then follow changes from the queue, through taking them, to the message built from them.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "Orchestration/SkillMaterializer.h"
#include "TestSupport.h"

using namespace kestrune;
namespace fs = std::filesystem;
using kestrune::testing::readFile;
using kestrune::testing::writeFile;

namespace {
const Skill kReview{"code-review-checklist", "Code review checklist", "Review \"it\"", "# Code review checklist\nbody"};
const Skill kPlan{"plan-view", "Plan view", "Watch", "# Plan view\nplan"};
}  // namespace

TEST(SkillMaterializer, AgentsBlockRoundTrips) {
    auto ws = kestrune::testing::makeTempDir("ws");
    writeFile(ws / "AGENTS.md", "My own line\n");
    ASSERT_TRUE(SkillMaterializer::materialize(ws, {kReview, kPlan}));
    // The user's line stays on top, and a blank line separates it from the block.
    std::string expected = "My own line\n\n<!-- kestrune:skills:begin -->\n## Skill: Code review checklist\n\n# Code review "
                           "checklist\nbody\n\n## Skill: Plan view\n\n# Plan view\nplan\n<!-- kestrune:skills:end -->\n";
    EXPECT_EQ(readFile(ws / "AGENTS.md"), expected);
    // A second run replaces the block between its markers instead of adding another, so the file
    // stays identical.
    ASSERT_TRUE(SkillMaterializer::materialize(ws, {kReview, kPlan}));
    EXPECT_EQ(readFile(ws / "AGENTS.md"), expected);
    EXPECT_EQ(readFile(ws / ".claude/skills/plan-view/SKILL.md"),
              "---\nname: plan-view\ndescription: \"Watch\"\n# kestrune:managed\n---\n# Plan view\nplan");

    // With no skills the block and the managed skill folder go. The user's text comes back without
    // its final newline.
    ASSERT_TRUE(SkillMaterializer::materialize(ws, {}));
    EXPECT_EQ(readFile(ws / "AGENTS.md"), "My own line");
    EXPECT_FALSE(fs::exists(ws / ".claude/skills/plan-view"));

    auto only = kestrune::testing::makeTempDir("ws");
    // With nothing to write no file is created, and one that held only the block is deleted again.
    ASSERT_TRUE(SkillMaterializer::materialize(only, {}));
    EXPECT_FALSE(fs::exists(only / "AGENTS.md"));
    ASSERT_TRUE(SkillMaterializer::materialize(only, {kPlan}));
    ASSERT_TRUE(SkillMaterializer::materialize(only, {}));
    EXPECT_FALSE(fs::exists(only / "AGENTS.md"));

    EXPECT_EQ(SkillMaterializer::spliceBlock(std::string("a\n<!-- kestrune:skills:begin -->\nold\n<!-- kestrune:skills:end -->\nnotes\n"),
                                             std::string("NEW")),
              "a\nNEW\nnotes\n");
    // Without an end marker the extent of the old block is unknown, so the existing text is kept
    // whole and the new block is appended.
    EXPECT_EQ(SkillMaterializer::spliceBlock(std::string("a\n<!-- kestrune:skills:begin -->\nno end"), std::string("B")),
              "a\n<!-- kestrune:skills:begin -->\nno end\n\nB\n");
}

TEST(SkillMaterializer, LeavesTheUsersFilesAlone) {
    auto ws = kestrune::testing::makeTempDir("ws");
    auto mine = ws / ".claude/skills/code-review-checklist/SKILL.md";
    writeFile(mine, "my own review rules");
    // Managed but no longer chosen: its SKILL.md is removed, while the notes beside it keep the
    // folder alive.
    writeFile(ws / ".claude/skills/old-one/SKILL.md", "---\nname: old-one\n# kestrune:managed\n---\nx");
    writeFile(ws / ".claude/skills/old-one/notes.txt", "the user's notes");
    // The marker counts only in the front matter; quoted in the body, it does not make the file
    // managed.
    writeFile(ws / ".claude/skills/mentions/SKILL.md", "---\nname: m\n---\nText quoting # kestrune:managed in the body");
    auto report = SkillMaterializer::materialize(ws, {kReview});
    ASSERT_TRUE(report);
    // A file without the marker is reported, not overwritten. The skill still reaches agents
    // through AGENTS.md.
    EXPECT_EQ(report->collisions, (std::vector<std::string>{mine.string()}));
    EXPECT_EQ(readFile(mine), "my own review rules");
    EXPECT_NE(readFile(ws / "AGENTS.md").find("## Skill: Code review checklist"), std::string::npos);
    EXPECT_FALSE(fs::exists(ws / ".claude/skills/old-one/SKILL.md"));
    EXPECT_EQ(readFile(ws / ".claude/skills/old-one/notes.txt"), "the user's notes");
    EXPECT_TRUE(fs::exists(ws / ".claude/skills/mentions/SKILL.md"));

    Skill multi{"x", "X", "line one\nline two", "b"};
    // The line break is escaped inside the quotes so that the description stays on one line of the
    // front matter.
    EXPECT_EQ(SkillMaterializer::skillMarkdown(multi).substr(0, 45), "---\nname: x\ndescription: \"line one\\nline two\"");
}

TEST(SkillNotices, QueueReferencesAndText) {
    SkillNoticeQueue q;
    q.enqueue("P", "plan-view", "Plan view", true, "ref");
    // Switching a skill on and off again before delivery cancels out, leaving nothing to announce.
    q.enqueue("P", "plan-view", "Plan view", false, "ref");
    EXPECT_FALSE(q.hasPending("P"));
    q.enqueue("P", "user-x", "X", true, std::nullopt);
    q.enqueue("P", "plan-view", "Plan view", true, "r1");
    // A repeated change replaces the earlier one, so only r2 is delivered and four calls give
    // three changes.
    q.enqueue("P", "plan-view", "Plan view", true, "r2");
    q.enqueue("P", "issue-log", "Issue log", false, std::nullopt);
    auto changes = q.take("P");
    ASSERT_EQ(changes.size(), 3u);
    // The changes come back alphabetically, not in the order they were queued.
    EXPECT_EQ(changes[0].skillID, "issue-log");
    EXPECT_EQ(changes[1].reference, "r2");
    EXPECT_EQ(changes[2].skillID, "user-x");
    EXPECT_FALSE(q.hasPending("P"));
    EXPECT_TRUE(q.take("P").empty());

    // The reference depends on the agent: Codex is sent to a section of AGENTS.md, Claude to the
    // skill's own file.
    EXPECT_EQ(SkillNoticeArtifact::reference(AgentPane::Kind::codex, "plan-view", "Plan view"),
              "the \"## Skill: Plan view\" section of AGENTS.md");
    EXPECT_EQ(SkillNoticeArtifact::reference(AgentPane::Kind::claude, "plan-view", "Plan view"), ".claude/skills/plan-view/SKILL.md");
    EXPECT_FALSE(SkillNoticeArtifact::eligible(AgentPane::Kind::hermes));
    EXPECT_FALSE(SkillNoticeArtifact::eligible(AgentPane::Kind::terminal));
    EXPECT_TRUE(SkillNoticeQueue::deliverable(AgentPane::Status::idle));
    EXPECT_FALSE(SkillNoticeQueue::deliverable(AgentPane::Status::running));

    // No changes give no message, a single change gets its own sentence, and several become a
    // list. X was queued without a reference, so its entry falls back to "its skill file".
    EXPECT_EQ(SkillNoticeMessage::build({}), std::nullopt);
    EXPECT_EQ(SkillNoticeMessage::build({changes[1]}),
              "[Kestrune] Skill 'Plan view' was just enabled for this workspace. Read r2 and follow it for the rest of this session.");
    EXPECT_EQ(SkillNoticeMessage::build(changes),
              "[Kestrune] Skills changed for this workspace:\n- 'Issue log' disabled \u2014 stop applying it.\n- 'Plan view' "
              "enabled \u2014 read r2 and follow it.\n- 'X' enabled \u2014 read its skill file and follow it.\nApply these "
              "for the rest of this session.");
}
