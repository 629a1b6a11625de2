/*
 * Paints the controller's link rows into one image that reaches past the canvas by a margin on
 * each side, so short pans move the finished image and zoom steps scale it. repaint takes the
 * current pan and zoom as the base, place fits the item to the live viewport relative to that
 * base, and paint draws from the base alone. follow picks between these on viewport changes.
 * During a run, a clock advances the phase that moves dashes and pulses along the links.
 */
#include "Canvas/WorkflowCanvasLinksItem.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QDateTime>
#include <QPainterPath>
#include <cmath>

namespace kestrune {

WorkflowCanvasLinksItem::WorkflowCanvasLinksItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    setAcceptedMouseButtons(Qt::NoButton);
    // Starting it again resets the 120 ms, so a run of zoom steps ends in one sharp repaint after
    // the last step.
    settle_.setSingleShot(true);
    settle_.setInterval(120);
    connect(&settle_, &QTimer::timeout, this, &WorkflowCanvasLinksItem::repaint);
    clock_.setInterval(33);
    connect(&clock_, &QTimer::timeout, this, [this] {
        // Seconds taken from the wall clock and not a count of ticks, so late or dropped ticks do
        // not slow the motion.
        phase_ = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0 - 978307200.0;
        update();
    });
}

void WorkflowCanvasLinksItem::setController(WorkflowCanvasController* c) {
    if (c == controller_) return;
    // Otherwise the former controller's signals would go on driving this item.
    if (controller_) disconnect(controller_, nullptr, this, nullptr);
    controller_ = c;
    if (c) {
        connect(c, &WorkflowCanvasController::viewportChanged, this, &WorkflowCanvasLinksItem::follow);
        connect(c, &WorkflowCanvasController::linksChanged, this, [this] {
            // Mid-zoom the shapes follow the zoom; the settled repaint draws them.
            if (controller_ && controller_->zoom() != baseZoom_) settle_.start();
            else repaint();
        });
        connect(c, &WorkflowCanvasController::viewChanged, this, [this] {
            const bool animated = controller_ && controller_->edgesAnimated();
            // A running clock is left alone: starting it again would reset its interval, and
            // frequent view changes could hold back the next tick.
            if (animated && !clock_.isActive()) clock_.start();
            if (!animated && clock_.isActive()) {
                clock_.stop();
                // Phase 0 puts the dashes at rest and hides the pulses. The update is needed
                // because no further tick will draw that still picture.
                phase_ = 0;
                update();
            }
        });
    }
    Q_EMIT controllerChanged();
    repaint();
}

void WorkflowCanvasLinksItem::geometryChange(const QRectF& next, const QRectF& old) {
    QQuickPaintedItem::geometryChange(next, old);
}

void WorkflowCanvasLinksItem::repaint() {
    // This repaint makes a waiting one needless.
    settle_.stop();
    if (controller_) {
        basePan_ = {controller_->panX(), controller_->panY()};
        baseZoom_ = controller_->zoom();
    }
    place();
    update();
}

void WorkflowCanvasLinksItem::follow() {
    if (!controller_) return;
    // A pan within the margin only moves the painted image; a longer pan repaints. A zoom scales
    // the image at once and repaints it sharp once the zoom has rested.
    const double dx = controller_->panX() - basePan_.x(), dy = controller_->panY() - basePan_.y();
    if (controller_->zoom() != baseZoom_) {
        place();
        settle_.start();
    } else if (std::abs(dx) > margin - 1 || std::abs(dy) > margin - 1) {
        // The margin is nearly used up; any further and unpainted area would slide into the
        // canvas.
        repaint();
    } else {
        place();
    }
}

void WorkflowCanvasLinksItem::place() {
    QQuickItem* area = parentItem();
    if (!area || !controller_) return;
    const double s = controller_->zoom() / baseZoom_;
    setTransformOrigin(QQuickItem::TopLeft);
    setScale(s);
    // A layer point L is painted at L * baseZoom_ + basePan_ + margin. Scaled by s and moved by
    // this position it lands at pan + L * zoom, where the cards are. Painted at zoom 1 and shown
    // at 1.5, L = 100 lies 150 from the pan origin.
    setPosition({controller_->panX() - (basePan_.x() + margin) * s, controller_->panY() - (basePan_.y() + margin) * s});
    setSize({area->width() + 2 * margin, area->height() + 2 * margin});
}

void WorkflowCanvasLinksItem::setColors(const QVariantMap& colors) {
    if (colors == colors_) return;
    colors_ = colors;
    Q_EMIT colorsChanged();
    update();
}

QVariantList WorkflowCanvasLinksItem::paintedLabels() const {
    QVariantList out;
    // Boxes from the last paint, in this item's own coordinates, which include the margin; links
    // outside the painted area are missing.
    for (const auto& [key, box] : labelRects_)
        out << QVariantMap{{"id", key}, {"x", box.x()}, {"y", box.y()}, {"width", box.width()}, {"height", box.height()}};
    return out;
}

QColor WorkflowCanvasLinksItem::color(const QString& name) const {
    // A name the map lacks gives gray, so a link stays visible before the colours are set.
    QVariant v = colors_.value(name == "plain" ? "textSecondary" : name);
    return v.isValid() ? v.value<QColor>() : QColor(Qt::gray);
}

