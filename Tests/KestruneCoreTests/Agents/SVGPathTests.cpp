#include <cmath>

#include <gtest/gtest.h>

#include "Agents/SVGPath.h"

namespace kestrune {
namespace {

using T = PathElement::Type;

std::vector<PathPoint> ends(const VectorPath& p) {
    std::vector<PathPoint> out;
    for (const auto& e : p.elements)
        if (e.type == T::moveTo || e.type == T::lineTo) out.push_back(e.points[0]);
        else if (e.type == T::curveTo) out.push_back(e.points[2]);
    return out;
}

TEST(SVGPath, RejectsUnacceptableText) {
    for (const char* bad : {"", " ,\n\t", "L 1 2", "5 5", "M 0 0 L 1 2 3", "M 0 0 Q 1 1 2 2", "M 1e5 0",
                            "M 0 0 L 1 1 Z 2 2", "M 0 0 S 1 1 2 2", "M 0 0 A 1 1 0 2 0 3 3", "M -", "M 0 0 C 1 2 3 4 5"})
        EXPECT_FALSE(SVGPath::parse(bad)) << bad;
}

TEST(SVGPath, ReadsCommandsAndNumbers) {
    auto triangle = SVGPath::parse("M0 0 10 0 5,8z");
    ASSERT_TRUE(triangle);
    ASSERT_EQ(triangle->elements.size(), 4u);
    EXPECT_EQ(triangle->elements[1].type, T::lineTo);
    EXPECT_EQ(triangle->elements[3].type, T::closeSubpath);

    auto relative = SVGPath::parse("m1 1 2 0");
    ASSERT_TRUE(relative);
    EXPECT_EQ(ends(*relative), (std::vector<PathPoint>{{1, 1}, {3, 1}}));

    // Two points in one run read as two numbers; a sign after digits starts the next number.
    auto packed = SVGPath::parse("M.5.5L-.5-1.5H5.V.");
    ASSERT_TRUE(packed);
    EXPECT_EQ(ends(*packed), (std::vector<PathPoint>{{0.5, 0.5}, {-0.5, -1.5}, {5, -1.5}, {5, 0}}));

    auto mixed = SVGPath::parse("M2 2h3v4H1V0l1 1c1 0 2 0 2 1C0 0 0 0 9 9Zm1 1L3 3");
    ASSERT_TRUE(mixed);
    EXPECT_EQ(ends(*mixed), (std::vector<PathPoint>{{2, 2}, {5, 2}, {5, 6}, {1, 6}, {1, 0}, {2, 1}, {4, 2}, {9, 9},
                                                    {3, 3}, {3, 3}}));
    // The relative moveto after Z starts from the closed subpath's start (2, 2).
    EXPECT_EQ(mixed->elements[9].points[0], (PathPoint{3, 3}));
    EXPECT_EQ(mixed->elements[6].points[0], (PathPoint{3, 1}));  // c control points relative to (2, 1)
}

TEST(SVGPath, DrawsArcs) {
    auto half = SVGPath::parse("M0 0 A5 5 0 0 1 10 0");
    ASSERT_TRUE(half);
    for (const auto& p : half->sampled(16)) EXPECT_NEAR(std::hypot(p.x - 5, p.y), 5, 0.01) << p.x << "," << p.y;
    const auto pts = half->sampled(16);
    EXPECT_NEAR(pts.back().x, 10, 1e-9);
    bool reachedTop = false;
    for (const auto& p : pts) reachedTop = reachedTop || std::fabs(p.y + 5) < 0.01;
    EXPECT_TRUE(reachedTop);  // sweep 1 turns by positive angles: through (5, -5)

    auto flat = SVGPath::parse("M0 0 A0 5 0 0 1 10 0");
    ASSERT_TRUE(flat);
    EXPECT_EQ(flat->elements.back().type, T::lineTo);

    // Radii too small for the end points grow by the square root of lambda: a half circle of 5.
    auto grown = SVGPath::parse("M0 0a1 1 0 014 0");  // flags 0 and 1 packed with the x coordinate
    ASSERT_TRUE(grown);
    for (const auto& p : grown->sampled(16)) EXPECT_NEAR(std::hypot(p.x - 2, p.y), 2, 0.01);
    EXPECT_NEAR(grown->sampled(4).back().x, 4, 1e-9);
}

TEST(SVGPath, ScalesIntoRectangle) {
    auto p = SVGPath::parse("M0 0L24 24");
    ASSERT_TRUE(p);
    auto wide = SVGPath::scaled(*p, {0, 0, 48, 24});
    EXPECT_EQ(ends(wide), (std::vector<PathPoint>{{12, 0}, {36, 24}}));
    auto small = SVGPath::scaled(*p, {10, 10, 12, 12});
    EXPECT_EQ(ends(small), (std::vector<PathPoint>{{10, 10}, {22, 22}}));
}

}  // namespace
}  // namespace kestrune
