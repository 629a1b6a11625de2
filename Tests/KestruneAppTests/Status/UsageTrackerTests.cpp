/*
 * Checks how the token counts in session transcripts become usage, cost and list rows for each
 * pane. Panes are launched in a registry first, because a tracker built over it starts its first
 * refresh at construction. A refresh delivers its results through the event loop, so the tests
 * wait for them, while refreshPaneNow has the entry in place on return. The tests then append to a
 * transcript, move a pane to another session or close it, and look at what the next refresh makes
 * of that.
 */
#include <fstream>
#include <gtest/gtest.h>

#include "Agents/ClaudeUsageReader.h"
#include "Panes/SessionRegistry.h"
#include "Panes/UsageTracker.h"
#include "StatusTestSupport.h"
#include "TestSupport.h"

namespace kestrune {
namespace {

using statustest::app;
using statustest::eventually;
using K = AgentPane::Kind;

// One transcript entry with its closing newline, so calls can be written one after another. It
// gives input and output counts only, which is why the other two ModelTokens fields are expected
// to be 0.
std::string assistantLine(int input, int output) {
    return "{\"type\":\"assistant\",\"message\":{\"model\":\"claude-sonnet-4-5\",\"usage\":{\"input_tokens\":" +
           std::to_string(input) + ",\"output_tokens\":" + std::to_string(output) + "}}}\n";
}

struct Fixture {
    // Must stay above the registry: members are initialised in declaration order, and the
    // registry's store path is built from root.
    std::filesystem::path root = testing::makeTempDir("usage");
    SessionRegistry registry{AgentSessionStore(root / "sessions.json"), false};
    // Call it before building a tracker, so that the first refresh sees the pane. Without a
    // session the pane is recorded but gets no id.
    void launch(const std::string& pane, K kind, const std::string& cwd, const std::optional<std::string>& session) {
        // Emptied before the launch is recorded, so no discovery delays are set when it happens.
        registry.discoveryDelays = {};
        registry.recordLaunch({pane, "profile", kind, cwd, std::nullopt, std::nullopt, std::nullopt, false});
        if (session) registry.seedSessionIDForTesting(*session, pane);
    }
    // Uses the same projects folder that the tests hand to the tracker, so a file written here is
    // the one it looks for.
    std::filesystem::path transcript(const std::string& cwd, const std::string& session) {
        return ClaudeUsageReader::claudeTranscriptURL(cwd, session, root / "projects");
    }
};

TEST(UsageTracker, ReadsIncrementallyOffTheGuiThreadAndPublishesByPane) {
    app();
    Fixture f;
    f.launch("p1", K::claude, "/work/a", "s1");
    testing::writeFile(f.transcript("/work/a", "s1"), assistantLine(120, 48));
    UsageTracker tracker(f.registry, Pricing::embeddedDefault(), f.root / "projects");
    // The event loop has not turned since construction, so the first read still counts as in
    // flight.
    EXPECT_TRUE(tracker.isInFlight("p1")) << "the first refresh runs at construction";
    ASSERT_TRUE(eventually([&] { return tracker.usage("p1").has_value(); }));
    auto entry = *tracker.usage("p1");
    EXPECT_EQ(entry.usage.byModel.at("claude-sonnet-4-5"), (ModelTokens{120, 48, 0, 0}));
    ASSERT_TRUE(entry.cost.dollars);
    EXPECT_GT(*entry.cost.dollars, 0);
    EXPECT_EQ(tracker.rowCount(), 1);
    EXPECT_EQ(tracker.data(tracker.index(0), UsageTracker::PaneIDRole).toString(), "p1");

    // The reader keeps its place: only the appended line is added.
    {
        // Append mode leaves the bytes already read where they are, and the end of the block
        // closes the stream, so the line is on disk before the refresh.
        std::ofstream out(f.transcript("/work/a", "s1"), std::ios::app);
        out << assistantLine(10, 2);
    }
    tracker.refresh();
    // 120 + 48 from the first line and 10 + 2 from the second make 180. Adding the whole file
    // again to the first 168 would give 348.
    ASSERT_TRUE(eventually([&] { return tracker.usage("p1")->usage.grandTotalTokens() == 180; }));

    // A pane named twice is counted twice: 2 * (120 + 10) = 260 input and 2 * (48 + 2) = 100
    // output.
    auto twice = tracker.rollup({"p1", "p1"});
    EXPECT_EQ(twice.usage.byModel.at("claude-sonnet-4-5"), (ModelTokens{260, 100, 0, 0}));
    // An unknown pane adds nothing, and its cost has no dollar value at all rather than a zero.
    auto none = tracker.rollup({"nope"});
    EXPECT_TRUE(none.usage.byModel.empty());
    EXPECT_FALSE(none.cost.dollars);
    EXPECT_EQ(none.cost.pricedTokens + none.cost.unpricedTokens, 0);
}

TEST(UsageTracker, ATickThatReadsNothingNewIsNotPublished) {
    app();
    Fixture f;
    f.launch("p1", K::claude, "/work/a", "s1");
    testing::writeFile(f.transcript("/work/a", "s1"), assistantLine(120, 48));
    UsageTracker tracker(f.registry, Pricing::embeddedDefault(), f.root / "projects");
    // The first read has to be stored and finished before the counters are connected, or its own
    // publication would be counted.
    ASSERT_TRUE(eventually([&] { return tracker.usage("p1").has_value() && !tracker.isInFlight("p1"); }));
    int published = 0, dataChanges = 0;
    QObject::connect(&tracker, &UsageTracker::usageChanged, [&] { ++published; });
    QObject::connect(&tracker, &QAbstractItemModel::dataChanged, [&] { ++dataChanges; });
    // Waiting for each read to end keeps the three refreshes from overlapping.
    for (int i = 0; i < 3; ++i) {
        tracker.refresh();
        ASSERT_TRUE(eventually([&] { return !tracker.isInFlight("p1"); }));
    }
    // Gives a signal that arrives late the chance to be counted before the zeros are checked.
    QTest::qWait(20);
    EXPECT_EQ(published, 0);
    EXPECT_EQ(dataChanges, 0);
    {
        std::ofstream out(f.transcript("/work/a", "s1"), std::ios::app);
        out << assistantLine(10, 2);
    }
    tracker.refresh();
    // Also shows that the connection works, so the zero above was not just a dead counter.
    ASSERT_TRUE(eventually([&] { return published == 1; }));
    EXPECT_EQ(tracker.usage("p1")->usage.grandTotalTokens(), 180);
}

// A pane that goes on in another session reads that session, as the next start reads it: the
// chip shows the same before and after a restart.
TEST(UsageTracker, APaneInAnotherSessionReadsItAsAStartWould) {
    app();
    Fixture f;
    f.launch("p1", K::claude, "/work/a", "s1");
    testing::writeFile(f.transcript("/work/a", "s1"), assistantLine(300, 56));
    testing::writeFile(f.transcript("/work/a", "s2"), assistantLine(250, 50));
    UsageTracker tracker(f.registry, Pricing::embeddedDefault(), f.root / "projects");
    ASSERT_TRUE(eventually([&] { return tracker.usage("p1") && tracker.usage("p1")->usage.grandTotalTokens() == 356; }));
    // Lets the read of s1 end before the session changes, so the next refresh does not meet it.
    ASSERT_TRUE(eventually([&] { return !tracker.isInFlight("p1"); }));
    f.registry.recordSessionReport("p1", R"({"session_id":"s2"})");
    tracker.refresh();
    // 250 + 50 from s2 alone: the 356 of s1 is replaced, not added to, which would give 656.
    ASSERT_TRUE(eventually([&] { return tracker.usage("p1")->usage.grandTotalTokens() == 300; }))
        << tracker.usage("p1")->usage.grandTotalTokens();
    ASSERT_TRUE(eventually([&] { return !tracker.isInFlight("p1"); }));
    // A second tracker on the same registry plays the restart: it has no earlier reading to build
    // on and knows only the session now recorded.
    UsageTracker restarted(f.registry, Pricing::embeddedDefault(), f.root / "projects");
    ASSERT_TRUE(eventually([&] { return restarted.usage("p1").has_value() && !restarted.isInFlight("p1"); }));
    EXPECT_EQ(restarted.usage("p1")->usage, tracker.usage("p1")->usage);
}

TEST(UsageTracker, OnlyOpenClaudeCodexKimiSessionsWithIdsAreTracked) {
    app();
    Fixture f;
    // These kinds have a session id, so only their kind can keep them out.
    for (K kind : {K::opencode, K::hermes, K::grok, K::terminal}) f.launch(std::string(wireName(kind)), kind, "/w", "s");
    f.launch("no-session", K::claude, "/w", std::nullopt);
    f.launch("codex-unfound", K::codex, "/w", "missing");
    UsageTracker tracker(f.registry, Pricing::embeddedDefault(), f.root / "projects");
    // An entry that must not appear cannot be waited for, so the loop turns for a fixed time
    // instead.
    QTest::qWait(50);
    EXPECT_TRUE(tracker.byPane().empty());
    EXPECT_FALSE(tracker.isInFlight("no-session"));
    tracker.refreshPaneNow("unknown");
    EXPECT_TRUE(tracker.byPane().empty());
}

TEST(UsageTracker, AClosedRecordLosesItsEntryAtTheNextTickEvenWithAReadInFlight) {
    app();
    Fixture f;
    f.launch("p1", K::claude, "/w", "s1");
    testing::writeFile(f.transcript("/w", "s1"), assistantLine(5, 5));
    UsageTracker tracker(f.registry, Pricing::embeddedDefault(), f.root / "projects");
    f.registry.recordClosed("p1");  // while the first read is in flight
    ASSERT_TRUE(eventually([&] { return tracker.usage("p1").has_value(); })) << "the late result is stored";
    // The entry and its reader are gone when refresh returns; no turn of the event loop is needed.
    tracker.refresh();
    EXPECT_FALSE(tracker.usage("p1"));
    EXPECT_FALSE(tracker.hasReader("p1"));

    // Read on request even when closed; the next tick drops it again.
    tracker.refreshPaneNow("p1");
    EXPECT_TRUE(tracker.usage("p1"));
    tracker.refresh();
    EXPECT_FALSE(tracker.usage("p1"));
}

// A transcript that does not exist yet still yields an entry, with no models, no dollars and an
// empty cost text. Once the file is there, the same pane reads 1000 + 1000 = 2000 tokens.
TEST(UsageTracker, AMissingClaudeTranscriptGivesAnEmptyUnpricedEntryUntilItAppears) {
    app();
    Fixture f;
    f.launch("p1", K::claude, "/w", "s1");
    UsageTracker tracker(f.registry, Pricing::embeddedDefault(), f.root / "projects");
    tracker.refreshPaneNow("p1");
    ASSERT_TRUE(tracker.usage("p1"));
    EXPECT_TRUE(tracker.usage("p1")->usage.byModel.empty());
    EXPECT_FALSE(tracker.usage("p1")->cost.dollars);
    EXPECT_EQ(tracker.costText("p1"), "");
    testing::writeFile(f.transcript("/w", "s1"), assistantLine(1000, 1000));
    tracker.refreshPaneNow("p1");
    EXPECT_EQ(tracker.usage("p1")->usage.grandTotalTokens(), 2000);
    EXPECT_FALSE(tracker.costText("p1").isEmpty());
}

}  // namespace
}  // namespace kestrune
