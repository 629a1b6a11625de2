#pragma once
// The tour's three vignettes as pure functions of their phase, so each frame is a value a test
// can check and the views only draw it. Phases follow the wall clock (seconds since 2001-01-01).
#include <QObject>
#include <QPointF>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

namespace kestrune {

namespace TourFrames {
inline constexpr double paletteLoop = 5.5, paletteStill = 0.84;
inline constexpr double ambientLoop = 5.5;
inline constexpr double orchestrationCycle = 6, orchestrationPulse = 2.2;
inline constexpr double stillCycle = 0.15, stillPulse = 0.5;

// Seconds since 2001-01-01 00:00:00 UTC of a Unix time in seconds.
double referenceSeconds(double unixSeconds);
// Smoothstep of t between the marks a < b.
double ease(double t, double a, double b);
double loopPhase(double seconds, double period);

struct Palette {
    int typedCount = 0;  // characters of the query shown
    bool caretOn = false;
    double highlightOffset = 0;
    int selectedRow = 0;
    double paneOpacity = 0;
    double paneShift = 0;
};
Palette palette(double t, int queryLength, double rowHeight, double rowSpacing);

// 0 calm … 1 an agent needs the user.
double ambientFlip(double p);

QPointF orchestrationDot(int worker, double pulse);
int orchestrationStatus(int worker, double cycle);
double mergeGlowOpacity(double pulse);
}  // namespace TourFrames

class TourMotion : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;
    static TourMotion* create(QQmlEngine*, QJSEngine*);

    Q_INVOKABLE double now() const;
    Q_INVOKABLE double phase(double seconds, double period) const { return TourFrames::loopPhase(seconds, period); }
    // {typed, caretOn, highlightOffset, selectedRow, paneOpacity, paneShift}
    Q_INVOKABLE QVariantMap palette(double t, const QString& query, double rowHeight, double rowSpacing) const;
    Q_INVOKABLE double ambientFlip(double p) const { return TourFrames::ambientFlip(p); }
    Q_INVOKABLE QPointF orchestrationDot(int worker, double pulse) const { return TourFrames::orchestrationDot(worker, pulse); }
    Q_INVOKABLE int orchestrationStatus(int worker, double cycle) const { return TourFrames::orchestrationStatus(worker, cycle); }
    Q_INVOKABLE double mergeGlowOpacity(double pulse) const { return TourFrames::mergeGlowOpacity(pulse); }
};

}  // namespace kestrune