void WorkflowCanvasLinksItem::paint(QPainter* painter) {
    if (!controller_) return;

    // The base and not the live viewport: place applies the difference, and using live values here
    // would count it twice.
    const double zoom = baseZoom_, px = basePan_.x() + margin, py = basePan_.y() + margin;
    auto display = [&](const QVariantMap& v, const char* x, const char* y) {
        return QPointF(v.value(x).toDouble() * zoom + px, v.value(y).toDouble() * zoom + py);
    };
    auto faded = [](QColor c, double a) {
        c.setAlphaF(c.alphaF() * a);
        return c;
    };
    painter->setRenderHint(QPainter::Antialiasing, true);
    QFont labelFont = painter->font();
    labelFont.setPixelSize(10);
    labelFont.setWeight(QFont::DemiBold);
    const QFontMetricsF metrics(labelFont);
    const QRectF bounds = boundingRect().adjusted(-60, -60, 60, 60);
    labelRects_.clear();
    for (const auto& row : controller_->links()->rows()) {
        const QVariantMap& v = row.values;
        QPointF s = display(v, "sx", "sy"), c = display(v, "cx", "cy"), e = display(v, "ex", "ey");
        QPainterPath path(s);
        path.quadTo(c, e);
        // The curve lies within the hull of its three points, so this cheap box cannot miss a
        // visible link. The slack of 60 leaves room for what is drawn beside the line.
        if (!bounds.intersects(path.controlPointRect())) continue;
        const QColor tint = color(v.value("color").toString());
        const bool dashed = v.value("dashed").toBool(), active = v.value("active").toBool(), selected = v.value("selected").toBool();
        const QString label = v.value("label").toString();
        if (!label.isEmpty()) {
            // Beside the curve's middle, on its outer side: over the line it would hide a short link.
            const QPointF m = display(v, "mx", "my");
            QPointF out = c - m;
            double length = std::hypot(out.x(), out.y());
            if (length < 0.001) {
                // On a straight link the control point coincides with the middle and gives no
                // direction, so the label goes at a right angle to the link.
                out = QPointF(-(e - s).y(), (e - s).x());
                length = std::max(std::hypot(out.x(), out.y()), 0.001);
            }
            out /= length;
            const double w = metrics.horizontalAdvance(label) + 6, h = 16;
            // Half the box's extent along the outward direction plus a gap of 3. For a label
            // straight above, reach is 8 + 3 = 11, and the box ends 3 above the curve's middle.
            const double reach = std::abs(out.x()) * w / 2 + std::abs(out.y()) * h / 2 + 3;
            const QRectF box(m.x() + out.x() * reach - w / 2, m.y() + out.y() * reach - h / 2, w, h);
            painter->setFont(labelFont);
            painter->setPen(color("textSecondary"));
            painter->drawText(box, Qt::AlignCenter, label);
            labelRects_.push_back({row.key, box});
        }
        if (active) {
            // Drawn first, so the line itself lies on top of its glow.
            QPen glow(faded(tint, 0.45), 6, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
            painter->setPen(glow);
            painter->drawPath(path);
        }
        double width;
        QColor stroke = tint;
        if (dashed) {
            width = active ? 2.2 : 1.25;
            if (!active) stroke = faded(tint, 0.85);
        } else if (selected) {
            width = 2.5;
        } else if (active) {
            width = 2.2;
        } else {
            width = 1.5;
            stroke = faded(tint, v.value("color").toString() == "done" ? 0.55 * 0.55 : 0.55);
        }
        // Dashes and pulses travel along the link while a run is running; phase 0 holds them.
        const double offset = std::fmod(phase_ * (active ? 120 : 42), 100000);
        QPen pen(stroke, width, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
        pen.setMiterLimit(10);
        if (dashed) {
            // Qt measures dashes in pen widths; dividing by the width keeps 6 on and 5 off for
            // thin and thick lines alike. The negative offset moves them from start to end.
            pen.setDashPattern({6 / width, 5 / width});
            pen.setDashOffset(-offset / width);
        }
        painter->setPen(pen);
        painter->setBrush(Qt::NoBrush);
        painter->drawPath(path);
        // Idle stage lines get no pulse, as their dashes already move.
        if (phase_ != 0 && (active || !dashed)) {
            QPen pulse = active ? QPen(QColor(255, 255, 255, int(0.9 * 255)), 3, Qt::SolidLine, Qt::RoundCap)
                                : QPen(faded(tint, 0.65), 2, Qt::SolidLine, Qt::RoundCap);
            const double w = pulse.widthF();
            // The long gap leaves one short pulse per 250 units, which at a speed of 120 follows
            // about every two seconds.
            if (active) pulse.setDashPattern({10 / w, 240 / w});
            else pulse.setDashPattern({3 / w, 300 / w});
            pulse.setDashOffset(-offset / w);
            painter->setPen(pulse);
            painter->drawPath(path);
        }
        if (v.value("arrow").toBool()) {
            QPolygonF head{e, display(v, "a1x", "a1y"), display(v, "a2x", "a2y")};
            painter->setPen(Qt::NoPen);
            painter->setBrush(faded(tint, active || selected ? 1 : 0.75));
            painter->drawPolygon(head);
            painter->setBrush(Qt::NoBrush);
        }
    }
}

}  // namespace kestrune
