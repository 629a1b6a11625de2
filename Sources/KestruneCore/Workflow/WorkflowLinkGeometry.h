#pragma once
// Where a board edge meets its node circles, the bow of its curve, and hit testing.
#include <utility>

namespace kestrune::WorkflowLinkGeometry {

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
};

Point nodeCenter(double x, double y, Size pan, double zoom, Size drag);
Point outPort(Point center, double radius);
Point inPort(Point center, double radius);
// Start and end on the line between the centres, at the circles' edges.
std::pair<Point, Point> anchors(Point from, Point to, double fromRadius, double toRadius);
// The midpoint pushed sideways by 18% of the length, at most 40 points.
Point bowControl(Point from, Point to);
double segmentDistance(Point p, Point a, Point b);
// Distance to the quadratic curve p0-c-p2, as a polyline of `samples` segments.
double distance(Point p, Point p0, Point c, Point p2, int samples);

}  // namespace kestrune::WorkflowLinkGeometry
