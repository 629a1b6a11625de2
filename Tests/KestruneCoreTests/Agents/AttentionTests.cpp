/*
 * Builds small workspaces in memory and checks what is derived from the status of their panes: the
 * attention inbox, the watchdog for stalled orchestrators and the notch's counts and rows. The
 * helpers nest panes into tabs and tabs into spaces, and the names they derive from the ids return
 * in the expected texts. The tests share no state. The hover test stands apart, working on plain
 * rectangles and points.
 */
#include <gtest/gtest.h>

#include "Agents/NotchHover.h"
#include "Agents/NotchStatus.h"
#include "Agents/OrchestrationWatchdog.h"
#include "Workspace/AttentionInbox.h"

namespace kestrune {
namespace {

using K = AgentPane::Kind;
using S = AgentPane::Status;

// The filled-in pane goes through AgentPane::make, so whatever that factory settles holds for the
// test panes too.
AgentPane pane(std::string id, K kind, S status, std::optional<std::string> name = std::nullopt,
               std::optional<std::string> source = std::nullopt, bool orchestrator = false) {
    AgentPane p;
    p.id = std::move(id);
    p.kind = kind;
    p.status = status;
    p.name = std::move(name);
    p.sourcePaneID = std::move(source);
    p.isOrchestrator = orchestrator;
    return AgentPane::make(p);
}

WorkspaceTab tab(std::string id, std::vector<AgentPane> panes) { return WorkspaceTab::make(id, id + "-tab", std::move(panes)); }

WorkspaceSpace space(std::string id, std::vector<WorkspaceTab> tabs) {
    return WorkspaceSpace::make(id, id + "-space", "", WorkspaceSpace::Tint::blue, std::nullopt, std::nullopt, false,
                                std::nullopt, {}, std::move(tabs));
}

// Keeps the order of the rows, so a comparison checks the sorting as well as the membership.
std::vector<std::string> ids(const std::vector<RosterItem>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.paneID);
    return out;
}

TEST(AttentionInbox, RosterListsBlockedThenDoneUnacknowledged) {
    EXPECT_TRUE(AttentionInbox::items({}, {}).empty());
    EXPECT_TRUE(AttentionInbox::alertingAgentPaneIDs({}).empty());

    // Two panes must stay out: r1 is only running, and sh is blocked but a terminal, not an agent.
    const std::vector<WorkspaceSpace> spaces{
        space("w1", {tab("t1", {pane("c1", K::codex, S::done), pane("b1", K::claude, S::blocked),
                                pane("r1", K::kimi, S::running), pane("sh", K::terminal, S::blocked)})}),
        space("w2", {tab("t2", {pane("b2", K::grok, S::blocked, "Reviewer"), pane("d2", K::opencode, S::done)})}),
    };
    auto rows = AttentionInbox::items(spaces, {});
    // Blocked rows of all workspaces come before done ones, so b2 from w2 precedes c1 from w1,
    // although c1 is the first pane of the first tab.
    EXPECT_EQ(ids(rows), (std::vector<std::string>{"b1", "b2", "c1", "d2"}));
    // A pane without a name is shown by its kind; b2 below keeps its own name.
    EXPECT_EQ(rows[0].name, "claude");
    EXPECT_EQ(rows[0].status, S::blocked);
    EXPECT_EQ(rows[0].tabName, "t1-tab");
    EXPECT_EQ(rows[1].name, "Reviewer");
    EXPECT_EQ(rows[2].name, "codex");

    // Acknowledging c1 removes its row; r1 had none, so naming it changes nothing.
    EXPECT_EQ(ids(AttentionInbox::items(spaces, {"c1", "r1"})), (std::vector<std::string>{"b1", "b2", "d2"}));
    EXPECT_EQ(AttentionInbox::alertingAgentPaneIDs(spaces), (std::set<std::string>{"b1", "b2", "c1", "d2"}));
}

TEST(AttentionInbox, FocusAcknowledgesAlertingPanes) {
    const std::set<std::string> alerting{"A", "B"}, acked{"A", "C"};
    // C no longer alerts, so its acknowledgement is dropped; A still alerts and stays; B joins
    // because it has the focus. Focus on D adds nothing, since D is not alerting.
    EXPECT_EQ(AttentionInbox::acknowledged(alerting, std::string("B"), acked), (std::set<std::string>{"A", "B"}));
    EXPECT_EQ(AttentionInbox::acknowledged(alerting, std::string("D"), acked), (std::set<std::string>{"A"}));
    EXPECT_EQ(AttentionInbox::acknowledged(alerting, std::nullopt, acked), (std::set<std::string>{"A"}));
}

TEST(OrchestrationWatchdog, ReportsStalledOrchestrators) {
    struct Case {
        S orchestrator;
        std::vector<S> workers;
        bool stalled;
    };
    // A stall needs an orchestrator at rest (idle or done), at least one running worker and no
    // blocked one. A blocked worker already explains the wait, and no workers at all is no stall.
    for (const auto& c : std::vector<Case>{{S::idle, {S::running, S::idle}, true},
                                           {S::done, {S::running}, true},
                                           {S::idle, {S::running, S::blocked}, false},
                                           {S::idle, {S::idle, S::done}, false},
                                           {S::running, {S::running}, false},
                                           {S::idle, {}, false}})
        EXPECT_EQ(OrchestrationWatchdog::isStalled(c.orchestrator, c.workers), c.stalled);

    // Worker w sits in another tab than o, so the match goes by source pane across the workspace's
    // tabs. Pane x shares a tab with o2 but names o, so being neighbours is not enough.
    const std::vector<WorkspaceSpace> spaces{
        space("w1", {tab("t1", {pane("o", K::claude, S::done, "Lead", std::nullopt, true)}),
                     tab("t2", {pane("w", K::codex, S::running, std::nullopt, std::string("o"))})}),
        space("w2", {tab("t3", {pane("o2", K::claude, S::idle, std::nullopt, std::nullopt, true),
                                pane("x", K::codex, S::running, std::nullopt, std::string("o"))})}),
    };
    auto rows = OrchestrationWatchdog::stalledRows(spaces);
    ASSERT_EQ(rows.size(), 1u);  // o2's only "worker" belongs to another workspace's orchestrator
    EXPECT_EQ(rows[0].paneID, "o");
    // The pane itself is done; the stalled row reports it as blocked.
    EXPECT_EQ(rows[0].status, S::blocked);
    EXPECT_EQ(rows[0].activity, "orchestrator stalled — Lead in w1-space");
    // The same pane also shows as a done row in the inbox.
    EXPECT_EQ(ids(AttentionInbox::items(spaces, {})), (std::vector<std::string>{"o"}));
}

TEST(NotchStatus, SummaryRowsAndCap) {
    EXPECT_TRUE(NotchStatus::summary({}).isEmpty());
    // A running diff pane is no agent and is not counted.
    EXPECT_TRUE(NotchStatus::summary({space("w", {tab("t", {pane("d", K::diff, S::running)})})}).isEmpty());

    const std::vector<WorkspaceSpace> spaces{space(
        "w", {tab("t", {pane("i", K::kimi, S::idle), pane("r", K::claude, S::running, "Builder"),
                        pane("b", K::codex, S::blocked), pane("d", K::grok, S::done)})})};
    // The idle pane enters none of the three counts, yet it gets a row below.
    EXPECT_EQ(NotchStatus::summary(spaces), (NotchStatus::Summary{1, 1, 1}));
    auto rows = NotchStatus::rows(spaces);
    std::vector<std::string> order;
    for (const auto& r : rows) order.push_back(r.paneID);
    // Rows sort by status, blocked, done, running, idle, whatever the order in the tab.
    EXPECT_EQ(order, (std::vector<std::string>{"b", "d", "r", "i"}));
    EXPECT_EQ(rows[3].name, "kimi");
    EXPECT_EQ(rows[2].name, "Builder");
    EXPECT_EQ(rows[0].workspace, "w-space");

    // Six rows just fit. With seven, one line goes to the remainder, so five are shown and two are
    // counted as more.
    std::vector<NotchStatus::Row> six(6, rows[0]), seven(7, rows[0]);
    EXPECT_EQ(NotchStatus::visibleRows(six, NotchStatus::maxVisibleRows).shown.size(), 6u);
    EXPECT_EQ(NotchStatus::visibleRows(six, NotchStatus::maxVisibleRows).more, 0);
    EXPECT_EQ(NotchStatus::visibleRows(seven, NotchStatus::maxVisibleRows).shown.size(), 5u);
    EXPECT_EQ(NotchStatus::visibleRows(seven, NotchStatus::maxVisibleRows).more, 2);
    EXPECT_TRUE(NotchStatus::visibleRows({}, 6).shown.empty());
}

TEST(NotchHover, Geometry) {
    using namespace NotchHover;
    // The y axis points up: the collapsed rectangle is centred, (1000 - 200) / 2 = 400, and
    // touches the top edge, 800 - 30 = 770. Expanded, the same sums give 300 and 500.
    EXPECT_EQ(collapsedRect({0, 0, 1000, 800}, 200, 30), (Rect{400, 770, 200, 30}));
    EXPECT_EQ(hoverRegion(true, {0, 0, 1000, 800}, 200, 30, 400, 300), (Rect{300, 500, 400, 300}));
    // The notch is the gap between the two areas beside it, 600 - 400 = 200. Touching or
    // overlapping areas, or a missing one, give no width.
    EXPECT_EQ(notchWidth(Rect{0, 0, 400, 30}, Rect{600, 0, 400, 30}), 200.0);
    EXPECT_EQ(notchWidth(Rect{0, 0, 400, 30}, Rect{400, 0, 400, 30}), std::nullopt);
    EXPECT_EQ(notchWidth(Rect{0, 0, 500, 30}, Rect{400, 0, 400, 30}), std::nullopt);
    EXPECT_EQ(notchWidth(std::nullopt, Rect{600, 0, 400, 30}), std::nullopt);
    const Rect frame{100, 100, 200, 100};
    // With the margin of 10 the frame covers 90 to 310 across and 90 to 210 upwards. The low edge
    // counts as inside, the high edges as outside.
    EXPECT_FALSE(pointerLeftExpanded({95, 150}, frame, 10));
    EXPECT_TRUE(pointerLeftExpanded({85, 150}, frame, 10));
    EXPECT_FALSE(pointerLeftExpanded({90, 150}, frame, 10));
    EXPECT_TRUE(pointerLeftExpanded({310, 150}, frame, 10));
    EXPECT_TRUE(pointerLeftExpanded({150, 210}, frame, 10));
}

}  // namespace
}  // namespace kestrune
