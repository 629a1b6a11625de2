#include "DesignSystem/ThemeRendering.h"

#include <algorithm>

#include <QApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QWidget>

#include "DesignSystem/ThemeModel.h"
#include "Themes/ThemePair.h"

namespace kestrune {

namespace {
constexpr const char* kEnvironmentProperty = "kestruneTheme";
}

ThemeEnvironment::ThemeEnvironment(QWidget* root, const KestruneTheme& theme)
    : QObject(root), root_(root), theme_(theme) {}

ThemeEnvironment* ThemeEnvironment::install(QWidget* root, const KestruneTheme& theme) {
    if (auto* existing = root->property(kEnvironmentProperty).value<ThemeEnvironment*>()) {
        existing->setTheme(theme);
        return existing;
    }
    auto* env = new ThemeEnvironment(root, theme);
    root->setProperty(kEnvironmentProperty, QVariant::fromValue(env));
    return env;
}

ThemeEnvironment* ThemeEnvironment::follow(QWidget* root, ThemeModel& model) {
    ThemeEnvironment* env = install(root, model.theme());
    QObject::connect(&model, &ThemeModel::themeChanged, env, [env, &model] { env->setTheme(model.theme()); });
    return env;
}

ThemeEnvironment* ThemeEnvironment::of(const QWidget* widget) {
    for (const QWidget* w = widget; w; w = w->parentWidget())
        if (auto* env = w->property(kEnvironmentProperty).value<ThemeEnvironment*>()) return env;
    return nullptr;
}

void ThemeEnvironment::setTheme(const KestruneTheme& theme) {
    if (theme == theme_) return;
    theme_ = theme;
    Q_EMIT themeChanged();
    if (root_) {
        root_->update();
        for (QWidget* child : root_->findChildren<QWidget*>()) child->update();
    }
}

const KestruneTheme& defaultKestruneTheme() { return ThemePair::controlRoom().dark; }

const KestruneTheme& kestruneTheme(const QWidget* widget) {
    if (auto* env = ThemeEnvironment::of(widget)) return env->theme();
    return defaultKestruneTheme();
}

QColor themeColor(const KestruneTheme::RGBA& c, double opacity) {
    auto unit = [](double v) { return v < 0 ? 0.0 : v > 1 ? 1.0 : v; };
    return QColor::fromRgbF(float(unit(c.red)), float(unit(c.green)), float(unit(c.blue)),
                            float(unit(c.opacity * opacity)));
}

QFont themeFont(const KestruneTheme& theme, double size, QFont::Weight weight) {
    QFont font = QApplication::font();
    switch (theme.typography.bodyDesign) {
        case KestruneTheme::FontDesignToken::standard:
        case KestruneTheme::FontDesignToken::rounded: break;  // no rounded system face here
        case KestruneTheme::FontDesignToken::serif: font.setStyleHint(QFont::Serif); font.setFamily("serif"); break;
        case KestruneTheme::FontDesignToken::monospaced:
            font.setStyleHint(QFont::Monospace);
            font.setFamily("monospace");
            break;
    }
    // One point is one device-independent pixel.
    font.setPixelSize(std::max(1, qRound(size * theme.typography.uiScale)));
    font.setWeight(weight);
    return font;
}

void paintLightGlass(QPainter& painter, const QRectF& rect, const QColor& tint, double opacity) {
    painter.save();
    // The material: a dark translucent frost (the window's content shows through).
    painter.fillRect(rect, QColor::fromRgbF(0.12f, 0.12f, 0.14f, 0.55f));
    QColor t = tint;
    t.setAlphaF(float(t.alphaF() * opacity));
    painter.fillRect(rect, t);
    QLinearGradient sheen(rect.topLeft(), rect.bottomLeft());
    sheen.setColorAt(0.0, QColor::fromRgbF(1, 1, 1, 0.03f));
    sheen.setColorAt(0.5, QColor::fromRgbF(1, 1, 1, 0.008f));
    sheen.setColorAt(1.0, QColor::fromRgbF(0, 0, 0, 0.045f));
    painter.fillRect(rect, sheen);
    painter.restore();
}

}  // namespace kestrune
