#include "Voice/SpeakingOrbView.h"

#include <QDateTime>
#include <QPainter>
#include <QRadialGradient>
#include <QTimer>
#include <algorithm>
#include <cmath>

namespace kestrune {

namespace {
struct Blob {
    double hueShift, saturation, brightness, angle, orbit, size, speed;
};
constexpr Blob blobs[4] = {
    {-0.12, 0.82, 1.0, 0.3, 0.32, 0.6, 1.0},
    {0.15, 0.82, 1.0, 2.2, 0.36, 0.54, 0.7},
    {0.0, 0.92, 0.96, 3.9, 0.3, 0.64, 1.3},
    {0.22, 0.72, 1.0, 5.4, 0.34, 0.56, 0.9},
};

QColor withAlpha(QColor c, double alpha) {
    c.setAlphaF(float(std::clamp(alpha, 0.0, 1.0) * c.alphaF()));
    return c;
}
}  // namespace

SpeakingOrbView::SpeakingOrbView(QQuickItem* parent) : QQuickPaintedItem(parent), timer_(new QTimer(this)) {
    setAntialiasing(true);
    setFillColor(Qt::transparent);
    connect(timer_, &QTimer::timeout, this, [this] { update(); });
    refreshTimer();
}

double SpeakingOrbView::seconds() { return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0; }

bool SpeakingOrbView::animating() const { return timer_->isActive(); }

void SpeakingOrbView::refreshTimer() {
    const bool live = !(reduceMotion_ || forceReduceMotion_) && !forcedEnergy_;
    if (!live) {
        timer_->stop();
    } else {
        timer_->setInterval(isSpeaking_ ? 1000 / 30 : 1000 / 18);
        if (!timer_->isActive()) timer_->start();
    }
    update();
}

void SpeakingOrbView::setIsSpeaking(bool v) {
    if (v == isSpeaking_) return;
    isSpeaking_ = v;
    energy_.retarget(v, seconds());
    refreshTimer();
    Q_EMIT changed();
}
void SpeakingOrbView::setLevel(double v) {
    if (v == level_) return;
    level_ = v;
    Q_EMIT changed();
}
void SpeakingOrbView::setHasLevelSource(bool v) {
    if (v == hasLevelSource_) return;
    hasLevelSource_ = v;
    Q_EMIT changed();
}
void SpeakingOrbView::setForcedEnergy(double v) {
    forcedEnergy_ = v < 0 ? std::nullopt : std::optional<double>(v);
    refreshTimer();
    Q_EMIT changed();
}
void SpeakingOrbView::setForceReduceMotion(bool v) {
    forceReduceMotion_ = v;
    refreshTimer();
    Q_EMIT changed();
}
void SpeakingOrbView::setReduceMotion(bool v) {
    reduceMotion_ = v;
    refreshTimer();
    Q_EMIT changed();
}
void SpeakingOrbView::setAccent(const QColor& c) {
    accent_ = c;
    update();
    Q_EMIT changed();
}

double SpeakingOrbView::advanceMotion(double t, double rawLevel) {
    const double dt = lastTime_ == 0 ? 0 : t - lastTime_;
    lastTime_ = t;
    if (dt > 0) motion_.update(rawLevel, dt);
    return motion_.slowLevel;
}

SpeakingOrbView::Frame SpeakingOrbView::frameAt(double t) {
    if (reduceMotion_ || forceReduceMotion_)
        return {forcedEnergy_.value_or(isSpeaking_ ? 0.85 : 0.18), 0, 0, 0, false};
    if (forcedEnergy_) {
        const double l = hasLevelSource_ ? level_ : 0;
        return {*forcedEnergy_, l, l, 2.35, true};
    }
    const double raw = isSpeaking_ && hasLevelSource_ ? level_ : 0;
    return {energy_.value(t), raw, advanceMotion(t, raw), t, true};
}

void SpeakingOrbView::paint(QPainter* painter) { draw(*painter, size(), frameAt(seconds()), accent_); }

void SpeakingOrbView::draw(QPainter& p, QSizeF size, const Frame& f, const QColor& accent) {
    const double w = size.width(), h = size.height();
    const double R = std::min(w, h) / 2 * OrbMotion::scaleFactor(f.energy, f.slowLevel);
    const QPointF c(w / 2, h / 2);
    const double phase = OrbMotion::orbitRate(f.energy) * f.time;
    const double glow = OrbMotion::brightness(f.energy, f.level);
    const double l = std::clamp(f.level, 0.0, 1.0);
    p.setRenderHint(QPainter::Antialiasing);
    // Additive blending; the soft gradients stand in for the blur the software renderer lacks.
    p.setCompositionMode(QPainter::CompositionMode_Plus);
    p.setPen(Qt::NoPen);
    const QColor rgb = accent.toRgb();
    const bool convertible = rgb.isValid();
    QColor first;
    for (int i = 0; i < 4; ++i) {
        const Blob& b = blobs[i];
        QColor color = accent;
        if (convertible) {
            const double hue = std::fmod(std::max(rgb.hsvHueF(), 0.0f) + b.hueShift + 1.0, 1.0);
            color = QColor::fromHsvF(float(hue), float(b.saturation), float(b.brightness), rgb.alphaF());
        }
        if (i == 0) first = color;
        const double theta = phase + b.angle + 0.55 * std::sin(b.angle + 0.5 * b.speed * f.time);
        const double d = R * b.orbit * (0.7 + 0.3 * std::sin(1.7 * b.angle + 0.4 * b.speed * f.time));
        const QPointF at(c.x() + d * std::cos(theta), c.y() + d * std::sin(theta));
        const double r = R * b.size * (f.animate ? 1.13 : 1.1);  // a little wider where the blur would spread
        QRadialGradient g(at, r);
        g.setColorAt(0, withAlpha(color, 0.62 * glow));
        g.setColorAt(0.42, withAlpha(color, 0.24 * glow));
        g.setColorAt(1, Qt::transparent);
        p.setBrush(g);
        p.drawEllipse(at, r, r);
    }
    const double k = std::min(0.34 + 0.55 * f.energy + 0.4 * l, 1.0);
    const QColor white = QColor::fromRgbF(1, 0.97f, 1);
    QRadialGradient halo(c, R / 2);
    halo.setColorAt(0, withAlpha(white, 0.5 * k));
    halo.setColorAt(0.5, withAlpha(first, 0.28 * k));
    halo.setColorAt(1, Qt::transparent);
    p.setBrush(halo);
    p.drawEllipse(c, R / 2, R / 2);
    QRadialGradient core(c, 0.24 * R);
    core.setColorAt(0, withAlpha(white, 0.55 * k));
    core.setColorAt(1, Qt::transparent);
    p.setBrush(core);
    p.drawEllipse(c, 0.24 * R, 0.24 * R);
}

}  // namespace kestrune
