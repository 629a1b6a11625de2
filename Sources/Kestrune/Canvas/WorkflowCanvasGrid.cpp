/*
 * Paints a lattice of dots over a solid fill, shifted by the pan and spread by the zoom. Each
 * setter drops an equal value and otherwise stores it, signals and schedules a repaint, so paint
 * takes all its inputs from the fields.
 */
#include "Canvas/WorkflowCanvasGrid.h"

#include <QPainter>
#include <cmath>
#include <vector>

namespace kestrune {

WorkflowCanvasGrid::WorkflowCanvasGrid(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setOpaquePainting(true);
    setAntialiasing(true);
}

// With spacing 24, a pan of 50 gives 2 and a pan of -10 gives -10. The result stays less than one
// spacing from zero, so no column is missed at the left edge.
double WorkflowCanvasGrid::firstLine(double pan, double spacing) { return std::fmod(pan, spacing); }

void WorkflowCanvasGrid::setPanX(double v) {
    if (v == panX_) return;
    panX_ = v;
    Q_EMIT gridChanged();
    update();
}
void WorkflowCanvasGrid::setPanY(double v) {
    if (v == panY_) return;
    panY_ = v;
    Q_EMIT gridChanged();
    update();
}
void WorkflowCanvasGrid::setZoom(double v) {
    if (v == zoom_) return;
    zoom_ = v;
    Q_EMIT gridChanged();
    update();
}
void WorkflowCanvasGrid::setBackdrop(const QColor& c) {
    if (c == backdrop_) return;
    backdrop_ = c;
    Q_EMIT gridChanged();
    update();
}
void WorkflowCanvasGrid::setDot(const QColor& c) {
    if (c == dot_) return;
    dot_ = c;
    Q_EMIT gridChanged();
    update();
}

void WorkflowCanvasGrid::paint(QPainter* painter) {
    painter->fillRect(QRectF(0, 0, width(), height()), backdrop_);
    // Every zoom is clamped above 0.35, so the spacing stays above 8.4 points and the loops end.
    const double spacing = 24 * std::max(zoom_, 0.35);
    const double x0 = firstLine(panX_, spacing);
    const double y0 = firstLine(panY_, spacing);
    std::vector<QPointF> dots;
    // The start can lie almost one spacing before the edge, hence the 2 extra per axis.
    dots.reserve(size_t((width() / spacing + 2) * (height() / spacing + 2)));
    for (double x = x0; x < width(); x += spacing)
        for (double y = y0; y < height(); y += spacing) dots.emplace_back(x, y);
    QPen pen(dot_, 1.5, Qt::SolidLine, Qt::RoundCap);
    painter->setPen(pen);
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->drawPoints(dots.data(), int(dots.size()));
}

}  // namespace kestrune
