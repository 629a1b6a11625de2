#pragma once
// One clock for every status glyph's bounce. An animation of its own per badge asks the window
// for a frame at the display's rate, each out of step with the others; the bouncing glyphs take
// their scale from this clock's ticks instead, all at once on the window's frame beat, so bounces
// that overlap share their frames, and share them with the statuses handed over on that beat. It
// ticks only while a bounce is under way.
#include <QElapsedTimer>
#include <QObject>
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

    explicit BounceClock(QObject* parent = nullptr);
    ~BounceClock() override;
    // The engine's clock (one per engine, made with its first use).
    static BounceClock* of(QQmlEngine& engine);

    double now() const { return now_; }
    bool running() const { return running_; }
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
    bool running_ = false;
    double now_ = 0;
    double endsAt_ = 0;
};

}  // namespace kestrune
