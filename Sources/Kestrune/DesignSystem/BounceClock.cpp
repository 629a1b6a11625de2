#include "DesignSystem/BounceClock.h"

#include <algorithm>

#include "DesignSystem/ModuleSingleton.h"

namespace kestrune {

BounceClock::BounceClock(QObject* parent) : QObject(parent) {
    clock_.start();
    timer_.setInterval(tickInterval);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &BounceClock::tick);
}

BounceClock* BounceClock::of(QQmlEngine& engine) {
    return moduleSingleton<BounceClock>(engine, "BounceClock");
}

double BounceClock::elapsed() const { return double(clock_.nsecsElapsed()) / 1e6; }

double BounceClock::start() {
    double at = elapsed();
    endsAt_ = std::max(endsAt_, at + bounceDuration);
    if (!timer_.isActive()) {
        timer_.start();
        Q_EMIT runningChanged();
    }
    return at;
}

void BounceClock::tick() {
    now_ = elapsed();
    if (now_ >= endsAt_) timer_.stop();
    Q_EMIT ticked();
    if (!timer_.isActive()) Q_EMIT runningChanged();
}

double BounceClock::scaleAt(double elapsed) {
    constexpr double peak = 1.3, up = 120, down = bounceDuration - up;
    if (elapsed <= 0 || elapsed >= bounceDuration) return 1;
    if (elapsed < up) {
        double t = elapsed / up;
        return 1 + (peak - 1) * (1 - (1 - t) * (1 - t));  // out-quad
    }
    // Out-back from the peak to 1: a small overshoot below 1 before it settles.
    constexpr double s = 1.70158;
    double t = (elapsed - up) / down - 1;
    double eased = t * t * ((s + 1) * t + s) + 1;
    return peak + (1 - peak) * eased;
}

}  // namespace kestrune
