#include "DesignSystem/DesignComponents.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include "DesignSystem/ThemeRendering.h"

namespace kestrune {

// ---- StatusDot ----

StatusDot::StatusDot(QColor color, bool pulses, double diameter, QWidget* parent)
    : QWidget(parent), color_(color), pulses_(pulses), diameter_(diameter) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    int side = int(std::ceil(diameter * 1.25));
    setFixedSize(side, side);
    pulse_.setStartValue(1.0);
    pulse_.setKeyValueAt(0.5, 1.25);
    pulse_.setEndValue(1.0);
    pulse_.setDuration(1800);  // 0.9 s out, 0.9 s back
    pulse_.setEasingCurve(QEasingCurve::InOutSine);
    pulse_.setLoopCount(-1);
    connect(&pulse_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        scale_ = v.toDouble();
        update();
    });
}

QSize StatusDot::sizeHint() const { return size(); }

void StatusDot::setColor(QColor color) {
    color_ = color;
    update();
}

void StatusDot::setPulseOn(bool on) {
    pulseOn_ = on;
    if (on && pulses_) {
        if (pulse_.state() != QAbstractAnimation::Running) pulse_.start();
    } else {
        pulse_.stop();
        scale_ = 1.0;
        update();
    }
}

void StatusDot::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    setPulseOn(pulses_ && !reduceMotion_);
}

void StatusDot::setPulses(bool pulses) {
    pulses_ = pulses;
    setPulseOn(pulses && !reduceMotion_);
}

void StatusDot::setReduceMotion(bool reduce) {
    reduceMotion_ = reduce;
    setPulseOn(pulses_ && !reduce);
}

void StatusDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color_);
    double d = diameter_ * scale_;
    QPointF c = QRectF(rect()).center();
    painter.drawEllipse(c, d / 2, d / 2);
}

// ---- StatusBadge ----

StatusBadge::StatusBadge(State state, Size size, std::optional<QString> helpSuffix, QWidget* parent)
    : QWidget(parent), state_(state), size_(size), helpSuffix_(std::move(helpSuffix)) {
    setObjectName("StatusBadge");
    if (size_ != Size::badge) {
        dot_ = new StatusDot(QColor(), state == State::blocked, size_ == Size::dot ? 6 : 8, this);
        dot_->move(0, 0);
    }
    refresh();
}

const KestruneTheme::RGBA& StatusBadge::color(State state, const KestruneTheme& theme) {
    switch (state) {
        case State::blocked: return theme.status.blocked;
        case State::running: return theme.status.running;
        case State::done: return theme.status.done;
        case State::idle: return theme.status.idle;
        case State::error: return theme.status.error;
    }
    return theme.status.idle;
}

QString StatusBadge::word(State state) {
    switch (state) {
        case State::blocked: return QStringLiteral("blocked");
        case State::running: return QStringLiteral("running");
        case State::done: return QStringLiteral("done");
        case State::idle: return QStringLiteral("idle");
        case State::error: return QStringLiteral("error");
    }
    return {};
}

QString StatusBadge::helpText(State state) {
    switch (state) {
        case State::blocked: return QStringLiteral("Blocked — waiting for input");
        case State::running: return QStringLiteral("Running");
        case State::done: return QStringLiteral("Done — not reviewed yet");
        case State::idle: return QStringLiteral("Idle");
        case State::error: return QStringLiteral("Error");
    }
    return {};
}

void StatusBadge::setState(State state) {
    state_ = state;
    refresh();
}

void StatusBadge::setReduceMotion(bool reduce) {
    if (dot_) dot_->setReduceMotion(reduce);
}

double StatusBadge::glyphPointSize() const { return 8 * kestruneTheme(this).typography.uiScale; }

