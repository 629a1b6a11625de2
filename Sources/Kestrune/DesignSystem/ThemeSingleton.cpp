/*
 * Keeps one copy of the current theme and exposes it to QML through small value objects that point
 * at that copy. When a model is set, its themeChanged signal leads to setTheme(), which overwrites
 * the copy and then notifies. Without a model, or once the followed one is destroyed, the built-in
 * dark theme is shown. The application's model sits in a process-wide pointer that create() reads,
 * so changing that pointer later does not reach a singleton already made.
 */
#include "DesignSystem/ThemeSingleton.h"

#include <algorithm>

#include <QFontDatabase>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>

#include "DesignSystem/ModuleSingleton.h"
#include "DesignSystem/ThemeModel.h"
#include "DesignSystem/ThemeRendering.h"
#include "Platform/ReduceMotion.h"
#include "Support/UserDefaults.h"
#include "Themes/ThemePair.h"

namespace kestrune {

namespace {

// The QPointer turns null when the model is destroyed, so a singleton created after that starts on
// the default theme and not on a dangling pointer.
QPointer<ThemeModel>& applicationModel() {
    static QPointer<ThemeModel> model;
    return model;
}

QColor color(const KestruneTheme::RGBA& c) { return themeColor(c); }

// Clamped while still 64 bits wide, so a huge count becomes 100000 before the narrowing to int
// could cut it; a negative count becomes 0.
int clampedCount(int64_t n) { return int(std::clamp<int64_t>(n, 0, 100000)); }

}  // namespace

// Defines a getter that reads the palette field of the same name, so the two names must match. The
// colour is converted on each call, which leaves no cached value to refresh when the theme
// changes.
#define KESTRUNE_PALETTE_COLOR(name) \
    QColor ThemePaletteValues::name() const { return color(theme_->palette.name); }
KESTRUNE_PALETTE_COLOR(backdrop)
KESTRUNE_PALETTE_COLOR(background)
KESTRUNE_PALETTE_COLOR(panel)
KESTRUNE_PALETTE_COLOR(surface)
KESTRUNE_PALETTE_COLOR(elevated)
KESTRUNE_PALETTE_COLOR(border)
KESTRUNE_PALETTE_COLOR(borderStrong)
KESTRUNE_PALETTE_COLOR(muted)
KESTRUNE_PALETTE_COLOR(textSecondary)
KESTRUNE_PALETTE_COLOR(textPrimary)
KESTRUNE_PALETTE_COLOR(accent)
KESTRUNE_PALETTE_COLOR(star)
KESTRUNE_PALETTE_COLOR(hazeBlue)
KESTRUNE_PALETTE_COLOR(hazeCyan)
KESTRUNE_PALETTE_COLOR(hazeRed)
#undef KESTRUNE_PALETTE_COLOR

QColor ThemeStatusValues::running() const { return color(theme_->status.running); }
QColor ThemeStatusValues::blocked() const { return color(theme_->status.blocked); }
QColor ThemeStatusValues::done() const { return color(theme_->status.done); }
QColor ThemeStatusValues::error() const { return color(theme_->status.error); }
QColor ThemeStatusValues::idle() const { return color(theme_->status.idle); }

int ThemeSpaceValues::starCount() const { return clampedCount(theme_->space.starCount); }
int ThemeSpaceValues::hazeCount() const { return clampedCount(theme_->space.hazeCount); }

QFont ThemeFonts::body(double size, int weight) const {
    return themeFont(*theme_, size, QFont::Weight(std::clamp(weight, 100, 900)));
}

QFont ThemeFonts::display(double size, int weight) const {
    return themeDisplayFont(*theme_, size, QFont::Weight(std::clamp(weight, 100, 900)));
}

QFont ThemeFonts::mono(double size, int weight) const {
    return themeMonoFont(*theme_, size, QFont::Weight(std::clamp(weight, 100, 900)));
}

// The desktop's reduced-motion setting is read once, here; within this class only
// setReduceMotion() changes it afterwards.
ThemeSingleton::ThemeSingleton(QObject* parent)
    : QObject(parent), theme_(ThemePair::controlRoom().dark), reduceMotion_(platform::systemReducesMotion()) {}

ThemeSingleton::~ThemeSingleton() = default;

ThemeSingleton* ThemeSingleton::create(QQmlEngine*, QJSEngine*) {
    auto* singleton = new ThemeSingleton(nullptr);
    singleton->setModel(applicationModel());
    return singleton;
}

void ThemeSingleton::setApplicationModel(ThemeModel* model) { applicationModel() = model; }

ThemeSingleton* ThemeSingleton::of(QQmlEngine& engine) {
    return moduleSingleton<ThemeSingleton>(engine, "KestruneTheme");
}

void ThemeSingleton::setModel(ThemeModel* model) {
    // Without this, a model that has been replaced would go on driving the theme.
    QObject::disconnect(follow_);
    model_ = model;
    if (!model) {
        setTheme(ThemePair::controlRoom().dark);
        return;
    }
    // Fired for the theme pairs, the appearance mode and the system appearance alike.
    follow_ = connect(model, &ThemeModel::themeChanged, this, [this] {
        if (model_) setTheme(model_->theme());
    });
    connect(model, &QObject::destroyed, this, [this] { setModel(nullptr); });
    setTheme(model->theme());
}

ThemeModel* ThemeSingleton::model() const { return model_.data(); }

void ThemeSingleton::setTheme(const KestruneTheme& theme) {
    // An equal theme ends here, so a model signal that leaves the resolved theme as it was makes
    // no binding run again.
    if (theme == theme_) return;
    // Must come before the signals, because bindings call the getters again while these are
    // emitted. Assigning in place also keeps the theme pointers held by the value objects valid.
    theme_ = theme;
    Q_EMIT palette_.changed();
    Q_EMIT status_.changed();
    Q_EMIT surfaces_.changed();
    Q_EMIT space_.changed();
    Q_EMIT themeChanged();
}

bool ThemeSingleton::isDark() const {
    if (model_) return model_->showsDark();
    // With no model to ask, a background luminance below 0.5 counts as dark.
    return theme_.palette.background.relativeLuminance() < 0.5;
}

double ThemeSingleton::uiScale() const { return themeTextScale(theme_); }

QString ThemeSingleton::bodyFamily() const { return fonts_.body(13).family(); }

bool ThemeSingleton::movingStars() const {
    return std::find(theme_.effects.begin(), theme_.effects.end(), KestruneTheme::Effect::movingStars) !=
           theme_.effects.end();
}

void ThemeSingleton::setReduceMotion(bool reduce) {
    if (reduce == reduceMotion_) return;
    reduceMotion_ = reduce;
    Q_EMIT reduceMotionChanged();
}

QColor ThemeSingleton::faded(const QColor& c, double opacity) const {
    QColor out = c;
    // Alpha is scaled, not replaced: 0.6 faded by 0.5 gives 0.3, and a factor above 1 stops at
    // full opacity.
    out.setAlphaF(float(std::clamp(c.alphaF() * opacity, 0.0, 1.0)));
    return out;
}

QColor ThemeSingleton::opaque(const QColor& c) const { return opaqueThemeColor(theme_, c); }

}  // namespace kestrune

namespace kestrune {

int ThemeSingleton::toolTipDelay() {
    // The application registers the delay as a default; 500 ms where nothing did.
    auto delay = UserDefaults::standard().integer("NSInitialToolTipDelay");
    // A stored 0 is kept as it is; a missing or negative value gives 500.
    return delay && *delay >= 0 ? static_cast<int>(*delay) : 500;
}

}  // namespace kestrune
