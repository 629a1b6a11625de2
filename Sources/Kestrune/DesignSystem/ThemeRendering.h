#pragma once
// How views read and draw the current application theme. A root widget carries the theme for
// its whole tree (as `kestruneTheme`); widgets outside any root draw with the Control Room dark
// theme. Theme colours are sRGB with their own opacity; font sizes scale with uiScale, nothing
// else does.
#include <QColor>
#include <QFont>
#include <QObject>
#include <QPointer>

#include "Themes/KestruneTheme.h"

class QPainter;
class QRectF;
class QWidget;

namespace kestrune {

class ThemeModel;

// The theme of a widget tree, set on its root.
class ThemeEnvironment : public QObject {
    Q_OBJECT
public:
    // Installs the environment on `root` (owned by it).
    static ThemeEnvironment* install(QWidget* root, const KestruneTheme& theme);
    // Keeps `root`'s environment equal to the model's current theme.
    static ThemeEnvironment* follow(QWidget* root, ThemeModel& model);
    // The nearest environment of the widget or its ancestors, if any.
    static ThemeEnvironment* of(const QWidget* widget);

    const KestruneTheme& theme() const { return theme_; }
    // Redraws the tree only when the theme differs.
    void setTheme(const KestruneTheme& theme);

Q_SIGNALS:
    void themeChanged();

private:
    ThemeEnvironment(QWidget* root, const KestruneTheme& theme);
    QPointer<QWidget> root_;
    KestruneTheme theme_;
};

// The theme a widget draws with.
const KestruneTheme& kestruneTheme(const QWidget* widget);
const KestruneTheme& defaultKestruneTheme();

QColor themeColor(const KestruneTheme::RGBA& color, double opacity = 1.0);
// The system font of size × uiScale in the body design.
QFont themeFont(const KestruneTheme& theme, double size, QFont::Weight weight = QFont::Normal);

// A light-glass background: a translucent material, the tint at `opacity`, and a faint
// top-to-bottom sheen.
void paintLightGlass(QPainter& painter, const QRectF& rect, const QColor& tint, double opacity);

}  // namespace kestrune
