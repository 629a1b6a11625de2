/*
 * Turns node positions into link shapes and measures how far a point lies from them. Pan, zoom and
 * drag place a node's centre; two centres give the anchors and the control point of a quadratic
 * curve; hit testing flattens that curve into segments and keeps the nearest. Each function
 * depends on its arguments alone.
 */
#include "Workflow/WorkflowLinkGeometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrune::WorkflowLinkGeometry {

Point nodeCenter(double x, double y, Size pan, double zoom, Size drag) {
    // Only the node position is scaled; pan and drag are added unscaled, so both are in view
    // units.
    return {pan.width + x * zoom + drag.width, pan.height + y * zoom + drag.height};
}

Point outPort(Point center, double radius) { return {center.x + radius, center.y}; }
Point inPort(Point center, double radius) { return {center.x - radius, center.y}; }

std::pair<Point, Point> anchors(Point from, Point to, double fromRadius, double toRadius) {
    double dx = to.x - from.x, dy = to.y - from.y;
    // The floor keeps the division finite when both centres coincide; the direction is then zero
    // and each anchor stays on its centre.
    double length = std::max(std::sqrt(dx * dx + dy * dy), 0.0001);
    double ux = dx / length, uy = dy / length;
    return {{from.x + fromRadius * ux, from.y + fromRadius * uy}, {to.x - toRadius * ux, to.y - toRadius * uy}};
}

Point bowControl(Point from, Point to) {
    double dx = to.x - from.x, dy = to.y - from.y;
    double length = std::sqrt(dx * dx + dy * dy);
    double bow;
    if (length <= 0.0001) {
        length = 0.0001;
        bow = 0.000018;
    } else {
        bow = std::min(length * 0.18, 40.0);
    }
    // Swapping the ends negates dx and dy but keeps this sign, so A to B and B to A bow to
    // opposite sides. From (0,0) to (300,400) the bow is capped at 40 and the result is (118,224).
    double sign = dx * dy >= 0 ? 1.0 : -1.0;
    return {(from.x + to.x) / 2 - sign * bow * dy / length, (from.y + to.y) / 2 + sign * bow * dx / length};
}

double segmentDistance(Point p, Point a, Point b) {
    double dx = b.x - a.x, dy = b.y - a.y;
    double len2 = dx * dx + dy * dy;
    if (len2 <= 0) return std::hypot(p.x - a.x, p.y - a.y);
    // Clamping makes points beyond either end measure to that end, not to the infinite line.
    double t = std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / len2, 0.0, 1.0);
    return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

double distance(Point p, Point p0, Point c, Point p2, int samples) {
    // Counts below 1 become 1, which measures to the straight line from p0 to p2.
    int n = samples > 1 ? samples : 1;
    double best = std::numeric_limits<double>::max();
    Point previous = p0;
    for (int i = 1; i <= n; ++i) {
        double t = static_cast<double>(i) / n;
        double u = 1 - t;
        Point point{u * u * p0.x + 2 * t * u * c.x + t * t * p2.x, u * u * p0.y + 2 * t * u * c.y + t * t * p2.y};
        best = std::min(best, segmentDistance(p, previous, point));
        previous = point;
    }
    return best;
}

}  // namespace kestrune::WorkflowLinkGeometry
