#include "Voice/SpeakingOrbView.h"

#include <QDateTime>
#include <QPainter>
#include <QImage>
#include <QTimer>
#include <algorithm>
#include <array>
#include <cmath>
#include <emmintrin.h>
#include <vector>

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

}  // namespace

SpeakingOrbView::SpeakingOrbView(QQuickItem* parent) : QQuickPaintedItem(parent), timer_(new QTimer(this)) {
    setAntialiasing(true);
    setFillColor(Qt::transparent);
    connect(timer_, &QTimer::timeout, this, [this] { update(); });
    refreshTimer();
}

double SpeakingOrbView::seconds() { return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0; }

bool SpeakingOrbView::animating() const { return timer_->isActive(); }

int SpeakingOrbView::frameInterval() const { return timer_->interval(); }

void SpeakingOrbView::refreshTimer() {
    const bool live = !(reduceMotion_ || forceReduceMotion_) && !forcedEnergy_;
    if (!live) {
        timer_->stop();
    } else {
        // The loudness of speech moves the orb quickly; without it the orb only drifts, slowly
        // enough for the calm rate.
        timer_->setInterval(isSpeaking_ && hasLevelSource_ ? 1000 / 30 : 1000 / 18);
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
    refreshTimer();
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

namespace {

// One soft disc: a colour whose opacity falls from the centre to nothing at the rim, along
// straight pieces between (distance / radius, opacity) stops.
struct Disc {
    QPointF at;
    double radius;
    QColor color;
    std::array<std::pair<double, double>, 3> stops;
    int stopCount;
};

// The four channels of two pixels added, each stopping at 255.
inline QRgb saturatingAdd(QRgb a, QRgb b) {
    return QRgb(_mm_cvtsi128_si32(_mm_adds_epu8(_mm_cvtsi32_si128(int(a)), _mm_cvtsi32_si128(int(b)))));
}

// Adds a disc to a premultiplied image, each channel saturating, as the Plus composition does.
// Rasterised here rather than as gradient fills of the raster engine: it spreads every gradient
// fill over its thread pool, and at the orb's frame rate the wake-ups of that pool cost far more
// than the few thousand pixels of a small orb. The opacity is looked up by the squared distance,
// so a pixel costs no square root.
void addDisc(QImage& image, const Disc& d, double scale) {
    const double r = d.radius * scale;
    const QColor rgb = d.color.toRgb();
    if (!(r > 0.5) || !rgb.isValid()) return;
    constexpr int steps = 256;
    std::array<uint32_t, steps> table;
    const double red = rgb.redF(), green = rgb.greenF(), blue = rgb.blueF(), alpha = rgb.alphaF();
    for (int i = 0; i < steps; ++i) {
        const double t = std::sqrt((i + 0.5) / steps);
        double a = 0;
        for (int k = 0; k + 1 < d.stopCount; ++k) {
            const auto [t0, a0] = d.stops[size_t(k)];
            const auto [t1, a1] = d.stops[size_t(k) + 1];
            if (t <= t1) {
                a = t1 > t0 ? a0 + (a1 - a0) * (t - t0) / (t1 - t0) : a1;
                break;
            }
        }
        a = std::clamp(a * alpha, 0.0, 1.0) * 255;
        table[size_t(i)] = qRgba(int(red * a + 0.5), int(green * a + 0.5), int(blue * a + 0.5), int(a + 0.5));
    }
    const double cx = d.at.x() * scale, cy = d.at.y() * scale;
    const int y0 = std::max(0, int(std::floor(cy - r))), y1 = std::min(image.height() - 1, int(std::ceil(cy + r)));
    const double inv2 = double(steps) / (r * r);
    for (int y = y0; y <= y1; ++y) {
        const double dy = y + 0.5 - cy;
        const double span2 = r * r - dy * dy;
        if (span2 <= 0) continue;
        const double span = std::sqrt(span2);
        const int x0 = std::max(0, int(std::floor(cx - span))), x1 = std::min(image.width() - 1, int(std::ceil(cx + span)));
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        const float dy2 = float(dy * dy);
        float dx = float(x0 + 0.5 - cx);
        for (int x = x0; x <= x1; ++x, dx += 1) {
            const int i = int((dx * dx + dy2) * float(inv2));
            if (i < steps) line[x] = saturatingAdd(line[x], table[size_t(i)]);
        }
    }
}

}  // namespace

void SpeakingOrbView::draw(QPainter& p, QSizeF size, const Frame& f, const QColor& accent) {
    const double w = size.width(), h = size.height();
    if (!(w > 0) || !(h > 0)) return;
    const double R = std::min(w, h) / 2 * OrbMotion::scaleFactor(f.energy, f.slowLevel);
    const QPointF c(w / 2, h / 2);
    const double phase = OrbMotion::orbitRate(f.energy) * f.time;
    const double glow = OrbMotion::brightness(f.energy, f.level);
    const double l = std::clamp(f.level, 0.0, 1.0);
    const QColor rgb = accent.toRgb();
    const bool convertible = rgb.isValid();
    std::vector<Disc> discs;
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
        discs.push_back({at, r, color, {{{0, 0.62 * glow}, {0.42, 0.24 * glow}, {1, 0}}}, 3});
    }
    const double k = std::min(0.34 + 0.55 * f.energy + 0.4 * l, 1.0);
    const QColor white = QColor::fromRgbF(1, 0.97f, 1);
    // The halo fades from white to the first blob's colour: two discs whose opacities sum to it.
    discs.push_back({c, R / 2, white, {{{0, 0.5 * k}, {0.5, 0}, {1, 0}}}, 2});
    if (first.isValid()) discs.push_back({c, R / 2, first, {{{0, 0}, {0.5, 0.28 * k}, {1, 0}}}, 3});
    discs.push_back({c, 0.24 * R, white, {{{0, 0.55 * k}, {1, 0}, {1, 0}}}, 2});

    // Drawn at the device's pixels, so that the image lands on them one to one.
    const QTransform& device = p.deviceTransform();
    const qreal scale = std::clamp<qreal>(std::hypot(device.m11(), device.m12()), 0.25, 8);
    QImage image(QSize(int(std::ceil(w * scale)), int(std::ceil(h * scale))), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return;
    image.fill(Qt::transparent);
    for (const Disc& d : discs) addDisc(image, d, scale);
    image.setDevicePixelRatio(scale);
    // The discs add up among themselves; the orb itself is laid over what is below it (the
    // view's clear buffer), a blend the raster engine does in place.
    p.drawImage(QPointF(0, 0), image);
}

}  // namespace kestrune
