/*
 * Checks the tree that arranges panes in nested splits, and the rule that turns split fractions
 * into lengths. Editing calls return a new tree or nothing and leave their source as it was, so a
 * test can reuse one tree for several edits. Fractions live outside the tree in a map whose keys
 * are built from the leaf ids, and resizing and hero sizing return such a key with its new
 * fractions.
 */
#include <gtest/gtest.h>

#include "Workspace/SplitLengths.h"
#include "Workspace/WorkspacePaneTree.h"

using namespace kestrune;

namespace {
using T = WorkspacePaneTree;
T L(const char* id) { return T::leaf(id); }
T H(std::vector<T> c) { return T::split(PaneLayout::horizontal, std::move(c)); }
T V(std::vector<T> c) { return T::split(PaneLayout::vertical, std::move(c)); }
using D = WorkspacePaneDirection;
}  // namespace

TEST(PaneTree, IdentityAndKeys) {
    T tree = V({L("a"), H({L("b"), L("c")})});
    EXPECT_EQ(tree.stableID(), "split:vertical:[leaf:a|split:horizontal:[leaf:b|leaf:c]]");
    // Children are joined with "|" and the leaves inside one child with ",". The inner split has
    // the key "b|c", and splitKeys collects both.
    EXPECT_EQ(tree.splitKey(), "a|b,c");
    EXPECT_EQ(tree.splitKeys(), (std::set<std::string>{"a|b,c", "b|c"}));
    EXPECT_EQ(L("a").splitKey(), std::nullopt);

    T run = H({L("a"), V({L("b"), L("c")}), L("d")});
    // Counts the children of the horizontal split that holds the pane directly. The vertical split
    // counts as one child, so a gets 3, while b sits in a column and gets 1.
    EXPECT_EQ(run.horizontalRunCount("a"), 3);
    EXPECT_EQ(run.horizontalRunCount("b"), 1);
    EXPECT_EQ(L("a").horizontalRunCount("a"), 1);
    EXPECT_EQ(run.horizontalRunCount("zz"), std::nullopt);

    EXPECT_EQ(T::flat({}, PaneLayout::horizontal), std::nullopt);
    EXPECT_EQ(T::flat({"a"}, PaneLayout::vertical), L("a"));
    EXPECT_EQ(T::flat({"a", "b"}, PaneLayout::vertical), V({L("a"), L("b")}));
}

TEST(PaneTree, InsertingRemovingSwapping) {
    // The last argument limits how many panes stand side by side. Below it the new pane goes to
    // the right, and once the run is full it goes underneath: one pane against a limit of 5 or of
    // 1.
    EXPECT_EQ(L("a").autoInserting("n", std::string("a"), 5), H({L("a"), L("n")}));
    EXPECT_EQ(L("a").autoInserting("n", std::string("a"), 1), V({L("a"), L("n")}));
    T row = H({L("a"), L("b"), L("c"), L("d"), L("e")});
    EXPECT_EQ(row.autoInserting("n", std::string("c"), 5), H({L("a"), L("b"), V({L("c"), L("n")}), L("d"), L("e")}));
    T three = H({L("a"), L("b"), L("c")});
    // Without a target, or with an unknown one, the whole tree becomes the first child of a new
    // split. The same limit picks the direction: 3 of 5 goes beside, 3 of 3 below.
    EXPECT_EQ(three.autoInserting("n", std::nullopt, 5), H({three, L("n")}));
    EXPECT_EQ(three.autoInserting("n", std::string("zz"), 3), V({three, L("n")}));

    // The flag puts the new pane before the target. Along the direction of the parent split it
    // joins as a sibling; across it, the target is wrapped in a split of its own.
    EXPECT_EQ(three.inserting("n", "b", PaneLayout::horizontal, true), H({L("a"), L("n"), L("b"), L("c")}));
    EXPECT_EQ(three.inserting("n", "zz", PaneLayout::horizontal, true), three);
    EXPECT_EQ(three.inserting("n", "b", PaneLayout::vertical, false), H({L("a"), V({L("b"), L("n")}), L("c")}));

    // Removing b leaves c alone in its split, so c moves up into the parent.
    EXPECT_EQ(V({L("a"), H({L("b"), L("c")})}).removing("b"), V({L("a"), L("c")}));
    EXPECT_EQ(L("a").removing("a"), std::nullopt);
    EXPECT_EQ(H({V({L("a")}), L("b")}).removing("zz"), H({L("a"), L("b")}));  // one-child splits collapse

    EXPECT_EQ(three.swapping("a", "b"), H({L("b"), L("a"), L("c")}));
}

