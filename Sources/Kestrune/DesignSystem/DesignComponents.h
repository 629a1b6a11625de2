#pragma once
// Shared visual components drawn from the current theme: status dots and badges, pane chips.
#include <optional>
#include <string>

#include <QColor>
#include <QVariantAnimation>
#include <QWidget>

#include "Themes/KestruneTheme.h"

namespace kestrune {

// A coloured dot that can pulse (swell to 1.25 and back, 0.9 s each way) unless motion is reduced.
class StatusDot : public QWidget {
    Q_OBJECT
public:
    StatusDot(QColor color, bool pulses, double diameter, QWidget* parent = nullptr);

    void setColor(QColor color);
    const QColor& color() const { return color_; }
    void setPulses(bool pulses);
    void setReduceMotion(bool reduce);
    bool pulses() const { return pulses_; }
    bool pulseOn() const { return pulseOn_; }
    double scale() const { return scale_; }
    double diameter() const { return diameter_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent* event) override;

private:
    void setPulseOn(bool on);
    QColor color_;
    bool pulses_;
    double diameter_;
    bool reduceMotion_ = false;
    bool pulseOn_ = false;
    double scale_ = 1.0;
    QVariantAnimation pulse_;
};

class StatusBadge : public QWidget {
    Q_OBJECT
public:
    enum class State { blocked, running, done, idle, error };
    enum class Size { dot, badge, row };

    StatusBadge(State state, Size size, std::optional<QString> helpSuffix = std::nullopt, QWidget* parent = nullptr);

    static const KestruneTheme::RGBA& color(State state, const KestruneTheme& theme);
    static QString word(State state);
    static QString helpText(State state);

    State state() const { return state_; }
    void setState(State state);
    void setReduceMotion(bool reduce);
    StatusDot* dot() const { return dot_; }
    // The glyph's font size in the badge size (8 × uiScale).
    double glyphPointSize() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    State state_;
    Size size_;
    std::optional<QString> helpSuffix_;
    StatusDot* dot_ = nullptr;
};

// A text chip of a pane header: the text in its colour on a capsule of that colour.
struct PaneBadge {
    QString text;
    QColor color;
    // Width of the chip for this text (height 18).
    static QSizeF chipSize(const PaneBadge& badge, const KestruneTheme& theme);
    static void paint(QPainter& painter, const QRectF& rect, const PaneBadge& badge, const KestruneTheme& theme);
};

}  // namespace kestrune
