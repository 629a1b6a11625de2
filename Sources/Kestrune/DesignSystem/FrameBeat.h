#pragma once
// One beat for the window's timed changes. Statuses handed to the views and the glyphs' bounces
// each dirty a few items; on timers of their own each made a frame, out of step with the other,
// and a frame costs about the same however little it paints. On one beat they share their frames:
// at most one a beat from both together.
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

namespace kestrune {

class FrameBeat : public QObject {
    Q_OBJECT
public:
    // ms: a bounce (peak at 120 ms, settled at 300) is five steps on the beat, each on its curve's
    // key times; a frame costs about the same however little it paints, so each step saved counts.
    static constexpr int interval = 60;

    explicit FrameBeat(QObject* parent = nullptr);
    // The GUI thread's beat.
    static FrameBeat& shared();

    // One beat for a change to show: at once after a quiet spell, else with the next beat.
    void request();
    // While held (a bounce under way) it beats steadily; each hold is released once.
    void hold();
    void release();
    bool held() const { return holds_ > 0; }

Q_SIGNALS:
    void beat();

private:
    void schedule();
    void fire();

    QTimer timer_;
    QElapsedTimer last_;
    int holds_ = 0;
};

}  // namespace kestrune
