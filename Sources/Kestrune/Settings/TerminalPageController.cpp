/*
 * Presents the model's terminal theme to QML and writes edits back to it. The page keeps no theme
 * of its own: getters read the model on each call, and edits copy the current theme, change one
 * value, mark the copy as custom and hand it over whole. Choosing a preset or resetting sets a
 * light and dark pair instead. The model's signals then come back as one changed signal, which
 * refreshes the page.
 */
#include "Settings/TerminalPageController.h"

#include <algorithm>

#include "DesignSystem/ThemeModel.h"
#include "DesignSystem/ThemeRendering.h"
#include "Settings/ThemeFields.h"

namespace kestrune {

using namespace themefields;

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

TerminalPageController::TerminalPageController(ThemeModel& model, QObject* parent) : QObject(parent), model_(model) {
    // Bindings that call functions such as terminalColor() have no notify signal of their own.
    // Reading `revision` in such a binding makes it run again after each model change.
    auto bump = [this] {
        ++revision_;
        Q_EMIT changed();
    };
    connect(&model_, &ThemeModel::changed, this, bump);
    connect(&model_, &ThemeModel::themeChanged, this, bump);
}

QString TerminalPageController::selectedTerminalThemeID() const { return q(model_.terminalTheme().id); }

void TerminalPageController::setSelectedTerminalThemeID(const QString& id) {
    // An id that no built-in pair carries leaves the model untouched.
    if (auto* pair = builtInTerminalPair(id.toStdString())) model_.setTerminalThemePair(*pair);
}

QStringList TerminalPageController::terminalThemeTitles() const {
    QStringList out;
    // The custom entry exists only while a custom theme is in use. terminalThemeValues() puts its
    // entry first under the same condition, so position i means the same theme in both lists.
    if (model_.terminalTheme().id == "custom") out << "Custom";
    for (const auto& p : TerminalThemePair::defaultPairs()) out << q(p.dark.name);
    return out;
}

QStringList TerminalPageController::terminalThemeValues() const {
    QStringList out;
    if (model_.terminalTheme().id == "custom") out << "custom";
    for (const auto& p : TerminalThemePair::defaultPairs()) out << q(p.dark.id);
    return out;
}

QStringList TerminalPageController::terminalPresetIDs() const {
    QStringList out;
    for (const auto& p : TerminalThemePair::defaultPairs()) out << q(p.dark.id);
    return out;
}

QString TerminalPageController::terminalPresetName(const QString& id) const {
    auto* p = builtInTerminalPair(id.toStdString());
    return p ? q(p->dark.name) : QString();
}

QColor TerminalPageController::terminalPresetColor(const QString& id, const QString& key) const {
    auto* p = builtInTerminalPair(id.toStdString());
    if (!p) return {};
    // terminalField() needs a theme it may write to, so the lookup runs on a copy and the built-in
    // theme stays unchanged.
    TerminalTheme copy = p->dark;
    if (auto* c = terminalField(copy, key)) return kestrune::themeColor(*c);
    return {};
}

void TerminalPageController::chooseTerminalPreset(const QString& id) { setSelectedTerminalThemeID(id); }
void TerminalPageController::resetTerminal() { model_.setTerminalThemePair(TerminalThemePair::controlRoom()); }

QColor TerminalPageController::terminalColor(const QString& field) const {
    TerminalTheme copy = model_.terminalTheme();
    if (auto* c = terminalField(copy, field)) return kestrune::themeColor(*c);
    return {};
}

void TerminalPageController::setTerminalColor(const QString& field, const QColor& color) {
    // The edit is made on a copy and reaches the model only through setTerminalTheme(), so an
    // unknown field can return early with nothing half changed.
    TerminalTheme copy = model_.terminalTheme();
    auto* c = terminalField(copy, field);
    if (!c) return;  // an ANSI index outside the list changes nothing
    KestruneTheme::RGBA picked = rgba(color);
    // ANSI wells offer no opacity.
    if (field.startsWith("ansi")) picked.opacity = 1;
    *c = picked;
    // Marked before it is stored, so the model is not handed an edited theme that still passes for
    // the preset it came from.
    copy.markCustom();
    model_.setTerminalTheme(copy);
}

double TerminalPageController::terminalOpacity() const { return model_.terminalTheme().opacity; }

void TerminalPageController::setTerminalOpacity(double value) {
    TerminalTheme copy = model_.terminalTheme();
    // Values outside the range move to the nearest end: 0.1 is stored as 0.2, and 1.7 as 1.0.
    copy.opacity = std::clamp(value, 0.2, 1.0);
    copy.markCustom();
    model_.setTerminalTheme(copy);
}

double TerminalPageController::terminalFontScale() const { return model_.terminalTheme().fontScale; }

void TerminalPageController::setTerminalFontScale(double value) {
    TerminalTheme copy = model_.terminalTheme();
    // Limited in the same way: 0.5 becomes 0.8, and 2.0 becomes 1.4.
    copy.fontScale = std::clamp(value, 0.8, 1.4);
    copy.markCustom();
    model_.setTerminalTheme(copy);
}

}  // namespace kestrune
