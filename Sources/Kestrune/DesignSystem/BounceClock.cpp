#include "DesignSystem/BounceClock.h"

#include <algorithm>

#include "DesignSystem/FrameBeat.h"
#include "DesignSystem/ModuleSingleton.h"

namespace kestrune {

BounceClock::BounceClock(QObject* parent) : QObject(parent) {
    clock_.start();
    connect(&FrameBeat::shared(), &FrameBeat::beat, this, [this] {
        if (running_) tick();
    });
}

BounceClock::~BounceClock() {
    if (running_) FrameBeat::shared().release();
}

BounceClock* BounceClock::of(QQmlEngine& engine) {
    return moduleSingleton<BounceClock>(engine, "BounceClock");
}

double BounceClock::elapsed() const { return double(clock_.nsecsElapsed()) / 1e6; }

double BounceClock::start() {
    // Bounces begun between two ticks begin together, on the last: the glyphs of statuses handed
    // over at once move as one, however long the thread was held between them.
    if (!running_) {
        now_ = elapsed();
        running_ = true;
        FrameBeat::shared().hold();
        Q_EMIT runningChanged();
    }
    endsAt_ = std::max(endsAt_, now_ + bounceDuration);
    return now_;
}

void BounceClock::tick() {
    now_ = elapsed();
    const bool ends = now_ >= endsAt_;
    if (ends) {
        running_ = false;
        FrameBeat::shared().release();
    }
    Q_EMIT ticked();
    if (ends) Q_EMIT runningChanged();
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