void StatusBadge::refresh() {
    const KestruneTheme& theme = kestruneTheme(this);
    QString help = helpText(state_);
    if (helpSuffix_) help += QStringLiteral(" — ") + *helpSuffix_;
    setToolTip(help);
    if (dot_) {
        dot_->setColor(themeColor(color(state_, theme)));
        dot_->setPulses(state_ == State::blocked);
    }
    if (size_ == Size::badge) setFixedSize(16, 16);
    else if (size_ == Size::dot) setFixedSize(dot_->size());
    else {
        QFontMetricsF metrics(themeFont(theme, 12, QFont::Medium));
        int height = std::max(dot_->height(), int(std::ceil(metrics.height())));
        setFixedSize(int(std::ceil(dot_->width() + 6 + metrics.horizontalAdvance(word(state_)))), height);
        dot_->move(0, (height - dot_->height()) / 2);
    }
    update();
}

QSize StatusBadge::sizeHint() const { return size(); }

void StatusBadge::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ParentChange) refresh();
}

namespace {

// Vector forms of the five glyphs, in a unit box.
void drawGlyph(QPainter& p, StatusBadge::State state, const QRectF& box, const QColor& color) {
    QPen pen(color, std::max(1.2, box.width() * 0.16), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const double l = box.left(), t = box.top(), w = box.width(), h = box.height();
    switch (state) {
        case StatusBadge::State::blocked:
            p.drawLine(QPointF(l + w / 2, t), QPointF(l + w / 2, t + h * 0.62));
            p.drawPoint(QPointF(l + w / 2, t + h * 0.95));
            break;
        case StatusBadge::State::running: {
            QPainterPath path;
            path.moveTo(l + w * 0.2, t);
            path.lineTo(l + w * 0.95, t + h / 2);
            path.lineTo(l + w * 0.2, t + h);
            path.closeSubpath();
            p.setPen(Qt::NoPen);
            p.setBrush(color);
            p.drawPath(path);
            break;
        }
        case StatusBadge::State::done:
            p.drawPolyline(QPolygonF({QPointF(l, t + h * 0.55), QPointF(l + w * 0.38, t + h * 0.9), QPointF(l + w, t + h * 0.1)}));
            break;
        case StatusBadge::State::idle: p.drawEllipse(box); break;
        case StatusBadge::State::error:
            p.drawLine(box.topLeft(), box.bottomRight());
            p.drawLine(box.topRight(), box.bottomLeft());
            break;
    }
}

}  // namespace

void StatusBadge::paintEvent(QPaintEvent*) {
    const KestruneTheme& theme = kestruneTheme(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor c = themeColor(color(state_, theme));
    if (dot_ && dot_->color() != c) dot_->setColor(c);  // follows theme changes
    if (size_ == Size::badge) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(themeColor(color(state_, theme), 0.16));
        painter.drawEllipse(QRectF(0, 0, 16, 16));
        // The glyph is sized like text of 8 points: it grows with uiScale, its circle does not.
        double g = glyphPointSize() * 0.72;
        drawGlyph(painter, state_, QRectF(8 - g / 2, 8 - g / 2, g, g), c);
    } else if (size_ == Size::row) {
        painter.setFont(themeFont(theme, 12, QFont::Medium));
        painter.setPen(c);
        QRectF text(dot_->width() + 6, 0, width() - dot_->width() - 6, height());
        painter.drawText(text, Qt::AlignVCenter | Qt::AlignLeft, word(state_));
    }
}

// ---- PaneBadge ----

QSizeF PaneBadge::chipSize(const PaneBadge& badge, const KestruneTheme& theme) {
    QFontMetricsF metrics(themeFont(theme, 11, QFont::DemiBold));
    return QSizeF(metrics.horizontalAdvance(badge.text) + 16, 18);
}

void PaneBadge::paint(QPainter& painter, const QRectF& rect, const PaneBadge& badge, const KestruneTheme& theme) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = badge.color, stroke = badge.color;
    fill.setAlphaF(badge.color.alphaF() * 0.14f);
    stroke.setAlphaF(badge.color.alphaF() * 0.28f);
    double r = rect.height() / 2;
    painter.setPen(QPen(stroke, 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), r, r);
    painter.setPen(badge.color);
    painter.setFont(themeFont(theme, 11, QFont::DemiBold));
    painter.drawText(rect.adjusted(8, 0, -8, 0), Qt::AlignCenter, badge.text);
    painter.restore();
}

}  // namespace kestrune
