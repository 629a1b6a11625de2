/*
 * Turns status words into what the user reads or sees: help text, a glyph name and a theme colour.
 * The string-based methods first run the word through parse to get a State, then pass that to the
 * free functions. Help and glyph lookups fall back to idle for a word that does not parse, while
 * the header summary leaves such a word out. Fitting the header controls is separate arithmetic on
 * widths.
 */
#include "DesignSystem/DesignComponents.h"

#include <QStringList>

#include "Platform/KeyEventStroke.h"


namespace kestrune {

namespace StatusBadgeState {

std::optional<State> parse(const QString& w) {
    // Words are compared through word(), so the spelling lives in one place; a new state must be
    // added to this list too or its word will not parse. The match is exact: "running" gives
    // State::running, "Running" gives nothing.
    for (State s : {State::blocked, State::running, State::done, State::idle, State::error, State::failed, State::unknown,
                    State::stopped})
        if (word(s) == w) return s;
    return std::nullopt;
}

QString word(State state) {
    switch (state) {
        case State::blocked: return QStringLiteral("blocked");
        case State::running: return QStringLiteral("running");
        case State::done: return QStringLiteral("done");
        case State::idle: return QStringLiteral("idle");
        case State::error: return QStringLiteral("error");
        case State::failed: return QStringLiteral("failed");
        case State::unknown: return QStringLiteral("unknown");
        case State::stopped: return QStringLiteral("stopped");
    }
    return {};
}

QString helpText(State state) {
    switch (state) {
        case State::blocked: return QStringLiteral("Blocked — waiting for input");
        case State::running: return QStringLiteral("Running");
        case State::done: return QStringLiteral("Done — not reviewed yet");
        case State::idle: return QStringLiteral("Idle");
        case State::error: return QStringLiteral("Error");
        case State::failed: return QStringLiteral("Failed — the last turn ended in an error");
        case State::unknown: return QStringLiteral("Unknown — its host is not reached");
        case State::stopped: return QStringLiteral("Stopped — its program is not running");
    }
    return {};
}

QString helpText(State state, const std::optional<QString>& suffix) {
    // An engaged but empty suffix would still add the dash, which is why statusHelp turns an empty
    // string into no suffix.
    return suffix ? helpText(state) + QStringLiteral(" — ") + *suffix : helpText(state);
}

QString glyph(State state) {
    switch (state) {
        case State::blocked: return QStringLiteral("exclamationmark");
        case State::running: return QStringLiteral("play.fill");
        case State::done: return QStringLiteral("checkmark");
        case State::idle: return QStringLiteral("circle");
        case State::error: return QStringLiteral("xmark");
        case State::failed: return QStringLiteral("xmark");
        case State::unknown: return QStringLiteral("questionmark");
        case State::stopped: return QStringLiteral("stop.fill");
    }
    return {};
}

// The result refers into `theme`, so it is valid only as long as that theme is.
const KestruneTheme::RGBA& color(State state, const KestruneTheme& theme) {
    switch (state) {
        case State::blocked: return theme.status.blocked;
        case State::running: return theme.status.running;
        case State::done: return theme.status.done;
        // Three states share the idle colour and two share the error colour; glyph and help text
        // tell most of them apart.
        case State::idle:
        case State::unknown:
        case State::stopped: return theme.status.idle;
        case State::error:
        case State::failed: return theme.status.error;
    }
    return theme.status.idle;
}

}  // namespace StatusBadgeState

QString DesignComponents::statusHelp(const QString& state, const QString& suffix) const {
    auto s = StatusBadgeState::parse(state).value_or(StatusBadgeState::State::idle);
    return StatusBadgeState::helpText(s, suffix.isEmpty() ? std::nullopt : std::optional<QString>(suffix));
}

QString DesignComponents::statusGlyph(const QString& state) const {
    return StatusBadgeState::glyph(StatusBadgeState::parse(state).value_or(StatusBadgeState::State::idle));
}

QString DesignComponents::paneHeaderSummary(const QString& badge, const QString& mark) const {
    QStringList words;
    if (auto s = StatusBadgeState::parse(badge)) words << StatusBadgeState::word(*s);
    if (!mark.isEmpty()) words << mark;
    return words.join(QStringLiteral(", "));
}

QString DesignComponents::keyText(const QString& bindingText) const {
    return platformShortcutText(std::string_view(bindingText.toStdString()));
}

int DesignComponents::fittingControls(double room, const QVariantList& widths, double menuButtonWidth, double spacing) const {
    // Each shown control costs its width plus one spacing, the last one included; hidden ones cost
    // nothing.
    auto needed = [&](qsizetype count, double extra) {
        double total = extra;
        for (qsizetype i = 0; i < count; ++i)
            if (double w = widths[i].toDouble(); w > 0) total += w + spacing;
        return total;
    };
    if (needed(widths.size(), 0) <= room) return int(widths.size());
    // With room 100, widths 40, 40, 40, spacing 4 and a menu button of 20, all three need 132, so
    // the menu's 24 is reserved: two need 112, one needs 68, and the result is 1.
    qsizetype fit = widths.size();
    while (fit > 0 && needed(fit, menuButtonWidth + spacing) > room) --fit;
    // A control that is not shown fits wherever it stands.
    while (fit < widths.size() && widths[fit].toDouble() <= 0) ++fit;
    return int(fit);
}

}  // namespace kestrune
