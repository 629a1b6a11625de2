/*
 * Computes the frames of the tour's animations from a time or phase alone, with no stored state.
 * now() supplies wall-clock seconds, loopPhase() folds them into a position within a loop, and the
 * frame functions turn that into positions, opacities and indices. The TourMotion class offers
 * them to QML, and its palette() also cuts the query text to the typed length.
 */
#include "Onboarding/TourMotion.h"

#include <QDateTime>
#include <QVariantMap>
#include <algorithm>
#include <cmath>

#include "Support/Unicode.h"

namespace kestrune {

namespace TourFrames {

double referenceSeconds(double unixSeconds) { return unixSeconds - 978307200.0; }

// Gives 0 before a and 1 after b; the marks must differ, since their distance is the divisor. For
// t = 0.1 between 0.04 and 0.34, x is 0.2 and the result 0.104.
double ease(double t, double a, double b) {
    double x = std::clamp((t - a) / (b - a), 0.0, 1.0);
    return x * x * (3 - 2 * x);
}

double loopPhase(double seconds, double period) {
    // fmod keeps the sign of its first argument, so a time before the reference date needs the
    // shift: -1 s in a 5.5 s loop gives -0.18, then 0.82.
    double p = std::fmod(seconds, period) / period;
    return p < 0 ? p + 1 : p;
}

Palette palette(double t, int queryLength, double rowHeight, double rowSpacing) {
    Palette f;
    double typed = ease(t, 0.04, 0.34), sel = ease(t, 0.42, 0.52);
    double launch = ease(t, 0.58, 0.72), fade = ease(t, 0.92, 1.0);
    f.typedCount = int(std::round(typed * queryLength));
    f.caretOn = std::fmod(t, 0.9) < 0.55;
    f.highlightOffset = sel * (rowHeight + rowSpacing);
    f.selectedRow = int(std::round(sel));
    // The pane is fully faded at t = 1, matching its opacity of 0 at t = 0, so the loop restarts
    // without a jump.
    f.paneOpacity = launch * (1 - fade);
    f.paneShift = (1 - launch) * 40;
    return f;
}

double ambientFlip(double p) {
    // Past 0.6, e starts again at 1 and falls to 0.45 at p = 1. The result therefore rises between
    // 0.42 and 0.52, holds at 1 until about 0.95 and then eases down.
    double e = p < 0.6 ? p : ((p - 0.6) / -0.4) * 0.55 + 1;
    double x = (e - 0.42) / (0.52 - 0.42);
    x = x >= 0 ? std::min(x, 1.0) : 0.0;
    if (std::isnan(x)) x = 0;
    return x * x * (3 - 2 * x);
}

QPointF orchestrationDot(int worker, double pulse) {
    static const double workerX[3] = {90, 230, 370};
    static const double offsets[3] = {0, 0.14, 0.28};
    int i = std::clamp(worker, 0, 2);
    // The offsets stagger the workers. The first half of p runs from the centre out to the worker,
    // the second from the worker back: worker 0 at pulse 0.25 is halfway out, at (160, 68).
    double p = std::fmod(pulse + offsets[i], 1.0);
    if (p < 0.5) {
        double f = 2 * p;
        return {230 + (workerX[i] - 230) * f, 44 + (92 - 44) * f};
    }
    double f = 2 * (p - 0.5);
    return {workerX[i] + (230 - workerX[i]) * f, 148 + (192 - 148) * f};
}

int orchestrationStatus(int worker, double cycle) {
    // Workers are a third of a cycle apart: at cycle 0 they have statuses 0, 1 and 2.
    double phase = std::fmod(worker / 3.0 + cycle, 1.0);
    return std::min(2, int(std::floor(phase * 3)));
}

double mergeGlowOpacity(double pulse) {
    double g = 0.5 + 0.5 * std::sin(2 * M_PI * pulse);
    return 0.4 + 0.4 * g;
}

}  // namespace TourFrames

TourMotion* TourMotion::create(QQmlEngine*, QJSEngine*) { return new TourMotion; }

double TourMotion::now() const {
    return TourFrames::referenceSeconds(double(QDateTime::currentMSecsSinceEpoch()) / 1000.0);
}

QVariantMap TourMotion::palette(double t, const QString& query, double rowHeight, double rowSpacing) const {
    std::string text = query.toStdString();
    auto f = TourFrames::palette(t, int(unicode::graphemeCount(text)), rowHeight, rowSpacing);
    std::string shown = unicode::graphemePrefix(text, size_t(f.typedCount));
    return {{"shown", shown.empty() ? QString(" ") : QString::fromStdString(shown)},
            {"caretOn", f.caretOn},
            {"highlightOffset", f.highlightOffset},
            {"selectedRow", f.selectedRow},
            {"paneOpacity", f.paneOpacity},
            {"paneShift", f.paneShift}};
}

}  // namespace kestrune
