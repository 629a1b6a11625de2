#pragma once
// Theme colours and fonts for what C++ paints (the backdrop, the terminal's chrome). Theme
// colours are sRGB with their own opacity; font sizes scale with the text scale, nothing else does.
#include <QColor>
#include <QFont>

#include "Themes/KestruneTheme.h"

namespace kestrune {

const KestruneTheme& defaultKestruneTheme();

QColor themeColor(const KestruneTheme::RGBA& color, double opacity = 1.0);
// The colour laid over the theme's background, itself over the backdrop: how a translucent
// colour looks on the window, for what floats over other content (menus, popups, tooltips).
QColor opaqueThemeColor(const KestruneTheme& theme, const QColor& color);
// What every theme font size is multiplied by: the theme's uiScale times the desktop's text
// scaling (its logical dpi over 96), so text follows Xft.dpi however Qt splits it between the
// window's scale and the dpi. Exactly uiScale at 96 dpi.
double themeTextScale(const KestruneTheme& theme);
// The system font of size × the text scale in the body design.
QFont themeFont(const KestruneTheme& theme, double size, QFont::Weight weight = QFont::Normal);
// The same in the theme's display design, for titles and headlines.
QFont themeDisplayFont(const KestruneTheme& theme, double size, QFont::Weight weight = QFont::Normal);
// The monospaced system font of size × the text scale.
QFont themeMonoFont(const KestruneTheme& theme, double size, QFont::Weight weight = QFont::Normal);

}  // namespace kestrune
