/*
 * Tests the logic behind the workflow canvas without drawing anything: which links may be dropped,
 * where their curves run, how a run colours them, which programs a board lacks, and when cron
 * nodes are due. The functions get their inputs as arguments, including the program lookup and the
 * calendar, so results do not depend on the machine or the clock. Small boards and links come from
 * the shared test helpers.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Workflow/WorkflowLinkGeometry.h"
#include "Workflow/WorkflowLinkRules.h"
#include "Workflow/WorkflowPreflight.h"
#include "Workflow/WorkflowRunVisuals.h"
#include "Workflow/WorkflowScheduling.h"
#include "WorkflowTestBoards.h"

using namespace kestrune;
using namespace kestrune::testboards;
using Rejection = WorkflowLinkRules::DropRejection;

TEST(WorkflowLinkRules, Rejections) {
    std::vector<WorkflowLink> ab = {edge("A", "B")};
    std::vector<WorkflowLink> abc = {edge("A", "B"), edge("B", "C")};
    std::vector<WorkflowLoop> loopAB = {WorkflowLoop{"O", "A->B", 3, WorkflowLoop::Stop::rounds()}};
    using K = WorkflowNodeKind;
    // Arguments are source, target, existing links, the target's kind and loops. The order of
    // checks shows here: a self-drop on a context node reports selfDrop, and an existing link into
    // a context node reports notATarget rather than duplicate.
    EXPECT_EQ(WorkflowLinkRules::rejection("A", "A", {}, K::context, {}), Rejection::selfDrop);
    EXPECT_EQ(WorkflowLinkRules::rejection("X", "C", {edge("X", "C")}, K::context, {}), Rejection::notATarget);
    EXPECT_EQ(WorkflowLinkRules::rejection("A", "B", ab, K::agent, {}), Rejection::duplicate);
    EXPECT_EQ(WorkflowLinkRules::rejection("B", "A", ab, K::agent, {}), Rejection::wouldCycle);
    // The loop names the existing link A->B, and that is enough for the closing link B to A to be
    // accepted instead of refused as a cycle.
    EXPECT_EQ(WorkflowLinkRules::rejection("B", "A", ab, K::agent, loopAB), std::nullopt);
    EXPECT_EQ(WorkflowLinkRules::rejection("C", "A", abc, K::agent, {}), Rejection::wouldCycle);
    // A to C is a shortcut along the direction of A to B to C, so it closes no circle.
    EXPECT_EQ(WorkflowLinkRules::rejection("A", "C", abc, K::agent, {}), std::nullopt);
    EXPECT_FALSE(WorkflowLinkRules::canLink("B", "A", ab, K::agent));

    auto refused = WorkflowLinkRules::resolveDrop("B", "A", ab, K::agent);
    EXPECT_FALSE(refused.linked);
    // A refused drop names the target, not the node the drag came from.
    EXPECT_EQ(refused.rejectedNodeID, "A");
    auto first = WorkflowLinkRules::resolveDrop("A", "C", abc, K::agent);
    auto second = WorkflowLinkRules::resolveDrop("A", "C", abc, K::agent);
    ASSERT_TRUE(first.linked && second.linked);
    EXPECT_EQ(first.linked->kind, WorkflowLinkKind::then);
    EXPECT_EQ(first.linked->fromID, "A");
    // 36 characters is the length of a UUID in text form. The same drop resolved twice must still
    // give two different ids.
    EXPECT_EQ(first.linked->id.size(), 36u);
    EXPECT_NE(first.linked->id, second.linked->id);
}

TEST(WorkflowLinkGeometry, AnchorsBowAndDistance) {
    using namespace WorkflowLinkGeometry;
    // Only the position is scaled: 10 * 2 + 5 + 1 = 26 and 20 * 2 + 6 + 1 = 47.
    EXPECT_EQ(nodeCenter(10, 20, {5, 6}, 2, {1, 1}), (Point{26, 47}));
    EXPECT_EQ(outPort({0, 0}, 3), (Point{3, 0}));
    EXPECT_EQ(inPort({0, 0}, 3), (Point{-3, 0}));
    auto [s, e] = anchors({0, 0}, {100, 0}, 10, 20);
    EXPECT_EQ(s, (Point{10, 0}));
    // The end is pulled back along the line by its own radius, 100 - 20 = 80, while the start
    // moves forward by 10.
    EXPECT_EQ(e, (Point{80, 0}));
    // Two nodes on one spot have no direction; dividing by their distance of zero would give
    // values that are not finite.
    auto [cs, ce] = anchors({5, 5}, {5, 5}, 10, 10);
    EXPECT_TRUE(std::isfinite(cs.x) && std::isfinite(ce.y));

    // The control point sits off the midpoint by 18% of the length, at most 40: 100 gives 18,
    // while 1000 would give 180 and is capped.
    EXPECT_NEAR(bowControl({0, 0}, {100, 0}).y, 18, 1e-9);
    EXPECT_NEAR(bowControl({0, 0}, {1000, 0}).y, 40, 1e-9);
    auto flipped = bowControl({0, 100}, {100, 0});  // dx * dy < 0 bows to the other side
    // The length is about 141.4, so the bow is about 25.5, or 18 along each axis; from the
    // midpoint (50, 50) that gives 50 - 18 = 32.
    EXPECT_NEAR(flipped.x, 32, 1e-9);
    EXPECT_NEAR(flipped.y, 32, 1e-9);
    EXPECT_NEAR(bowControl({0, 0}, {0, 100}).x, -18, 1e-9);
    auto c = bowControl({7, 7}, {7, 7});
    EXPECT_TRUE(std::isfinite(c.x) && std::isfinite(c.y));

    EXPECT_DOUBLE_EQ(segmentDistance({0, 5}, {0, 0}, {0, 0}), 5);
    EXPECT_DOUBLE_EQ(segmentDistance({5, 3}, {0, 0}, {10, 0}), 3);
    // The nearest point is held to the segment's end at (0, 0), giving 5 from a 3-4-5 triangle;
    // the endless line would give 3.
    EXPECT_DOUBLE_EQ(segmentDistance({-4, 3}, {0, 0}, {10, 0}), 5);
    // With no samples the curve is the straight segment p0-p2.
    EXPECT_DOUBLE_EQ(distance({5, 3}, {0, 0}, {5, 100}, {10, 0}, 0), 3);
    // Halfway along, the curve is at y = 0.5 * 100 = 50 and x = 0.5 * 5 + 0.25 * 10 = 5, which is
    // the tested point, so only sampling error may remain.
    EXPECT_LT(distance({5, 50}, {0, 0}, {5, 100}, {10, 0}, 32), 0.5);
}

TEST(WorkflowRunVisuals, EdgeStates) {
    auto l = edge("S", "T");
    EXPECT_EQ(WorkflowRunVisuals::edgeState(l, std::nullopt), EdgeRunState::untraveled);
    WorkflowRun run;
    EXPECT_EQ(WorkflowRunVisuals::edgeState(l, run), EdgeRunState::untraveled);
    run.beginNodeRun("S", {});
    EXPECT_EQ(WorkflowRunVisuals::edgeState(l, run), EdgeRunState::untraveled) << "source still running";
    // The second argument marks the node as failed. The link shows that failure only until its
    // target starts, after which it turns active.
    run.endNodeRun("S", true, std::nullopt, std::nullopt, {});
    EXPECT_EQ(WorkflowRunVisuals::edgeState(l, run), EdgeRunState::failed);
    run.beginNodeRun("T", {});
    EXPECT_EQ(WorkflowRunVisuals::edgeState(l, run), EdgeRunState::active);
    run.endNodeRun("T", false, std::nullopt, std::nullopt, {});
    run.markSkipped("S", {});
    // A skipped source counts as passed once the target has ended well.
    EXPECT_EQ(WorkflowRunVisuals::edgeState(l, run), EdgeRunState::succeeded);
    run.nodeRuns[0].state = WorkflowRunState::paused;
    // A paused source makes the link untraveled again, even though the target has already
    // finished.
    EXPECT_EQ(WorkflowRunVisuals::edgeState(l, run), EdgeRunState::untraveled);
}

TEST(WorkflowPreflight, MissingProgramsByProfile) {
    auto withProfile = [](std::string id, std::string profile, bool enabled = true) {
        auto n = agent(id, 0, enabled);
        n.agent->profileID = std::move(profile);
        return n;
    };
    auto b = board({withProfile("A", "codex"), withProfile("off", "kimi", false), withProfile("C", "kimi"),
                    withProfile("B", "codex"), withProfile("ok", "claude"), withProfile("offOk", "claude", false)});
    auto missing = WorkflowPreflight::check(b, [](const std::string& p) { return p == "claude"; });
    ASSERT_EQ(missing.size(), 2u);
    // Nodes are grouped by profile, so codex is listed once for A and B. The disabled kimi node is
    // left out, and claude is absent because the lookup finds it.
    EXPECT_EQ(missing[0], (WorkflowPreflight::Missing{"codex", {"A", "B"}}));
    EXPECT_EQ(missing[1], (WorkflowPreflight::Missing{"kimi", {"C"}}));
    EXPECT_EQ(WorkflowPreflight::refusalMessage("Nightly", missing),
              "board 'Nightly' needs codex (nodes A, B); kimi (nodes C) \u2014 install or authenticate it first");
    // The canvas names the nodes as the board shows them; one without a name keeps its id.
    b.name = "Nightly";
    for (auto& n : b.nodes)
        if (n.id != "B") n.agent->persona = "Agent " + n.id;
    // Index 3 is B, the node skipped by the loop above. With its persona emptied, the sentence has
    // to fall back to its id.
    b.nodes[3].agent->persona.clear();
    EXPECT_EQ(WorkflowPreflight::refusalSentence(b, missing),
              "board 'Nightly' needs codex (Agent A, B); kimi (Agent C) \u2014 install or authenticate it first");
    EXPECT_TRUE(WorkflowPreflight::check(board({withProfile("off", "kimi", false)}), [](auto&) { return false; }).empty());
}

TEST(WorkflowScheduling, DueCronNodes) {
    auto b = board({cron("T", 9, 30), cron("Off", 9, 30, false), agent("A")});
    // Stands in for the local calendar by reading hour and minute straight from the seconds, so
    // the time zone has no effect: 9:30:59 is 34259 s, which gives hour 9 and minute 30.
    auto calendar = [](Date d) {
        auto s = static_cast<int64_t>(dates::unixSeconds(d));
        return std::pair<int, int>{static_cast<int>((s / 3600) % 24), static_cast<int>((s / 60) % 60)};
    };
    auto t = [](int h, int m, int s) { return dates::fromUnixSeconds(h * 3600 + m * 60 + s); };
    using V = std::vector<std::string>;
    EXPECT_EQ(WorkflowScheduling::dueCronNodeIDs(b, t(9, 30, 0), {}, WorkflowScheduling::defaultCooldown, calendar), V{"T"});
    EXPECT_EQ(WorkflowScheduling::dueCronNodeIDs(b, t(9, 30, 59), {}, WorkflowScheduling::defaultCooldown, calendar), V{"T"});
    EXPECT_EQ(WorkflowScheduling::dueCronNodeIDs(b, t(9, 31, 0), {}, WorkflowScheduling::defaultCooldown, calendar), V{});
    std::map<std::string, Date> fired{{"T", t(9, 30, 0)}};
    // The same minute would match, but the node fired 30 seconds earlier, which is within the
    // default cooldown.
    EXPECT_EQ(WorkflowScheduling::dueCronNodeIDs(b, t(9, 30, 30), fired, WorkflowScheduling::defaultCooldown, calendar), V{});
}

TEST(WorkflowScheduling, ChunksCountCharacters) {
    auto sizes = [](const std::vector<std::string>& pieces) {
        std::vector<size_t> out;
        for (const auto& p : pieces) out.push_back(p.size());
        return out;
    };
    EXPECT_EQ(sizes(WorkflowScheduling::chunk(std::string(4500, 'a'))), (std::vector<size_t>{2000, 2000, 500}));
    // Pieces of 2000 would make 25, so this shows the limit of 20.
    EXPECT_EQ(WorkflowScheduling::chunk(std::string(50000, 'a')).size(), 20u);
    EXPECT_TRUE(WorkflowScheduling::chunk("").empty());
    // A size of zero gives no pieces, rather than a loop that makes no progress.
    EXPECT_TRUE(WorkflowScheduling::chunk("abc", 0).empty());
    std::string accented;
    for (int i = 0; i < 3; ++i) accented += "e\u0301";  // one character, three bytes each
    // Splitting by bytes or code points could part a letter from its combining accent; counted as
    // characters, the three make pieces of two and one.
    EXPECT_EQ(WorkflowScheduling::chunk(accented, 2), (std::vector<std::string>{"e\u0301e\u0301", "e\u0301"}));
}
