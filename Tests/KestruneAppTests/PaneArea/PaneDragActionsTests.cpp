/*
 * Checks that each drop callback built by PaneDragActions::make leaves the window's state equal to
 * what the matching WorkspaceState operation gives on a copy, and reports the right animation
 * kind. The fixture builds a three-tab state, hands it to a WindowModel and records the reported
 * animations in order. The actions ask for the window at each call, so a test can destroy it and
 * still call them. The last test goes through a MainPanelController and reads the animation from
 * the panel instead.
 */
#include <gtest/gtest.h>

#include "../Shell/ShellTestApp.h"
#include "DesignSystem/ThemeModel.h"
#include "PaneArea/PaneDragActions.h"
#include "MainWindow/WindowModel.h"
#include "PaneArea/MainPanelController.h"

namespace kestrune {
namespace {

using K = AgentPane::Kind;
using Anim = PaneDropAnimation::Kind;

struct Fixture {
    // Members are initialised in declaration order, so this has to stay above theme. The comma
    // expression runs shellApp() and then stores true.
    bool app = (testing::shellApp(), true);  // before any Qt object
    ThemeModel theme{ThemeModel::Values{}, false};
    std::unique_ptr<WindowModel> window;
    std::string a, b, c, firstTab, secondTab, emptyTab;
    bool reduceMotion = false;
    std::vector<Anim> animations;
    PaneDragController::Actions actions;

    // Tab one holds a and b, tab two holds c, tab three is empty.
    Fixture() {
        testing::shellApp();
        WorkspaceState s;
        s.addWorkspace("/tmp");
        firstTab = s.selectedTab()->id;
        a = s.addAgentPane(K::terminal, false, std::nullopt, std::nullopt, std::nullopt);
        b = s.addAgentPane(K::terminal, false, std::nullopt, std::nullopt, std::nullopt);
        secondTab = s.addTab("two");
        c = s.addAgentPane(K::terminal, false, std::nullopt, std::nullopt, std::nullopt);
        emptyTab = s.addTab("three");
        // Adding tabs moved the selection on. Going back to the first makes selecting the second a
        // real change, and puts a and b in the selected tab for the within-tab cases.
        s.selectTab(firstTab);
        window = std::make_unique<WindowModel>(theme, s, false, false);
        // The lambdas capture this, so a Fixture must stay where it was built: a copy's actions
        // would still use the first object's window and list.
        actions = PaneDragActions::make({[this] { return window.get(); }, [this] { return reduceMotion; },
                                         [this](PaneDropAnimation anim) { animations.push_back(anim.kind); }});
    }
};

TEST(PaneDragActions, EachDropIsTheMatchingStateOperationAnimated) {
    struct Case {
        const char* what;
        std::function<void(Fixture&)> drop;
        std::function<void(Fixture&, WorkspaceState&)> expected;
        Anim animation;
    };
    const std::vector<Case> cases = {
        {"select tab", [](Fixture& f) { f.actions.selectTab(f.secondTab); },
         [](Fixture& f, WorkspaceState& s) { s.selectTab(f.secondTab); }, Anim::tabEaseOut},
        {"move within tab, leading", [](Fixture& f) { f.actions.moveWithinTab(f.b, f.a, DropSide::leading); },
         [](Fixture& f, WorkspaceState& s) { s.movePane(f.b, f.a, DropSide::leading); }, Anim::paneSpring},
        {"swap within tab", [](Fixture& f) { f.actions.swapWithinTab(f.a, f.b); },
         [](Fixture& f, WorkspaceState& s) { s.swapPanes(f.a, f.b); }, Anim::paneSpring},
        {"swap across tabs", [](Fixture& f) { f.actions.swapAcrossTabs(f.a, f.secondTab, f.c); },
         [](Fixture& f, WorkspaceState& s) { s.swapPanes(f.a, f.secondTab, f.c); }, Anim::paneSpring},
        {"move to tab onto a pane", [](Fixture& f) { f.actions.moveToTab(f.a, f.secondTab, f.c, DropSide::bottom); },
         [](Fixture& f, WorkspaceState& s) { s.movePane(f.a, f.secondTab, f.c, DropSide::bottom); }, Anim::paneSpring},
        {"move to tab, no target", [](Fixture& f) { f.actions.moveToTab(f.a, f.emptyTab, std::nullopt, std::nullopt); },
         [](Fixture& f, WorkspaceState& s) { s.movePane(f.a, f.emptyTab, std::nullopt, std::nullopt); }, Anim::paneSpring},
    };
    for (const auto& c : cases) {
        // A fresh fixture for each case keeps the animation list at one entry. The expected state
        // is copied before the drop.
        Fixture f;
        WorkspaceState expected = f.window->state();
        c.expected(f, expected);
        // Without this, a drop that did nothing would match an expected state that never changed.
        ASSERT_NE(expected, f.window->state()) << c.what << ": the case must change something";
        c.drop(f);
        EXPECT_EQ(f.window->state(), expected) << c.what;
        EXPECT_EQ(f.animations, std::vector<Anim>{c.animation}) << c.what;
    }
}

TEST(PaneDragActions, SelectedTabQueriesAndReducedMotion) {
    Fixture f;
    EXPECT_EQ(f.actions.selectedTabID(), f.firstTab);
    EXPECT_FALSE(f.actions.selectedTabIsEmpty());
    f.actions.selectTab(f.emptyTab);
    EXPECT_TRUE(f.actions.selectedTabIsEmpty());

    // Reduce motion is read at each drop.
    f.reduceMotion = true;
    f.actions.selectTab(f.firstTab);
    f.reduceMotion = false;
    f.actions.swapWithinTab(f.a, f.b);
    // One entry for each of the three drops so far: under reduced motion a drop still reports,
    // with kind none.
    EXPECT_EQ(f.animations, (std::vector<Anim>{Anim::tabEaseOut, Anim::none, Anim::paneSpring}));

    // No selected workspace.
    f.window->change([](WorkspaceState& s) { s.selectedSpaceID = "gone"; });
    EXPECT_EQ(f.actions.selectedTabID(), std::nullopt);
    // No selected tab is not the same as an empty one, so the answer is false.
    EXPECT_FALSE(f.actions.selectedTabIsEmpty());

    // Without a window the drops change nothing.
    f.window.reset();
    f.actions.swapWithinTab(f.a, f.b);
    EXPECT_EQ(f.actions.selectedTabID(), std::nullopt);
}

// The pane area's drag controller carries these actions over its window's live state.
TEST(PaneDragActions, ThePaneAreaDropsChangeTheWindowState) {
    Fixture f;
    MainPanelController panel(*f.window);
    ASSERT_TRUE(panel.drag()->actions);
    WorkspaceState expected = f.window->state();
    expected.swapPanes(f.a, f.b);
    panel.drag()->actions->swapWithinTab(f.a, f.b);
    EXPECT_EQ(f.window->state(), expected);
    EXPECT_EQ(panel.dropAnimationKind(), panel.reduceMotion() ? "none" : "spring");
    // The kind returns to none by itself after a while, so it is polled.
    EXPECT_TRUE(testing::pumpUntil([&] { return panel.dropAnimationKind() == "none"; }));
}

}  // namespace
}  // namespace kestrune
