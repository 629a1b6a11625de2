#pragma once
// The full-window backdrop: the theme's gradient and, when the theme asks for them, swaying haze
// and twinkling stars that drift down. Star and haze i come from i alone, so every window shows
// the same picture at the same moment.
#include <vector>

#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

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

// The backdrop as a Qt Quick item; it follows the theme of its engine's views (or the one set),
// and repaints at up to 30 frames a second only while visible and the theme animates.
class SpaceThemeBackground : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool animating READ isAnimating NOTIFY animatingChanged)
public:
    explicit SpaceThemeBackground(QQuickItem* parent = nullptr);

    // One frame at time `t` (seconds since 2001-01-01 UTC), drawn without any cache.
    static void paintFrame(QPainter& painter, const QSizeF& size, const KestruneTheme& theme, double t);
    // Whether the theme animates at all (stars or hazes).
    static bool animates(const KestruneTheme& theme);
    bool isAnimating() const { return timer_.isActive(); }
    const KestruneTheme& theme() const { return theme_; }
    void setTheme(const KestruneTheme& theme);

    void paint(QPainter* painter) override;

Q_SIGNALS:
    void animatingChanged();

protected:
    void componentComplete() override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;

private:
    void syncTimer();
    KestruneTheme theme_;
    QTimer timer_;
    SpaceBackdropRenderer renderer_;
    QPointer<QObject> environment_;
};

}  // namespace kestrune
