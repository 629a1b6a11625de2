#include "DesignSystem/FrameBeat.h"

#include <algorithm>

namespace kestrune {

FrameBeat::FrameBeat(QObject* parent) : QObject(parent) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &FrameBeat::fire);
}

FrameBeat& FrameBeat::shared() {
    static auto* beat = new FrameBeat;
    return *beat;
}

void FrameBeat::request() { schedule(); }

// A bounce's first step is a beat away: nothing has moved yet.
void FrameBeat::hold() {
    if (holds_++ == 0 && !timer_.isActive()) timer_.start(interval);
}

// A beat that comes after the last hold went finds nothing to do: no frame.
void FrameBeat::release() { holds_ = std::max(0, holds_ - 1); }

void FrameBeat::schedule() {
    if (timer_.isActive()) return;
    const qint64 since = last_.isValid() ? last_.elapsed() : interval;
    timer_.start(int(std::max<qint64>(0, interval - since)));
}

void FrameBeat::fire() {
    last_.start();
    Q_EMIT beat();
    if (holds_ > 0) schedule();
}

}  // namespace kestrune
