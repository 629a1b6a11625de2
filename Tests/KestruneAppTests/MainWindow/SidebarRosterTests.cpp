#include <gtest/gtest.h>

#include "MainWindow/AttentionRoster.h"
#include "SidebarTestSupport.h"

namespace kestrune {
namespace {

using namespace sidebartest;

std::vector<std::string> ids(const std::vector<RosterItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.paneID);
    return out;
}

TEST(SidebarRoster, SourcesComeInOrderAndAPaneIsListedOnce) {
    AgentPane orchestrator = pane("orch", K::claude, S::done, "lead");
    orchestrator.isOrchestrator = true;
    AgentPane worker = pane("w1", K::codex, S::running);
    worker.sourcePaneID = "orch";
    // "api" stores a done pane before a blocked one; "web" is pinned, so it is walked first.
    WorkspaceState st = stateOf({space("api", {tab("main", {pane("d1", K::claude, S::done), pane("b1", K::codex, S::blocked),
                                                            orchestrator, worker})}),
                                 space("web", {tab("ui", {pane("b2", K::kimi, S::blocked, "kimi-ui")})}, true)},
                                "api");
    MergeConfirmations merges;
    Date later = dates::now() + std::chrono::hours(1);
    merges.begin("b1", "feature", "main", "", "api", "", later);
    merges.begin("gone", "x", "main", "", "api", "", later);  // its pane closed: no row
    CheckoutDrift drift;
    drift.check(st.spaces[0], "main");
    ASSERT_TRUE(drift.check(st.spaces[0], "dev"));

    auto items = AttentionRoster::items(st, merges, {}, drift);
    // drift, merge (b1 once, with the merge text), stalled orchestrator, then inbox: blocked before done.
    EXPECT_EQ(ids(items), (std::vector<std::string>{"drift:api", "b1", "orch", "b2", "d1"}));
    EXPECT_EQ(items[1].activity, "merge feature → main? — awaiting your confirmation");
    EXPECT_EQ(items[2].activity, "orchestrator stalled — lead in api");
    EXPECT_EQ(items[0].activity, "the main checkout switched from main to dev while codex is running");

    // Acknowledged panes leave the inbox, but for a question not answered; the other sources stay.
    auto acked = AttentionRoster::items(st, merges, {"b1", "b2", "d1"}, drift);
    EXPECT_EQ(ids(acked), (std::vector<std::string>{"drift:api", "b1", "orch", "b2"}));
}

TEST(SidebarRoster, AcknowledgementFollowsFocusAndLastsWhileThePaneAlerts) {
    WorkspaceState st = stateOf({space("api", {tab("main", {pane("p1", K::claude, S::running), pane("p2", K::codex)}, "p1"),
                                               tab("other", {pane("p3", K::claude, S::running)})})});
    // The focused pane blocks: acknowledged at once, so no row.
    st.updateAgentPaneStatus("p1", S::blocked);
    auto acks = AttentionRoster::syncedAcknowledgement(st, {});
    EXPECT_EQ(acks, (std::set<std::string>{"p1"}));
    EXPECT_TRUE(AttentionRoster::items(st, {}, acks, {}).empty());
    // A pane of another tab blocks: a row, acknowledged or not, while the user looks elsewhere.
    st.updateAgentPaneStatus("p3", S::blocked);
    acks = AttentionRoster::syncedAcknowledgement(st, acks);
    EXPECT_EQ(ids(AttentionRoster::items(st, {}, acks, {})), std::vector<std::string>{"p3"});
    acks.insert("p3");
    EXPECT_EQ(ids(AttentionRoster::items(st, {}, acks, {})), std::vector<std::string>{"p3"});
    // The focused pane seen waiting, then left unanswered for another tab: listed again, and
    // the pane now looked at is not.
    st.selectTab(st.spaces[0].tabs[1].id);
    ASSERT_EQ(AttentionRoster::focusedPane(st)->paneID, "p3");
    EXPECT_EQ(ids(AttentionRoster::items(st, {}, acks, {})), std::vector<std::string>{"p1"});
    st.selectTab(st.spaces[0].tabs[0].id);
    acks.insert("drift:api");  // a clicked drift row's id names no alerting pane
    // Blocked straight to done keeps it acknowledged; running again drops it.
    st.updateAgentPaneStatus("p3", S::done);
    acks = AttentionRoster::syncedAcknowledgement(st, acks);
    EXPECT_EQ(acks, (std::set<std::string>{"p1", "p3"}));
    st.updateAgentPaneStatus("p3", S::running);
    acks = AttentionRoster::syncedAcknowledgement(st, acks);
    st.updateAgentPaneStatus("p3", S::blocked);
    EXPECT_EQ(ids(AttentionRoster::items(st, {}, acks, {})), std::vector<std::string>{"p3"});

    auto focused = AttentionRoster::focusedPane(st);
    ASSERT_TRUE(focused);
    EXPECT_EQ(*focused, (AttentionRoster::FocusedPane{"api", "main", "p1"}));
    RosterItem item;
    item.spaceID = "api", item.tabID = "main", item.paneID = "p1";
    EXPECT_TRUE(AttentionRoster::isFocused(item, focused));
    st.selectedSpaceID = "nothing";
    EXPECT_FALSE(AttentionRoster::focusedPane(st));
}

TEST(SidebarRoster, SubtitleLeavesOutRepeats) {
    struct Case {
        std::string tab;
        std::optional<std::string> activity;
        std::string expected;
    };
    for (const auto& c : std::vector<Case>{{"main", "fix login", "api · main · fix login"},
                                           {"api", "fix login", "api · fix login"},
                                           {"main", std::nullopt, "api · main"},
                                           {"main", "main", "api · main"}}) {
        RosterItem item;
        item.spaceName = "api";
        item.tabName = c.tab;
        item.activity = c.activity;
        EXPECT_EQ(AttentionRoster::subtitle(item), c.expected);
    }
}

}  // namespace
}  // namespace kestrune
