#pragma once
// A small reader of SVG path data (M, L, H, V, C, A, Z and their relative forms) into a vector
// path of lines and cubic curves, and the fitting of a 24 by 24 design into any rectangle.
#include <array>
#include <optional>
#include <string_view>
#include <vector>

namespace kestrune {

struct PathPoint {
    double x = 0;
    double y = 0;
    bool operator==(const PathPoint&) const = default;
};

struct PathRect {
    double x = 0, y = 0, width = 0, height = 0;
    double midX() const { return x + width / 2; }
    double midY() const { return y + height / 2; }
};

struct PathElement {
    enum class Type { moveTo, lineTo, curveTo, closeSubpath };
    Type type = Type::moveTo;
    // moveTo, lineTo: points[0]; curveTo: control 1, control 2, end.
    std::array<PathPoint, 3> points{};
    bool operator==(const PathElement&) const = default;
};

struct VectorPath {
    std::vector<PathElement> elements;
    bool isEmpty() const { return elements.empty(); }
    // Points along the path: the end of every segment, and `stepsPerCurve` points on each curve.
    std::vector<PathPoint> sampled(int stepsPerCurve) const;
    bool operator==(const VectorPath&) const = default;
};

namespace SVGPath {

// Nothing when the text is not acceptable; a malformed segment anywhere discards the whole path.
std::optional<VectorPath> parse(std::string_view data);
// The 24 by 24 design box scaled to fit `into` and centred in it, aspect kept.
VectorPath scaled(const VectorPath& path, const PathRect& into);

}  // namespace SVGPath

}  // namespace kestrune
