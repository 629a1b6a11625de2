#include "DesignSystem/ThemedPalette.h"

#include <QQmlEngine>
#include <string_view>
#include <utility>

#include "DesignSystem/ThemeRendering.h"
#include "DesignSystem/ThemeSingleton.h"

namespace kestrune {

ThemedPalette::ThemedPalette(QObject* parent) : QObject(parent) {}

void ThemedPalette::setTarget(QObject* target) {
    if (target_ == target) return;
    target_ = target;
    if (!themeConnection_) {
        // The engine is known once the element is made by one; the singleton is the engine's.
        if (QQmlEngine* engine = qmlEngine(this))
            themeConnection_ = connect(ThemeSingleton::of(*engine), &ThemeSingleton::themeChanged, this, &ThemedPalette::update);
    }
    update();
    Q_EMIT targetChanged();
}

void ThemedPalette::update() {
    QQmlEngine* engine = qmlEngine(this);
    if (!target_ || !engine) return;
    applyTo(target_, ThemeSingleton::of(*engine)->theme());
}

void ThemedPalette::apply(QObject* palette, const KestruneTheme& theme) {
    if (!palette) return;
    const auto& p = theme.palette;
    // A highlighted row is drawn as the accent faintly over the light colour: its text is the
    // theme's own text colour.
    const std::pair<const char*, const KestruneTheme::RGBA*> roles[] = {
        {"window", &p.background},          {"windowText", &p.textPrimary},   {"base", &p.surface},
        {"alternateBase", &p.panel},        {"text", &p.textPrimary},         {"placeholderText", &p.textSecondary},
        {"button", &p.elevated},            {"buttonText", &p.textPrimary},   {"toolTipBase", &p.elevated},
        {"toolTipText", &p.textPrimary},    {"brightText", &p.textPrimary},   {"highlight", &p.accent},
        {"highlightedText", &p.textPrimary}, {"link", &p.accent},              {"linkVisited", &p.accent},
        {"mid", &p.muted},                  {"dark", &p.borderStrong},        {"light", &p.elevated},
        {"midlight", &p.elevated},          {"shadow", &p.backdrop},
    };
    // The roles of an inactive window too: a dialog over a window that lost the focus shows them.
    // The grounds that menus, pickers' lists and tooltips draw on float over other content: a
    // glass theme's translucent colour there lets the text behind show through.
    auto floats = [](std::string_view role) { return role == "window" || role == "base" || role == "alternateBase" || role == "toolTipBase"; };
    for (QObject* group : {palette, palette->property("active").value<QObject*>(), palette->property("inactive").value<QObject*>()})
        if (group)
            for (const auto& [role, color] : roles)
                group->setProperty(role, floats(role) ? opaqueThemeColor(theme, themeColor(*color)) : themeColor(*color));
    if (auto* disabled = palette->property("disabled").value<QObject*>())
        for (const char* role : {"windowText", "text", "buttonText"}) disabled->setProperty(role, themeColor(p.muted));
}

void ThemedPalette::applyTo(QObject* owner, const KestruneTheme& theme) {
    if (owner) apply(owner->property("palette").value<QObject*>(), theme);
}

}  // namespace kestrune
