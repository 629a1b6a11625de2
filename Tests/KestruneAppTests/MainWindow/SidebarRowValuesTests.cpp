/*
 * Checks the pure functions that turn a workspace's panes into what its sidebar row shows:
 * colours, status dots, count labels, usage, digest, monogram and pull request mark. Workspaces
 * come from the one-line builders, and usage, digests and pull request entries are handed in
 * directly, so no window or running application is needed. Statuses are first collected from the
 * agent panes and sorted, and the dots, label and summary are then derived from that same list.
 */
#include <gtest/gtest.h>

#include "MainWindow/SpaceRowValues.h"
#include "MainWindow/WorkspaceStatusHelpers.h"
#include "SidebarTestSupport.h"
#include "Themes/KestruneTheme.h"

namespace kestrune {
namespace {

using namespace sidebartest;

TEST(SidebarStatusHelpers, OnlyAgentPanesCountInTabAndPaneOrder) {
    // Pane 2 is a running terminal, so a filter that looked at the status instead of the kind
    // would let it through.
    WorkspaceSpace w = space("w", {tab("a", {pane("1", K::claude, S::running), pane("2", K::terminal, S::running)}),
                                   tab("b", {pane("3", K::codex, S::blocked), pane("4", K::kimi, S::idle)})});
    EXPECT_EQ(WorkspaceStatus::agentPaneStatuses(w), (std::vector<S>{S::running, S::blocked, S::idle}));
    WorkspaceSpace tools = space("t", {tab("a", {pane("1", K::terminal), pane("2", K::diff), pane("3", K::browser)})});
    EXPECT_TRUE(WorkspaceStatus::agentPaneStatuses(tools).empty());
}

TEST(SidebarStatusHelpers, ActivityAndTintColoursComeFromTheTheme) {
    KestruneTheme theme;
    // The colours set here differ from one another, so a function that reads the wrong theme field
    // gives a wrong value instead of matching by luck.
    theme.palette.muted = {0.1, 0.1, 0.1, 1};
    theme.status.idle = {0.9, 0.9, 0.9, 1};
    theme.status.running = {0, 1, 0, 1};
    theme.status.blocked = {1, 1, 0, 1};
    theme.status.done = {0, 0, 1, 1};
    theme.status.error = {1, 0, 0, 1};
    theme.palette.accent = {0.2, 0.4, 1, 1};
    using A = WorkspaceActivity;
    EXPECT_EQ(WorkspaceStatus::activityColor(A::idle, theme), theme.palette.muted);  // not status.idle
    EXPECT_EQ(WorkspaceStatus::activityColor(A::busy, theme), theme.status.running);
    EXPECT_EQ(WorkspaceStatus::activityColor(A::question, theme), theme.status.blocked);
    EXPECT_EQ(WorkspaceStatus::activityColor(A::done, theme), theme.status.done);
    using T = WorkspaceSpace::Tint;
    EXPECT_EQ(WorkspaceStatus::tintColor(T::yellow, theme), theme.status.blocked);
    EXPECT_EQ(WorkspaceStatus::tintColor(T::green, theme), theme.status.running);
    EXPECT_EQ(WorkspaceStatus::tintColor(T::blue, theme), theme.palette.accent);
    // Orange is a fixed colour with no theme field behind it: a default theme and the altered one
    // must give the same value.
    KestruneTheme other;
    EXPECT_EQ(WorkspaceStatus::tintColor(T::orange, theme), WorkspaceStatus::tintColor(T::orange, other));
    EXPECT_EQ(WorkspaceStatus::tintColor(T::orange, theme), (KestruneTheme::RGBA{1.0, 0.54, 0.22, 1.0}));
}

TEST(SidebarRowValues, DotsCountsAndSummaryOfAMixedWorkspace) {
    WorkspaceSpace w = space("w", {tab("a", {pane("1", K::claude, S::running), pane("2", K::codex, S::blocked),
                                             pane("3", K::kimi, S::idle), pane("4", K::grok, S::done),
                                             pane("5", K::opencode, S::running), pane("6", K::hermes, S::running),
                                             pane("7", K::terminal, S::running)})});
    // The running terminal drops out, leaving six agents sorted as blocked, three running, done,
    // idle. Four dots fit, so done and idle are the two hidden ones, while the label and the
    // summary still count all six.
    auto sorted = SpaceRowValues::sortedStatuses(w);
    auto dots = SpaceRowValues::dots(sorted);
    EXPECT_EQ(dots.shown, (std::vector<S>{S::blocked, S::running, S::running, S::running}));
    EXPECT_EQ(dots.hidden, 2);
    EXPECT_EQ(SpaceRowValues::agentCountLabel(sorted), "6 agents, 1 blocked");
    EXPECT_EQ(SpaceRowValues::statusSummary(sorted), "1 blocked · 3 running · 1 done · 1 idle");

    struct Case {
        std::vector<S> statuses;
        int hidden;
        std::string label;
    };
    // Four agents fill the dots exactly and a fifth is the first to be hidden. The label mentions
    // blocked agents when there are some, uses the singular for one agent, and is empty for none,
    // so the row shows no "0 agents".
    for (const auto& c : std::vector<Case>{{{S::idle, S::idle, S::idle, S::idle}, 0, "4 agents"},
                                           {{S::idle, S::idle, S::idle, S::idle, S::done}, 1, "5 agents"},
                                           {{S::blocked}, 0, "1 agent, 1 blocked"},
                                           {{}, 0, ""}}) {
        EXPECT_EQ(SpaceRowValues::dots(c.statuses).hidden, c.hidden) << c.label;
        EXPECT_EQ(SpaceRowValues::agentCountLabel(c.statuses), c.label);
    }
    EXPECT_EQ(SpaceRowValues::statusSummary({}), "");
    // Stopped agents are told last, by what they are, not by their last status.
    EXPECT_EQ(SpaceRowValues::statusSummary({S::running}, 2), "1 running · 2 stopped");
    EXPECT_EQ(SpaceRowValues::statusSummary({}, 1), "1 stopped");

    // Agents whose host is not reached: counted, their dots after the known ones, no status told.
    using Dots = SpaceRowValues::Dots;
    // The second argument is the number of agents with unknown status. Known statuses take the
    // four places first: two known leave room for two of the three unknown, and one is hidden.
    // With four known, no unknown dot is shown and the one agent counts as hidden.
    EXPECT_EQ(SpaceRowValues::dots({S::blocked, S::running}, 3), (Dots{{S::blocked, S::running}, 2, 1}));
    EXPECT_EQ(SpaceRowValues::dots({S::done, S::done, S::done, S::done}, 1), (Dots{{S::done, S::done, S::done, S::done}, 0, 1}));
    EXPECT_EQ(SpaceRowValues::dots({}, 2), (Dots{{}, 2, 0}));
    EXPECT_EQ(SpaceRowValues::agentCountLabel({}, 2), "2 agents, status unknown");
    // The total includes the unknown agents, 1 + 1 = 2, and they are then told apart from the
    // blocked one.
    EXPECT_EQ(SpaceRowValues::agentCountLabel({S::blocked}, 1), "2 agents, 1 blocked, 1 status unknown");
}

TEST(SidebarRowValues, UsageRollupSumsOnlyTheWorkspacesAgentPanes) {
    WorkspaceSpace w = space("w", {tab("a", {pane("c1", K::claude), pane("t1", K::terminal)}), tab("b", {pane("x1", K::codex)})});
    std::vector<std::string> asked;
    auto rollupOf = [&](int64_t tokens, std::optional<double> dollars) {
        return [&asked, tokens, dollars](const std::vector<std::string>& ids) {
            asked = ids;
            SpaceRowValues::Rollup r;
            if (tokens > 0) r.usage.add("m", ModelTokens{tokens, 0, 0, 0});
            r.cost.dollars = dollars;
            return r;
        };
    };
    // Below a thousand the tokens are written out, and a cost under one cent reads as "<$0.01"
    // instead of rounding to zero. An unknown cost drops its part and the separator, and with
    // neither tokens nor cost there is no text at all, not an empty one.
    EXPECT_EQ(SpaceRowValues::usageRollup(w, rollupOf(999, 0.003)), "999 · <$0.01");
    EXPECT_EQ(asked, (std::vector<std::string>{"c1", "x1"}));
    EXPECT_EQ(SpaceRowValues::usageRollup(w, rollupOf(1500, std::nullopt)), "1.5k");
    EXPECT_EQ(SpaceRowValues::usageRollup(w, rollupOf(12300, 0.42)), "12.3k · $0.42");
    EXPECT_EQ(SpaceRowValues::usageRollup(w, rollupOf(0, std::nullopt)), std::nullopt);
}

TEST(SidebarRowValues, NewestDigestPrefersTheLaterDateThenTheFirstPane) {
    WorkspaceSpace w = space("w", {tab("a", {pane("p1", K::claude), pane("p2", K::terminal)}), tab("b", {pane("p3", K::codex)})});
    Date t0 = dates::now();
    using D = PaneDigestStore::Digest;
    EXPECT_EQ(SpaceRowValues::newestDigest(w, {}), std::nullopt);
    // Both dates are equal, so the earlier pane in tab order wins. That pane is a terminal:
    // digests, unlike agent counts, are not limited to agent panes.
    EXPECT_EQ(SpaceRowValues::newestDigest(w, {{"p2", D{"from terminal", t0}}, {"p3", D{"from codex", t0}}}),
              "from terminal");
    // The digest filed under "elsewhere" has the latest date of all but belongs to no pane of this
    // workspace, so it must not win.
    EXPECT_EQ(SpaceRowValues::newestDigest(w, {{"p1", D{"older", t0}}, {"p3", D{"newer", t0 + std::chrono::seconds(1)}},
                                               {"elsewhere", D{"other workspace", t0 + std::chrono::hours(1)}}}),
              "newer");
}

TEST(SidebarRowValues, WorstStatusMonogramAndPullRequestMark) {
    struct Case {
        std::vector<S> statuses;
        std::optional<S> worst;
    };
    // The worst status is not the first in the list, and an empty list has none, which is kept
    // apart from idle.
    for (const auto& c : std::vector<Case>{{{S::running, S::blocked, S::done}, S::blocked},
                                           {{S::done, S::idle}, S::done},
                                           {{S::idle, S::running}, S::running},
                                           {{}, std::nullopt}})
        EXPECT_EQ(SpaceRowValues::worst(c.statuses), c.worst);

    EXPECT_EQ(SpaceRowValues::monogram(""), "");
    EXPECT_EQ(SpaceRowValues::monogram("atlas"), "A");
    EXPECT_EQ(SpaceRowValues::monogram("x"), "X");
    // A carriage return and line feed form one character to the reader, so the monogram takes
    // both. Cutting by byte or code point would split this pair, the accented letter and the flag
    // below.
    EXPECT_EQ(SpaceRowValues::monogram("\r\nx"), "\r\n");
    EXPECT_EQ(SpaceRowValues::monogram("e\u0301cole"), "E\u0301");               // one character, two code points
    EXPECT_EQ(SpaceRowValues::monogram("\U0001F1EB\U0001F1F7 team"), "\U0001F1EB\U0001F1F7");  // a flag

    // Entries are keyed by folder path. An answer without a pull request gives no mark, but a
    // failed lookup does, so the failure is not hidden from the user.
    std::map<std::string, PRStatusModel::Entry> entries{
        {"/repo/a", PRStatusModel::Entry::answered(PRStatus{})},
        {"/repo/none", PRStatusModel::Entry::answered(std::nullopt)},
        {"/repo/warn", PRStatusModel::Entry::failed("401")}};
    EXPECT_TRUE(SpaceRowValues::hasPR(space("a", {}, false, "/repo/a"), entries));
    EXPECT_FALSE(SpaceRowValues::hasPR(space("n", {}, false, "/repo/none"), entries));
    EXPECT_TRUE(SpaceRowValues::hasPR(space("w", {}, false, "/repo/warn"), entries));
    EXPECT_FALSE(SpaceRowValues::hasPR(space("r", {}, false, "/repo/a", "host1"), entries));  // remote: never
    // The remote workspace has the same path as a local one with an entry. Matching by path alone
    // would show the local repository's state on it.
    EXPECT_EQ(SpaceRowValues::chipEntry(space("r", {}, false, "/repo/a", "host1"), entries), nullptr);
    // A workspace without a path has no key to look up and gets no mark.
    EXPECT_FALSE(SpaceRowValues::hasPR(space("nopath"), entries));
}

}  // namespace
}  // namespace kestrune
