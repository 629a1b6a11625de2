/*
 * Turns Qt key presses into binding strokes, and strokes into the text shown to the user. A press
 * has its modifiers and its key translated apart, then the shift rules settle which of the two
 * carries a symbol before the stroke is made. For display, every overload of platformShortcutText
 * ends in platformKeyText: a shortcut is first mapped by linuxChord(), while a QKeySequence goes
 * through keyBindingStroke chord by chord and skips that mapping. Nothing is kept between calls
 * but constant tables.
 */
#include "Platform/KeyEventStroke.h"

#include <QKeyEvent>
#include <QKeySequence>
#include <QStringList>

namespace kestrune {

// Only these four modifiers are carried over. Qt's keypad flag is dropped, so 5 on the keypad
// makes the same stroke as 5 in the main row.
KeyBindingModifiers keyBindingModifiers(Qt::KeyboardModifiers modifiers) {
    KeyBindingModifiers out;
    if (modifiers & Qt::MetaModifier) out.rawValue |= KeyBindingModifiers::command;
    if (modifiers & Qt::AltModifier) out.rawValue |= KeyBindingModifiers::option;
    if (modifiers & Qt::ControlModifier) out.rawValue |= KeyBindingModifiers::control;
    if (modifiers & Qt::ShiftModifier) out.rawValue |= KeyBindingModifiers::shift;
    return out;
}

Qt::KeyboardModifiers qtModifiers(KeyBindingModifiers modifiers) {
    Qt::KeyboardModifiers out;
    if (modifiers.contains(KeyBindingModifiers::command)) out |= Qt::MetaModifier;
    if (modifiers.contains(KeyBindingModifiers::option)) out |= Qt::AltModifier;
    if (modifiers.contains(KeyBindingModifiers::control)) out |= Qt::ControlModifier;
    if (modifiers.contains(KeyBindingModifiers::shift)) out |= Qt::ShiftModifier;
    return out;
}

namespace {

// The key's name as shortcut texts write it, before any modifier is applied.
QString baseKey(int key) {
    switch (key) {
        case Qt::Key_Left: return QStringLiteral("left");
        case Qt::Key_Right: return QStringLiteral("right");
        case Qt::Key_Up: return QStringLiteral("up");
        case Qt::Key_Down: return QStringLiteral("down");
        case Qt::Key_Return:
        case Qt::Key_Enter: return QStringLiteral("return");
        case Qt::Key_Escape: return QStringLiteral("escape");
        case Qt::Key_Space: return QStringLiteral("space");
        case Qt::Key_Tab:
        case Qt::Key_Backtab: return QStringLiteral("tab");
        case Qt::Key_Backspace: return QStringLiteral("backspace");
        case Qt::Key_Delete: return QStringLiteral("delete");
        case Qt::Key_Shift:
        case Qt::Key_Control:
        case Qt::Key_Meta:
        case Qt::Key_Alt:
        case Qt::Key_AltGr:
        case Qt::Key_Super_L:
        case Qt::Key_Super_R:
        case Qt::Key_Hyper_L:
        case Qt::Key_Hyper_R:
        case Qt::Key_CapsLock:
        case Qt::Key_NumLock:
        case Qt::Key_unknown:
        // An empty name tells keyBindingStroke that there is no stroke, so holding Ctrl alone
        // yields nothing.
        case 0: return {};
        default: break;
    }
    // Below this value a Qt key code is the Unicode character itself, with letters as capitals:
    // Qt::Key_A is 0x41, which becomes "a". Named keys start at this value.
    if (key < 0x01000000) {
        char32_t c = char32_t(key);
        return QString::fromUcs4(&c, 1).toLower();
    }
    // Named keys without a case above take Qt's portable name in lower case: Qt::Key_F5 gives
    // "f5", Qt::Key_PageUp gives "pgup".
    return QKeySequence(key).toString(QKeySequence::PortableText).toLower();
}

// The key a shifted symbol is typed on (US layout): with Shift and another modifier held, X reports
// Super+Shift+[ as "{", while bindings name the key ("cmd+shift+[").
QString unshifted(const QString& key) {
    // The two strings are paired by position, so they must keep the same length and order: "{" at
    // index 0 maps to "[", "%" at index 7 to "5".
    static const QString shifted = QStringLiteral("{}~!@#$%^&*()_+|:\"<>?");
    static const QString base = QStringLiteral("[]`1234567890-=\\;',./");
    if (key.size() != 1) return key;
    qsizetype i = shifted.indexOf(key[0]);
    return i < 0 ? key : QString(base[i]);
}

}  // namespace

std::optional<KeyBindingStroke> keyBindingStroke(int key, Qt::KeyboardModifiers qtModifiers, const QString& text) {
    KeyBindingModifiers modifiers = keyBindingModifiers(qtModifiers);
    QString base = baseKey(key);
    if (base.isEmpty()) return std::nullopt;
    // Shifted punctuation types its own character: Shift+5 is "%", not shift with "5".
    if (modifiers.rawValue == KeyBindingModifiers::shift && text.size() == 1 && !text[0].isLetter() &&
        !text[0].isSpace() && text[0].isPrint()) {
        // The typed character already holds the shift, so the modifier is cleared. Letters and
        // spaces fail the test above: Shift+A stays "a" with shift, and Shift+Space stays "space"
        // with shift.
        base = text;
        modifiers.rawValue = 0;
    } else if ((modifiers.rawValue & KeyBindingModifiers::shift) && modifiers.rawValue != KeyBindingModifiers::shift) {
        // Reached only when shift is held with another modifier. Super+Shift with "{" becomes "["
        // and keeps both modifiers; a key that is not in the table, such as "a" or "left", passes
        // through unchanged.
        base = unshifted(base);
    }
    std::string k = base.toLower().toStdString();
    if (k.empty()) return std::nullopt;
    return KeyBindingStroke::make(k, modifiers);
}

std::optional<KeyBindingStroke> keyBindingStroke(const QKeyEvent& event) {
    return keyBindingStroke(event.key(), event.modifiers(), event.text());
}

namespace {

// A key as a Linux keyboard labels it: "Enter", "Esc", "Left", a letter in capitals.
QString linuxKeyName(const std::string& key) {
    static const std::pair<const char*, const char*> names[] = {
        {"return", "Enter"},     {"enter", "Enter"},    {"escape", "Esc"},     {"esc", "Esc"},
        {"backspace", "Backspace"}, {"delete", "Backspace"}, {"del", "Delete"}, {"pageup", "PgUp"},
        {"pagedown", "PgDown"},  {"pgup", "PgUp"},      {"pgdown", "PgDown"},
    };
    // The table comes first because the rule below would only capitalize: "pageup" would show as
    // "Pageup" and "escape" as "Escape".
    for (const auto& [name, shown] : names)
        if (key == name) return QString::fromLatin1(shown);
    QString k = QString::fromStdString(key);
    // Names outside the table get a capital first letter: "t" becomes "T", "f5" becomes "F5",
    // "left" becomes "Left".
    return k.size() == 1 ? k.toUpper() : k.left(1).toUpper() + k.mid(1);
}

}  // namespace

QString platformShortcutText(const KeyBindingShortcut& shortcut) { return platformKeyText(shortcut.linuxChord()); }

QString platformKeyText(const KeyBindingShortcut& pressed) {
    QStringList strokes;
    for (const auto& s : pressed.strokes) {
        QStringList parts;
        int64_t m = s.modifiers.rawValue;
        // The order of these tests fixes the order on screen, whatever order the binding text
        // used: Ctrl, Alt, Shift, Super, then the key.
        if (m & KeyBindingModifiers::control) parts << QStringLiteral("Ctrl");
        if (m & KeyBindingModifiers::option) parts << QStringLiteral("Alt");
        if (m & KeyBindingModifiers::shift) parts << QStringLiteral("Shift");
        if (m & KeyBindingModifiers::command) parts << QStringLiteral("Super");
        parts << linuxKeyName(s.key);
        strokes << parts.join(QLatin1Char('+'));
    }
    // Plus signs join the keys of one stroke and spaces separate strokes, so control with "b"
    // followed by a plain "c" reads "Ctrl+B C".
    return strokes.join(QLatin1Char(' '));
}

QString platformShortcutText(std::string_view bindingText) {
    auto shortcut = KeyBindingShortcut::parse(bindingText);
    return shortcut ? platformShortcutText(*shortcut) : QString();
}

QString platformShortcutText(const QKeySequence& keys) {
    QStringList strokes;
    for (int i = 0; i < keys.count(); ++i) {
        const QKeyCombination combo = keys[i];
        // A key sequence carries no typed text, so the rule for shifted punctuation cannot apply:
        // Shift with the 5 key stays "Shift+5" and does not turn into "%".
        auto stroke = keyBindingStroke(int(combo.key()), combo.keyboardModifiers(), QString());
        // A chord that makes no stroke is left out; if none makes one, the result is empty.
        if (!stroke) continue;
        strokes << platformKeyText(KeyBindingShortcut{{*stroke}});
    }
    return strokes.join(QLatin1Char(' '));
}

}  // namespace kestrune