TEST(PaneTree, Fractions) {
    EXPECT_EQ(T::normalizedFractions(std::vector<double>{2, 2}, 2), (std::vector<double>{0.5, 0.5}));
    auto third = std::vector<double>(3, 1.0 / 3);
    // A wrong count, a zero or a value that is not finite discards the given fractions in favour
    // of equal shares.
    EXPECT_EQ(T::normalizedFractions(std::vector<double>{0.7, 0.3}, 3), third);
    EXPECT_EQ(T::normalizedFractions(std::vector<double>{0.5, 0}, 2), (std::vector<double>{0.5, 0.5}));
    EXPECT_EQ(T::normalizedFractions(std::vector<double>{0.5, NAN}, 2), (std::vector<double>{0.5, 0.5}));
    EXPECT_TRUE(T::normalizedFractions(std::nullopt, 0).empty());

    // The hero pane weighs 2 and the others 1 each, so the shares are 1/4, 2/4 and 1/4.
    auto hero = H({L("a"), L("o"), L("c")}).heroFractions("o", 2);
    ASSERT_TRUE(hero);
    EXPECT_EQ(hero->first, "a|o|c");
    EXPECT_EQ(hero->second, (std::vector<double>{0.25, 0.5, 0.25}));
    EXPECT_EQ(L("o").heroFractions("o", 2), std::nullopt);

    // Resizing a pane in a vertical split that is the first child of a horizontal split.
    T tree = H({V({L("a"), L("b")}), L("c")});
    std::string key = "a,b|c";
    // Moving right has no meaning in the vertical split around a, so the horizontal split above it
    // is resized: 0.5 + 0.05 = 0.55.
    auto r = tree.resizing("a", D::right, {{key, {0.5, 0.5}}}, 0.05);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->first, key);
    EXPECT_NEAR(r->second[0], 0.55, 1e-12);
    EXPECT_NEAR(r->second[1], 0.45, 1e-12);
    // 0.85 + 0.2 would pass 1; the step is cut so that the neighbour keeps 0.1.
    r = tree.resizing("a", D::right, {{key, {0.85, 0.15}}}, 0.2);
    ASSERT_TRUE(r);
    EXPECT_NEAR(r->second[0], 0.9, 1e-12);
    EXPECT_NEAR(r->second[1], 0.1, 1e-12);
    // The neighbour is at 0.1 already, so nothing can move and no result is given.
    EXPECT_EQ(tree.resizing("a", D::right, {{key, {0.9, 0.1}}}, 0.2), std::nullopt);
    // Nothing lies to the right of c.
    EXPECT_EQ(tree.resizing("c", D::right, {}, 0.05), std::nullopt);
}

TEST(PaneTree, FramesAndNeighbours) {
    PaneFrame unit{"", 0, 0, 1, 1};
    auto frames = H({L("a"), V({L("b"), L("c")})}).paneFrames(unit);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0], (PaneFrame{"a", 0, 0, 0.5, 1}));
    // The four numbers are edges, not a size: c spans from 0.5 to 1 both ways, the lower right
    // quarter.
    EXPECT_EQ(frames[2], (PaneFrame{"c", 0.5, 0.5, 1, 1}));
    EXPECT_EQ(frames[0].neighbor(frames, D::right), "b");  // ties go to tree order
    EXPECT_EQ(frames[2].neighbor(frames, D::left), "a");
    EXPECT_EQ(frames[2].neighbor(frames, D::up), "b");
    EXPECT_EQ(frames[1].neighbor(frames, D::up), std::nullopt);
    EXPECT_EQ(frames[0].neighbor(frames, D::left), std::nullopt);
}

TEST(SplitLengthsRule, Table) {
    struct Case {
        double usable;
        std::vector<double> fractions;
        double min;
        std::vector<double> expected;
    };
    double third = 1000.0 / 3;
    // With a minimum of 200, the two shares of 100 are raised and the first pane gets the
    // remaining 600. If the minimums do not fit, each pane still gets its minimum: 3 x 320 = 960
    // exceeds 900. A single pane takes the whole length, even below the minimum.
    std::vector<Case> cases{
        {1000, {1, 1, 1}, 320, {third, third, third}},
        {900, {1, 1, 1}, 320, {320, 320, 320}},
        {1000, {0.8, 0.1, 0.1}, 100, {800, 100, 100}},
        {1000, {0.8, 0.1, 0.1}, 200, {600, 200, 200}},
        {1000, {0.5, 0, 0.5}, 100, {third, third, third}},
        {1000, {0.5, INFINITY, 0.5}, 100, {third, third, third}},
        {0, {1, 1}, 100, {0, 0}},
        {500, {1}, 900, {500}},
        {500, {}, 100, {}},
    };
    for (const auto& c : cases) {
        auto got = SplitLengths::lengths(c.usable, c.fractions, c.min);
        // Must stop the test on a mismatch, since the loop below indexes both lists.
        ASSERT_EQ(got.size(), c.expected.size());
        for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.expected[i], 1e-9) << c.usable << " " << c.min;
    }
    // One pane does not overflow, however short the space; two need 640 and have 500.
    EXPECT_FALSE(SplitLengths::overflows(100, 1, 320));
    EXPECT_TRUE(SplitLengths::overflows(500, 2, 320));
    // Whole panes that fit, but at least one: 1000 / 460 gives 2, and 0 still gives 1.
    EXPECT_EQ(SplitLengths::capacity(1000, 460), 2);
    EXPECT_EQ(SplitLengths::capacity(800, 460), 1);
    EXPECT_EQ(SplitLengths::capacity(0, 460), 1);
}
