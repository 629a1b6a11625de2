#pragma once
// The full-window backdrop: the theme's gradient and, when the theme asks for them, swaying haze
// and twinkling stars that drift down. Star and haze i come from i alone, so every window shows
// the same picture at the same moment.
#include <vector>

#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "Themes/KestruneTheme.h"

namespace kestrune {

struct SpaceStar {
    double x, y, size, speed, opacity, twinklePhase, twinkleSpeed;
    explicit SpaceStar(int64_t index);
};

struct SpaceHaze {
    double x, y, width, height, speed, opacity, phase;
    int64_t colorIndex;
    explicit SpaceHaze(int64_t index);
};

// Draws frames of the backdrop. The gradient and the slowly swaying haze are kept as one image
// and drawn again only when the size, the theme or a haze's position (to half a point)
// changes; the stars are drawn fresh every frame.
class SpaceBackdropRenderer {
public:
    void paint(QPainter& painter, const QSizeF& size, const KestruneTheme& theme, double t);

private:
    QImage gradient_;
    QImage haze_;
    QImage layer_;
    KestruneTheme theme_;
    std::vector<int64_t> hazeSteps_;
    qreal devicePixelRatio_ = 0;
};

class SpaceThemeBackground : public QWidget {
    Q_OBJECT
public:
    explicit SpaceThemeBackground(QWidget* parent = nullptr);

    // One frame at time `t` (seconds since 2001-01-01 UTC), drawn without any cache.
    static void paintFrame(QPainter& painter, const QSizeF& size, const KestruneTheme& theme, double t);
    // Whether the theme animates at all (stars or hazes).
    static bool animates(const KestruneTheme& theme);
    bool isAnimating() const { return timer_.isActive(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void syncTimer();
    QTimer timer_;
    SpaceBackdropRenderer renderer_;
    QPointer<QObject> environment_;
};

}  // namespace kestrune
