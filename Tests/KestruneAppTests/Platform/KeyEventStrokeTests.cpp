/*
 * Checks the translation between Qt key input and the binding notation: a key with its modifiers
 * becomes a stroke such as "cmd+t", and a binding becomes the text a menu shows, such as
 * "Super+K". The tables pair an input with the exact text expected and name a failing row by its
 * own text. One test joins the two sides by comparing typed events with a profile's default
 * shortcut.
 */
#include <QKeyEvent>

#include <gtest/gtest.h>

#include "Platform/KeyEventStroke.h"
#include "Themes/KeyBindingPreferences.h"

namespace kestrune {
namespace {

std::string strokeText(int key, Qt::KeyboardModifiers modifiers, const QString& text) {
    auto s = keyBindingStroke(key, modifiers, text);
    return s ? s->text() : "<none>";
}

// Super is read as cmd, Alt as opt and Control as ctrl. The typed text need not match the stroke:
// Ctrl+B arrives with a control character yet gives "ctrl+b".
TEST(KeyEventStroke, LinuxModifierMapping) {
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        QString text;
        const char* stroke;
    } cases[] = {
        {Qt::Key_T, Qt::MetaModifier, "t", "cmd+t"},
        {Qt::Key_T, Qt::MetaModifier | Qt::AltModifier, "t", "cmd+opt+t"},
        {Qt::Key_C, Qt::MetaModifier | Qt::AltModifier | Qt::ShiftModifier, "C", "cmd+opt+shift+c"},
        {Qt::Key_B, Qt::ControlModifier, "\x02", "ctrl+b"},
        {Qt::Key_BracketLeft, Qt::MetaModifier | Qt::ControlModifier, "[", "cmd+ctrl+["},
        {Qt::Key_Percent, Qt::ShiftModifier, "%", "%"},          // shifted punctuation drops shift
        {Qt::Key_QuoteDbl, Qt::ShiftModifier, "\"", "\""},
        {Qt::Key_H, Qt::ShiftModifier, "H", "shift+h"},
        // With another modifier a shifted symbol names its key, as X reports Super+Shift+[.
        {Qt::Key_BraceLeft, Qt::MetaModifier | Qt::ShiftModifier, "{", "cmd+shift+["},
        {Qt::Key_BraceRight, Qt::MetaModifier | Qt::ShiftModifier, "}", "cmd+shift+]"},
        {Qt::Key_BracketRight, Qt::MetaModifier | Qt::ShiftModifier, "]", "cmd+shift+]"},
        {Qt::Key_Percent, Qt::ControlModifier | Qt::ShiftModifier, "%", "ctrl+shift+5"},          // a shifted letter keeps it
        {Qt::Key_C, Qt::AltModifier, "\u00e7", "opt+c"},         // Alt changes no key
        {Qt::Key_Left, Qt::ControlModifier, "", "ctrl+left"},
        {Qt::Key_Space, Qt::AltModifier, " ", "opt+space"},
        {Qt::Key_F5, Qt::NoModifier, "", "f5"},
        {Qt::Key_5, Qt::KeypadModifier, "5", "5"},
        {Qt::Key_Shift, Qt::ShiftModifier, "", "<none>"},
        {Qt::Key_Meta, Qt::MetaModifier, "", "<none>"},
    };
    for (const auto& c : cases) EXPECT_EQ(strokeText(c.key, c.modifiers, c.text), c.stroke) << c.stroke;
}

TEST(KeyEventStroke, EventsMatchTheDefaultBindings) {
    KeyBindingPreferences prefs{KeyBindingProfile::tmux, {}};
    QKeyEvent prefix(QEvent::KeyPress, Qt::Key_B, Qt::ControlModifier, "\x02");
    QKeyEvent split(QEvent::KeyPress, Qt::Key_Percent, Qt::ShiftModifier, "%");
    // Both strokes are dereferenced unchecked, so each event has to produce one: "ctrl+b", then
    // "%" with its Shift dropped.
    KeyBindingShortcut typed{{*keyBindingStroke(prefix), *keyBindingStroke(split)}};
    // Comparing parsed strokes leaves differences of spelling out of it. A shortcut that fails to
    // parse holds no value and cannot equal the typed one.
    EXPECT_EQ(KeyBindingShortcut::parse(prefs.shortcutText(KeyBindingAction::splitRight)), typed);
}

// Super is moved behind the other modifiers, so "cmd+opt+shift+c" becomes "Alt+Shift+Super+C". A
// binding with no name here, "hyper+q", gives empty text.
TEST(KeyEventStroke, MenuTextUsesLinuxNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"cmd+k", "Super+K"},
        {"cmd+opt+shift+c", "Alt+Shift+Super+C"},
        {"cmd+shift+j", "Shift+Super+J"},
        {"ctrl+b c", "Ctrl+B C"},
        {"ctrl+left", "Ctrl+Left"},
        {"cmd+return", "Super+Enter"},
        {"opt+enter", "Alt+Enter"},
        {"escape", "Esc"},
        {"cmd+\\", "Super+\\"},
        {"cmd+shift+[", "Shift+Super+["},
        {"hyper+q", ""},
        // What a desktop takes first is named as the chord the app answers to.
        {"cmd+o", "Ctrl+Shift+O"},
        {"cmd+t", "Ctrl+Shift+T"},
        {"cmd+4", "Ctrl+Alt+4"},
        {"opt+space", "Ctrl+Alt+Space"},
        {"cmd+shift+o", "Shift+Super+O"},
    };
    for (const auto& [binding, shown] : cases) EXPECT_EQ(platformShortcutText(std::string_view(binding)), shown) << binding;
}

TEST(KeyEventStroke, MenuKeysReadAsTheBindingsDo) {
    // The menus' key equivalents go through the same names, never Qt's "Meta+".
    EXPECT_EQ(platformShortcutText(QKeySequence(Qt::MetaModifier | Qt::Key_K)), "Super+K");
    EXPECT_EQ(platformShortcutText(QKeySequence(Qt::MetaModifier | Qt::AltModifier | Qt::Key_Q)), "Alt+Super+Q");
    EXPECT_EQ(platformShortcutText(QKeySequence(Qt::MetaModifier | Qt::ShiftModifier | Qt::Key_J)), "Shift+Super+J");
    EXPECT_EQ(platformShortcutText(QKeySequence()), "");
    // A key sequence is the chord itself; a pressed chord is named as pressed.
    EXPECT_EQ(platformShortcutText(QKeySequence(Qt::MetaModifier | Qt::Key_N)), "Super+N");
    // In the table above platformShortcutText turns the binding "cmd+o" into "Ctrl+Shift+O";
    // platformKeyText makes no such substitution.
    EXPECT_EQ(platformKeyText(*KeyBindingShortcut::parse("cmd+o")), "Super+O");
}

}  // namespace
}  // namespace kestrune
