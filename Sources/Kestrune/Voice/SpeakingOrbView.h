#pragma once
// The speaking orb: four coloured blobs drifting around a bright core, calm while silent,
// swelling, brightening and turning faster while speech plays, breathing with its level.
#include <QColor>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>
#include <optional>

#include "Chat/OrbDynamics.h"

class QTimer;

namespace kestrune {

class SpeakingOrbView : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool isSpeaking READ isSpeaking WRITE setIsSpeaking NOTIFY changed)
    Q_PROPERTY(double level READ level WRITE setLevel NOTIFY changed)
    Q_PROPERTY(bool hasLevelSource READ hasLevelSource WRITE setHasLevelSource NOTIFY changed)
    // Negative: follow the speech; 0...1: draw that energy as one frame.
    Q_PROPERTY(double forcedEnergy READ forcedEnergyValue WRITE setForcedEnergy NOTIFY changed)
    Q_PROPERTY(bool forceReduceMotion READ forceReduceMotion WRITE setForceReduceMotion NOTIFY changed)
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY changed)
    Q_PROPERTY(QColor accent READ accent WRITE setAccent NOTIFY changed)
public:
    explicit SpeakingOrbView(QQuickItem* parent = nullptr);

    // What one frame is drawn with.
    struct Frame {
        double energy = 0, level = 0, slowLevel = 0, time = 0;
        bool animate = false;
        bool operator==(const Frame&) const = default;
    };
    // The frame for a moment: still, fixed-energy or live (which advances the slow level).
    Frame frameAt(double t);
    static void draw(QPainter& painter, QSizeF size, const Frame& frame, const QColor& accent);
    void paint(QPainter* painter) override;

    bool isSpeaking() const { return isSpeaking_; }
    void setIsSpeaking(bool v);
    double level() const { return level_; }
    void setLevel(double v);
    bool hasLevelSource() const { return hasLevelSource_; }
    void setHasLevelSource(bool v);
    double forcedEnergyValue() const { return forcedEnergy_.value_or(-1); }
    void setForcedEnergy(double v);
    bool forceReduceMotion() const { return forceReduceMotion_; }
    void setForceReduceMotion(bool v);
    bool reduceMotion() const { return reduceMotion_; }
    void setReduceMotion(bool v);
    QColor accent() const { return accent_; }
    void setAccent(const QColor& c);
    bool animating() const;
    // Milliseconds between redraws while animating.
    int frameInterval() const;

Q_SIGNALS:
    void changed();

private:
    double advanceMotion(double t, double rawLevel);
    void refreshTimer();
    static double seconds();

    bool isSpeaking_ = false;
    double level_ = 0;
    bool hasLevelSource_ = false;
    std::optional<double> forcedEnergy_;
    bool forceReduceMotion_ = false;
    bool reduceMotion_ = false;
    QColor accent_ = QColor(120, 140, 255);
    OrbEnergy energy_{false, 0};
    OrbMotion motion_;
    double lastTime_ = 0;
    QTimer* timer_;
};

}  // namespace kestrune
