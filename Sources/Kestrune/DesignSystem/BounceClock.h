#pragma once
// One clock for every status glyph's bounce. An animation of its own per badge asks the window
// for a frame at the display's rate, each out of step with the others; the bouncing glyphs take
// their scale from this clock's ticks instead, at a lower rate and all at once, so bounces that
// overlap share their frames. It ticks only while a bounce is under way.
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;

namespace kestrune {

class BounceClock : public QObject {
    Q_OBJECT
    QML_SINGLETON
    QML_NAMED_ELEMENT(BounceClock)
    // Milliseconds on the clock's time line at its last tick.
    Q_PROPERTY(double now READ now NOTIFY ticked)
    Q_PROPERTY(bool running READ running NOTIFY runningChanged)
    Q_PROPERTY(int duration READ duration CONSTANT)
public:
    static constexpr int bounceDuration = 300;  // ms: up in 120, back in 180
    static constexpr int tickInterval = 50;     // ms

    explicit BounceClock(QObject* parent = nullptr);
    // The engine's clock (one per engine, made with its first use).
    static BounceClock* of(QQmlEngine& engine);

    double now() const { return now_; }
    bool running() const { return timer_.isActive(); }
    int duration() const { return bounceDuration; }
    // Starts a bounce and gives its start on the clock's time line.
    Q_INVOKABLE double start();
    // The glyph's scale `elapsed` ms into its bounce: 1 before and after it.
    Q_INVOKABLE double scale(double elapsed) const { return scaleAt(elapsed); }
    static double scaleAt(double elapsed);

Q_SIGNALS:
    void ticked();
    void runningChanged();

private:
    void tick();
    double elapsed() const;

    QElapsedTimer clock_;
    QTimer timer_;
    double now_ = 0;
    double endsAt_ = 0;
};

}  // namespace kestrune
