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
        {900, 3, std::nullopt, {447, 447, 447}, 0},  // wrapped: two per row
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

TEST(PaneTreeLayout, WrappedRowsKeepTheCellWidthOfFullRows) {
    Tree tree = row({"a", "b", "c", "d", "e"});
    PaneTreeLayout layout;
    auto r = layout.layout(tree, idsOf(tree), {}, {0, 0, 700, 612});
    ASSERT_EQ(r.leaves.size(), 5u);
    EXPECT_EQ(PaneTreeLayout::panesPerRow(700, 5), 2);
    EXPECT_DOUBLE_EQ(r.leaves[4].frame.width, r.leaves[0].frame.width);
    EXPECT_DOUBLE_EQ(r.leaves[4].frame.y, 2 * (200 + 6));  // third row
    for (const auto& l : r.leaves) EXPECT_GE(l.frame.width, 320);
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
