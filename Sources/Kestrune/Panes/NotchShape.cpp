/*
 * Builds the notch outline from lines and quadratic curves and fills it with one colour,
 * scheduling a repaint when a radius or the colour changes.
 */
#include "Panes/NotchShape.h"

#include <QPainter>
#include <algorithm>

namespace kestrune {

NotchShape::NotchShape(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    connect(this, &NotchShape::shapeChanged, this, [this] { update(); });
}

QPainterPath NotchShape::path(const QRectF& r, double topCornerRadius, double bottomCornerRadius) {
    double w = r.width(), h = r.height();
    // The shoulders take their width first and the bottom corners share the rest, so curves never
    // cross. At 40 by 32 with radii 11 and 22, t is 11 and b is min(16, min(9, 22)) = 9.
    double t = std::min(w / 2, topCornerRadius);
    double b = std::min(h / 2, std::min(w / 2 - t, bottomCornerRadius));
    QPainterPath p;
    p.moveTo(r.left(), r.top());
    p.quadTo(r.left() + t, r.top(), r.left() + t, r.top() + t);
    p.lineTo(r.left() + t, r.bottom() - b);
    p.quadTo(r.left() + t, r.bottom(), r.left() + t + b, r.bottom());
    p.lineTo(r.right() - t - b, r.bottom());
    p.quadTo(r.right() - t, r.bottom(), r.right() - t, r.bottom() - b);
    p.lineTo(r.right() - t, r.top() + t);
    p.quadTo(r.right() - t, r.top(), r.right(), r.top());
    p.closeSubpath();
    return p;
}

void NotchShape::paint(QPainter* painter) {
    if (fillColor_.alpha() == 0) return;
    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillPath(path(QRectF(0, 0, width(), height()), topCornerRadius_, bottomCornerRadius_), fillColor_);
}

}  // namespace kestrune
