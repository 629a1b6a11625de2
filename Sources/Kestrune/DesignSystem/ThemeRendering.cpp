/*
 * Turns a theme's stored numbers into the QColor and QFont values that painting code uses. Colours
 * are clamped to the unit range, and a translucent one can be flattened by blending it over the
 * theme's own background and backdrop. Fonts take their family from a design token or from the
 * system's fixed font, and their pixel size from one shared text scale.
 */
#include "DesignSystem/ThemeRendering.h"

#include <algorithm>

#include <QFontDatabase>
#include <QGuiApplication>

#include "Platform/DesktopSettings.h"
#include "Themes/ThemePair.h"

namespace kestrune {

const KestruneTheme& defaultKestruneTheme() { return ThemePair::controlRoom().dark; }

double themeTextScale(const KestruneTheme& theme) { return theme.typography.uiScale * platform::desktopTextScale(); }

QColor themeColor(const KestruneTheme::RGBA& c, double opacity) {
    // Opacity is clamped after the multiplication, so 0.8 with a factor of 2 ends at 1 and not at
    // 1.6.
    auto unit = [](double v) { return std::clamp(v, 0.0, 1.0); };
    return QColor::fromRgbF(float(unit(c.red)), float(unit(c.green)), float(unit(c.blue)),
                            float(unit(c.opacity * opacity)));
}

QColor opaqueThemeColor(const KestruneTheme& theme, const QColor& color) {
    // Blends as if the lower colour were opaque: red 1 at alpha 0.25 over red 0 gives 0.25. The
    // lower alpha is not read, so the layers are combined from the bottom up, starting from a base
    // forced to alpha 1.
    auto over = [](const QColor& top, const QColor& under) {
        const double a = top.alphaF();
        return QColor::fromRgbF(float(top.redF() * a + under.redF() * (1 - a)), float(top.greenF() * a + under.greenF() * (1 - a)),
                                float(top.blueF() * a + under.blueF() * (1 - a)), 1.0f);
    };
    QColor base = themeColor(theme.palette.backdrop);
    base.setAlphaF(1.0f);
    return over(color, over(themeColor(theme.palette.background), base));
}

namespace {
QFont designFont(KestruneTheme::FontDesignToken design, double scale, double size, QFont::Weight weight) {
    QFont font = QGuiApplication::font();
    switch (design) {
        case KestruneTheme::FontDesignToken::standard:
        case KestruneTheme::FontDesignToken::rounded: break;  // no rounded system face here
        case KestruneTheme::FontDesignToken::serif:
            font.setStyleHint(QFont::Serif);
            font.setFamily("serif");
            break;
        // This replaces the whole font and not just its family, so size and weight have to be set
        // after the switch.
        case KestruneTheme::FontDesignToken::monospaced: font = QFontDatabase::systemFont(QFontDatabase::FixedFont); break;
    }
    // One point is one device-independent pixel.
    font.setPixelSize(std::max(1, qRound(size * scale)));
    font.setWeight(QFont::Weight(std::clamp(int(weight), 100, 900)));
    return font;
}
}  // namespace

QFont themeFont(const KestruneTheme& theme, double size, QFont::Weight weight) {
    return designFont(theme.typography.bodyDesign, themeTextScale(theme), size, weight);
}

QFont themeDisplayFont(const KestruneTheme& theme, double size, QFont::Weight weight) {
    return designFont(theme.typography.displayDesign, themeTextScale(theme), size, weight);
}

QFont themeMonoFont(const KestruneTheme& theme, double size, QFont::Weight weight) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // QFont does not take a pixel size of 0, which a small size would round to: 0.3 at scale 1
    // becomes 1.
    font.setPixelSize(std::max(1, qRound(size * themeTextScale(theme))));
    font.setWeight(QFont::Weight(std::clamp(int(weight), 100, 900)));
    return font;
}

}  // namespace kestrune
