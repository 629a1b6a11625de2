/*
 * Looks up glyphs and colours in two fixed tables, each built on the first call and then shared.
 * Keys are matched exactly, including case.
 */
#include "PaneArea/SymbolGlyphs.h"

#include <QHash>

namespace kestrune {

QString SymbolGlyphs::glyph(const QString& name) {
    static const QHash<QString, QString> table = {
        {"chevron.left.forwardslash.chevron.right", "\u2039/\u203A"},
        {"sparkle", "\u2726"},
        {"terminal", "\u276F"},
        {"sparkles", "\u2728"},
        {"bolt.horizontal.circle", "\u21AF"},
        {"bolt.fill", "\u26A1"},
        {"apple.terminal", "\u2318"},
        {"doc.text.magnifyingglass", "\u2315"},
        {"globe", "\u25CE"},
        {"point.3.connected.trianglepath.dotted", "\u2234"},
        {"arrow.triangle.branch", "\u2442"},
        {"folder.badge.plus", "\u229E"},
        {"magnifyingglass", "\u2315"},
        {"line.3.horizontal", "\u2261"},
        {"arrow.left.arrow.right", "\u21C4"},
        {"square.dashed", "\u25A1"},
    };
    // An unknown name gets the hollow square, the same glyph as "square.dashed", so a view has
    // something to draw.
    return table.value(name, QStringLiteral("\u25A1"));
}

// Relies on brandTint giving an invalid colour for an unknown kind: "claude" is true, an unlisted
// name false.
bool SymbolGlyphs::hasBrandTint(const QString& kind) { return brandTint(kind).isValid(); }

QColor SymbolGlyphs::brandTint(const QString& kind) {
    static const QHash<QString, QColor> table = {
        {"opencode", QColor(127, 179, 166)}, {"claude", QColor(217, 119, 87)}, {"codex", QColor(16, 163, 127)},
        {"kimi", QColor(142, 124, 230)},     {"hermes", QColor(224, 166, 60)}, {"grok", QColor(187, 191, 199)},
    };
    // A missing key yields a default QColor, which is invalid; callers should ask hasBrandTint
    // first.
    return table.value(kind);
}

}  // namespace kestrune
