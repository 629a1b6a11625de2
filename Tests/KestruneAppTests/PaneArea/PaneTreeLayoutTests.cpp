#include <gtest/gtest.h>

#include "PaneArea/PaneTreeLayout.h"

namespace kestrune {
namespace {

using Tree = WorkspacePaneTree;

Tree row(std::vector<std::string> ids, PaneLayout layout = PaneLayout::horizontal) {
    std::vector<Tree> kids;
    for (auto& id : ids) kids.push_back(Tree::leaf(id));
    return Tree::split(layout, kids);
}

std::set<std::string> idsOf(const Tree& t) {
    auto v = t.paneIDs();
    return {v.begin(), v.end()};
}

std::vector<double> widths(const PaneTreeLayout::Result& r) {
    std::vector<double> out;
    for (const auto& l : r.leaves) out.push_back(l.frame.width);
    return out;
}

TEST(PaneTreeLayout, HorizontalSplitsShareTheWidthOrWrap) {
    struct Case {
        double width;
        int children;
        std::optional<std::vector<double>> saved;
        std::vector<double> expected;  // widths in child order
        size_t dividers;
    } cases[] = {
        {1000, 2, std::vector<double>{0.7, 0.3}, {674, 320}, 1},
        {1000, 2, std::nullopt, {497, 497}, 1},
        {972, 3, std::nullopt, {320, 320, 320}, 2},
        {900, 3, std::nullopt, {447, 447, 900}, 0},  // wrapped: two, then one across the row
        {1000, 3, std::vector<double>{0.5, 0, 0.5}, {988.0 / 3, 988.0 / 3, 988.0 / 3}, 2},
        {1000, 3, std::vector<double>{0.5, 0.5}, {988.0 / 3, 988.0 / 3, 988.0 / 3}, 2},
    };
    for (const auto& c : cases) {
        std::vector<std::string> ids;
        for (int i = 0; i < c.children; ++i) ids.push_back("p" + std::to_string(i));
        Tree tree = row(ids);
        SplitFractions saved;
        if (c.saved) saved[*tree.splitKey()] = *c.saved;
        PaneTreeLayout layout;
        auto r = layout.layout(tree, idsOf(tree), saved, {0, 0, c.width, 600});
        auto got = widths(r);
        ASSERT_EQ(got.size(), c.expected.size()) << "width " << c.width;
        for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.expected[i], 1e-9) << "width " << c.width << " child " << i;
        EXPECT_EQ(r.dividers.size(), c.dividers) << "width " << c.width;
    }
}

// Wrapped, every row fills the split's width: a short last row shares it among its own panes
// (a pane split off the rightmost of four side by side leaves no empty cells beside it).
TEST(PaneTreeLayout, WrappedRowsLeaveNoHole) {
    struct Case {
        double width;
        int children;
        int perRow;
        std::vector<double> lastRow;  // widths of the last row's panes
    } cases[] = {
        {700, 5, 2, {700}},               // rows of 2, 2, then 1 across the whole width
        {1298, 5, 4, {1298}},             // four side by side, then the split-off one
        {1000, 5, 3, {497, 497}},         // 3 then 2
        {1000, 6, 3, {988.0 / 3, 988.0 / 3, 988.0 / 3}},  // full rows are as before
    };
    for (const auto& c : cases) {
        std::vector<std::string> ids;
        for (int i = 0; i < c.children; ++i) ids.push_back("p" + std::to_string(i));
        Tree tree = row(ids);
        PaneTreeLayout layout;
        auto r = layout.layout(tree, idsOf(tree), {}, {0, 0, c.width, 612});
        ASSERT_EQ(r.leaves.size(), size_t(c.children)) << c.width;
        EXPECT_EQ(PaneTreeLayout::panesPerRow(c.width, size_t(c.children)), c.perRow) << c.width;
        size_t first = size_t(c.children) - c.lastRow.size();
        double right = 0;
        for (size_t i = first; i < r.leaves.size(); ++i) {
            EXPECT_NEAR(r.leaves[i].frame.width, c.lastRow[i - first], 1e-9) << c.width << " pane " << i;
            EXPECT_DOUBLE_EQ(r.leaves[i].frame.y, r.leaves[first].frame.y) << c.width << " pane " << i;
            right = r.leaves[i].frame.x + r.leaves[i].frame.width;
        }
        EXPECT_NEAR(right, c.width, 1e-9) << c.width << ": the last row ends at the right edge";
        for (const auto& l : r.leaves) EXPECT_GE(l.frame.width, 320) << c.width;
        EXPECT_TRUE(r.dividers.empty());
    }
    PaneTreeLayout layout;
    Tree tree = row({"a", "b", "c", "d", "e"});
    // Too narrow for any usable width: one row of empty widths, never a failure.
    auto tiny = layout.layout(tree, idsOf(tree), {}, {0, 0, 12, 100});
    EXPECT_EQ(widths(tiny), (std::vector<double>(5, 0)));
}

TEST(PaneTreeLayout, DividerDragsFollowThePointerWithinTheMinimum) {
    Tree tree = row({"a", "b"});
    std::string id = tree.stableID();
    PaneTreeLayout layout;
    SplitFractions saved;
    layout.layout(tree, idsOf(tree), saved, {0, 0, 1000, 600});
    layout.dragStart(id);
    layout.drag(id, 0, 400, 994);
    auto dragged = widths(layout.layout(tree, idsOf(tree), saved, {0, 0, 1000, 600}));
    EXPECT_NEAR(dragged[0], 674, 1e-9);
    EXPECT_NEAR(dragged[1], 320, 1e-9);
    layout.drag(id, 0, 0, 994);  // back where it went down: the drag-start shares
    EXPECT_EQ(widths(layout.layout(tree, idsOf(tree), saved, {0, 0, 1000, 600})), (std::vector<double>{497, 497}));
    layout.drag(id, 0, -100, 994);
    auto stored = layout.dragEnd(id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->first, "a|b");
    EXPECT_NEAR(stored->second[0] + stored->second[1], 1.0, 1e-12);
    EXPECT_NEAR(stored->second[0], 397.0 / 994, 1e-12);
    // Two neighbours together shorter than twice the minimum meet at their midpoint.
    EXPECT_EQ(PaneTreeLayout::resizeDivider({0.2, 0.2, 0.6}, 0, 50, 1000, 320), (std::vector<double>{0.2, 0.2, 0.6}));
}

TEST(PaneTreeLayout, NestedSplitsKeepTheirOwnSharesAndTheLayoutIsNotPartOfTheKey) {
    Tree tree = Tree::split(PaneLayout::horizontal, {Tree::leaf("a"), row({"b", "c"}, PaneLayout::vertical)});
    EXPECT_EQ(*tree.splitKey(), "a|b,c");
    SplitFractions saved{{"a|b,c", {0.5, 0.5}}, {"b|c", {0.25, 0.75}}};
    PaneTreeLayout layout;
    auto r = layout.layout(tree, idsOf(tree), saved, {0, 0, 1006, 606});
    ASSERT_EQ(r.leaves.size(), 3u);
    EXPECT_DOUBLE_EQ(r.leaves[1].frame.height, 150);
    EXPECT_DOUBLE_EQ(r.leaves[2].frame.height, 450);
    ASSERT_EQ(r.dividers.size(), 2u);
    EXPECT_EQ(r.dividers[1].layout, PaneLayout::vertical);
    // A leaf naming a pane the tab does not hold keeps its share and reports nothing.
    auto missing = layout.layout(tree, {"a", "c"}, saved, {0, 0, 1006, 606});
    ASSERT_EQ(missing.leaves.size(), 2u);
    EXPECT_DOUBLE_EQ(missing.leaves[1].frame.y, 156);
}

}  // namespace
}  // namespace kestrune
