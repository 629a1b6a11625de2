/*
 * Drives the right sidebar as a user would, in a real window, and compares the items drawn with
 * the value stored under the tab key and with what the controller reports. Tests with a
 * SidebarFixture give it a small workspace state and call show() before they look for items or ask
 * for the controller, since both come from the view that show() creates. Static functions of
 * RightSidebarController are checked directly, without a window.
 */
#include <gtest/gtest.h>

#include "SidebarTestSupport.h"
#include "MemoryGraph/JanitorRunner.h"
#include "Support/Dates.h"

namespace kestrune {
namespace {

using namespace sidebartest;
using testing::SidebarFixture;

// The panes are chosen for what each list leaves out: diff pane d is not mentionable, terminal t
// is mentionable but no agent, and web has to appear in the snapshot although its pane k is not in
// the mention list.
WorkspaceState mentionState() {
    return stateOf({space("api", {tab("one", {pane("a", K::claude, S::blocked, "alpha"), pane("t", K::terminal),
                                              pane("d", K::diff)}),
                                  tab("two", {pane("c", K::codex, S::running)})}),
                    space("web", {tab("w", {pane("k", K::kimi, S::idle, "styles")})})},
                   "api");
}

TEST(RightSidebar, TabsStartOnTheGraphAndAClickChoosesAndKeepsAnother) {
    SidebarFixture f(mentionState());
    f.show();
    EXPECT_NE(f.find("GraphTabContent"), nullptr);
    EXPECT_NE(f.find("MemoryGraphView"), nullptr);
    EXPECT_NE(f.find("GraphEmbeddedHeader"), nullptr);
    EXPECT_NE(f.find("JanitorFooter"), nullptr);

    f.clickOn("RightSidebarTab_runs");
    EXPECT_EQ(UserDefaults::standard().string(RightSidebarController::tabKey), "runs");
    EXPECT_NE(f.waitFor("RunsPanelView"), nullptr);
    EXPECT_EQ(f.find("GraphTabContent"), nullptr);

    // Any other stored word: the graph, no tab highlighted.
    UserDefaults::standard().setString(RightSidebarController::tabKey, "bogus");
    // The write alone has to bring the graph back: no click or call on the sidebar follows it.
    EXPECT_NE(f.waitFor("GraphTabContent"), nullptr);
    for (const char* id : {"assistant", "skills", "graph", "runs"})
        EXPECT_NE(f.sidebar()->selectedTab(), QString(id));
}

TEST(RightSidebar, WidthIsKeptBetween300And820) {
    // Pairs of width asked and width drawn: 250 is raised to 300, 1000 is cut to 820 and 400
    // passes unchanged.
    for (auto [asked, drawn] : std::vector<std::pair<double, double>>{{250, 300}, {1000, 820}, {400, 400}}) {
        SidebarFixture f(mentionState());
        f.window->setRightSidebarWidth(asked);
        QQuickItem* root = f.show();
        EXPECT_EQ(root->property("sidebarWidth").toDouble(), drawn) << asked;
    }
}

TEST(RightSidebar, MentionsCoverEveryTabOfTheWorkspaceAndTheSnapshotEveryAgent) {
    SidebarFixture f(mentionState());
    f.show();
    auto* sidebar = f.sidebar();
    ASSERT_NE(sidebar, nullptr);
    // The order is by tab, then by pane. A pane without a name is listed under its kind, as with t
    // and c, and t counts as idle.
    std::vector<AssistantPaneRef> expected{{"a", "alpha", S::blocked}, {"t", "terminal", S::idle}, {"c", "codex", S::running}};
    EXPECT_EQ(sidebar->mentionables(), expected);
    const std::string& snapshot = sidebar->paneSnapshot();
    EXPECT_NE(snapshot.find("alpha"), std::string::npos);
    EXPECT_NE(snapshot.find("ws: web"), std::string::npos);  // other workspaces too
    EXPECT_EQ(snapshot.find("terminal"), std::string::npos);
    EXPECT_LT(snapshot.find("alpha"), snapshot.find("codex"));

    // A renamed pane reaches the list when the state changes.
    f.window->change([](WorkspaceState& s) { s.spaces[0].tabs[1].panes[0].name = "builder"; });
    EXPECT_EQ(sidebar->mentionables().back().name, "builder");

    EXPECT_EQ(RightSidebarController::paneSnapshot(WorkspaceState{}).back(), '\n');
}

TEST(RightSidebar, NoWorkspaceShowsTheAssistantPlaceholder) {
    SidebarFixture f(stateOf({}));
    // Set after the fixture is built, because its constructor removes this key and an earlier
    // write would be lost.
    UserDefaults::standard().setString(RightSidebarController::tabKey, "assistant");
    f.show();
    EXPECT_NE(f.waitFor("AssistantPlaceholder"), nullptr);
    EXPECT_EQ(f.find("AssistantTabView"), nullptr);
}

// The footer follows the janitor's run: Run now is disabled while it runs, and offered again with
// the failure told once it failed.
TEST(RightSidebar, TheJanitorFooterFollowsTheRun) {
    SidebarFixture f(mentionState());
    f.show();
    QQuickItem* button = f.find("JanitorRunNowButton");
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->isEnabled());
    std::function<void(bool)> finish;
    // The starter does no work: it hands its done callback out to finish, which keeps the run open
    // until the test ends it.
    JanitorRunner::shared().run(dates::now(), [&](const std::string&, const std::filesystem::path&,
                                                  std::function<void(bool)> done) { finish = std::move(done); });
    ASSERT_TRUE(finish);
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(f.find("JanitorFooterText")->property("text").toString(), QString::fromUtf8("Running…"));
    // No events are processed before the checks, so the footer has to change within the callback
    // itself.
    finish(false);
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(f.find("JanitorFooterText")->property("text").toString(), "Last run failed");
}

TEST(RightSidebar, JanitorStatusText) {
    const Date now = dates::now();
    EXPECT_EQ(RightSidebarController::janitorStatusText(std::nullopt, now, QLocale("en_US")), "Never run");
    const std::string ran = RightSidebarController::janitorStatusText(now - std::chrono::hours(3), now, QLocale("en_US"));
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(ran.rfind("Ran ", 0), 0u) << ran;
    EXPECT_NE(ran.find("3 hr"), std::string::npos) << ran;
    // A run that just started does not read "0 sec. ago".
    EXPECT_EQ(RightSidebarController::janitorStatusText(now, now, QLocale("en_US")), "Ran just now");
}

TEST(RightSidebar, ChatPanesOfferTheSameMentionList) {
    // Plain panes are enough here: the diff is dropped and the unnamed browser is listed under its
    // kind, as idle.
    const std::vector<AgentPane> panes{pane("x", K::claude, S::done, "lead"), pane("d", K::diff), pane("b", K::browser)};
    std::vector<AssistantPaneRef> expected{{"x", "lead", S::done}, {"b", "browser", S::idle}};
    EXPECT_EQ(RightSidebarController::mentionablePanes(panes), expected);
}

}  // namespace
}  // namespace kestrune
