#pragma once
// What the shared components decide, for QML and tests alike: the status states' words, help
// texts and glyphs, and the pane header's accessibility summary.
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <optional>

#include "Themes/KestruneTheme.h"

namespace kestrune {

namespace StatusBadgeState {
enum class State { blocked, running, done, idle, error, failed, unknown, stopped };
// The state of its word ("blocked", ...), if any.
std::optional<State> parse(const QString& word);
QString word(State state);
QString helpText(State state);
// The help text, then " — " and the suffix when one is given.
QString helpText(State state, const std::optional<QString>& suffix);
// The symbol name of the state's glyph.
QString glyph(State state);
const KestruneTheme::RGBA& color(State state, const KestruneTheme& theme);
}  // namespace StatusBadgeState

class DesignComponents : public QObject {
    Q_OBJECT
    QML_SINGLETON
    QML_NAMED_ELEMENT(DesignComponents)
public:
    using QObject::QObject;

    // An unknown state reads as idle.
    Q_INVOKABLE QString statusHelp(const QString& state, const QString& suffix = {}) const;
    Q_INVOKABLE QString statusGlyph(const QString& state) const;
    // The state's name and the agent's kind, whichever are given, joined by ", ".
    // How many of a header's controls, most needed first, its row has room for; a width of 0 is a
    // control not shown, which always fits. When not all fit, the room of a button that opens
    // the rest in a menu is kept too.
    Q_INVOKABLE int fittingControls(double room, const QVariantList& widths, double menuButtonWidth, double spacing) const;
    Q_INVOKABLE QString paneHeaderSummary(const QString& badge, const QString& mark) const;
    // A binding text ("cmd+k") as hints and tooltips show it ("Super+K").
    Q_INVOKABLE QString keyText(const QString& bindingText) const;
};

}  // namespace kestrune
