// Keys typed into the terminal item: what reaches the program, and copy and paste.
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QQuickWindow>
#include <QShortcut>
#include <QStyleHints>
#include <QTest>
#include <QWheelEvent>
#include <optional>
#include <string_view>
#include <gtest/gtest.h>

#include "Platform/TerminalView.h"
#include "Shell/AppMenu.h"
#include "TerminalViewTestSupport.h"
#include "TestSupport.h"

namespace kestrune {
namespace {

TEST(TerminalView, KeysCopyAndPaste) {
    app();
    RecordingView v;
    v.setSize(QSizeF(800, 400));
    TerminalWindow shown(v);
    pump();
    ASSERT_TRUE(v.hasActiveFocus());
    QQuickWindow* w = &shown.window;
    QTest::keyClick(w, Qt::Key_L);
    QTest::keyClick(w, Qt::Key_S);
    QTest::keyClick(w, Qt::Key_Return);
    QTest::keyClick(w, Qt::Key_C, Qt::ControlModifier);
    QTest::keyClick(w, Qt::Key_B, Qt::AltModifier);
    QTest::keyClick(w, Qt::Key_Up);
    QTest::keyClick(w, Qt::Key_Tab);
    EXPECT_EQ(v.typed, std::string("ls\r\x03\x1b" "b\x1b[A\t"));
    EXPECT_TRUE(v.hasActiveFocus());  // Tab went to the program, not to the next item
    v.typed.clear();
    QTest::keyClick(w, Qt::Key_T, Qt::MetaModifier);  // the application's shortcut, not the program's
    EXPECT_TRUE(v.typed.empty());

    v.feed("hello world\r\nsecond");
    v.selectAll();
    EXPECT_EQ(v.selectedText().toStdString(), "hello world\nsecond");
    QTest::keyClick(w, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "hello world\nsecond");
    EXPECT_TRUE(v.typed.empty());
    QGuiApplication::clipboard()->setText("pasted\ntext");
    v.feed("\x1b[?2004h");
    QTest::keyClick(w, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(v.typed, "\x1b[200~pasted\rtext\x1b[201~");
    v.typed.clear();
    QTest::keyClick(w, Qt::Key_Insert, Qt::ShiftModifier);
    EXPECT_EQ(v.typed, "\x1b[200~pasted\rtext\x1b[201~");
    v.typed.clear();
    QTest::keyClick(w, Qt::Key_Insert, Qt::ShiftModifier | Qt::ControlModifier);  // the program's key
    EXPECT_EQ(v.typed, "\x1b[2;6~");
}

// The application's Copy and Paste keys reach their target through the focus window; a window
// that has the keyboard only because the pointer is over it (no window manager, or focus
// following the pointer) is none, and the terminal with the keyboard focus takes them itself.
TEST(TerminalView, PasteKeysReachTheFocusedTerminalWhateverMadeItsWindowFocused) {
    app();
    RecordingView v;
    v.setSize(QSizeF(800, 400));
    TerminalWindow shown(v);
    pump();
    int shortcutFired = 0;
    for (auto keys : {QKeySequence("Ctrl+Shift+V"), QKeySequence("Ctrl+Shift+C")}) {
        auto* menuKey = new QShortcut(keys, &shown.window);
        menuKey->setContext(Qt::ApplicationShortcut);
        QObject::connect(menuKey, &QShortcut::activated, menuKey, [&shortcutFired, keys] {
            ++shortcutFired;
            AppMenu::sendToFocusChain(keys == QKeySequence("Ctrl+Shift+V") ? "paste:" : "copy:");
        });
    }
    QGuiApplication::clipboard()->setText("pasted");
    QTest::keyClick(&shown.window, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(v.typed, "pasted");  // once, with the window focused as well
    // No window is the application's focus window (another took it and went), as when the
    // pointer's window gets the keys; the terminal has its window's keyboard focus, and the
    // keys arrive there.
    {
        QQuickWindow other;
        other.resize(100, 100);
        other.show();
        other.requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
        other.hide();
        pump();
    }
    ASSERT_EQ(QGuiApplication::focusWindow(), nullptr);
    v.forceActiveFocus();
    ASSERT_TRUE(v.hasActiveFocus());
    v.typed.clear();
    QTest::keyClick(&shown.window, Qt::Key_A);
    QTest::keyClick(&shown.window, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyClick(&shown.window, Qt::Key_Insert, Qt::ShiftModifier);
    EXPECT_EQ(v.typed, "apastedpasted");
    v.feed("selected");
    v.selectAll();
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(&shown.window, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "selected");
    EXPECT_EQ(shortcutFired, 0);
}

TEST(TerminalView, KeysSendXtermsBytesUntilTheProgramAsksForKeyReports) {
    app();
    RecordingView v;
    v.setSize(QSizeF(800, 400));
    TerminalWindow shown(v);
    pump();
    ASSERT_TRUE(v.hasActiveFocus());
    const auto C = Qt::ControlModifier, S = Qt::ShiftModifier, A = Qt::AltModifier, K = Qt::KeypadModifier;
    struct Case {
        const char* mode;  // what the program printed to ask for key reports
        int key;
        Qt::KeyboardModifiers mods;
        std::string bytes;  // what xterm sends for the chord in that mode
    } cases[] = {
        // No mode asked: the control bytes of every terminal.
        {"", Qt::Key_BracketLeft, C, "\x1b"},
        {"", Qt::Key_I, C, "\t"},
        {"", Qt::Key_M, C, "\r"},
        {"", Qt::Key_J, C, "\n"},
        {"", Qt::Key_2, C, std::string(1, '\0')},
        {"", Qt::Key_At, C | S, std::string(1, '\0')},
        {"", Qt::Key_Space, C, std::string(1, '\0')},
        {"", Qt::Key_6, C, "\x1e"},
        {"", Qt::Key_Slash, C, "\x1f"},
        {"", Qt::Key_Minus, C, "-"},
        {"", Qt::Key_Backslash, C, "\x1c"},
        {"", Qt::Key_BracketRight, C, "\x1d"},
        {"", Qt::Key_A, C | S, "\x01"},
        {"", Qt::Key_A, C | A, "\x1b\x01"},
        {"", Qt::Key_C, C, "\x03"},
        {"", Qt::Key_B, A, "\x1b" "b"},
        {"", Qt::Key_Return, S, "\r"},
        {"", Qt::Key_Return, C, "\r"},
        {"", Qt::Key_Return, A, "\x1b\r"},
        {"", Qt::Key_Tab, C, "\t"},
        {"", Qt::Key_Backtab, S, "\x1b[Z"},
        {"", Qt::Key_Backspace, {}, "\x7f"},
        {"", Qt::Key_Backspace, S, "\x7f"},
        {"", Qt::Key_Backspace, C, "\x08"},
        {"", Qt::Key_Backspace, A, "\x1b\x7f"},
        {"", Qt::Key_Escape, {}, "\x1b"},
        {"", Qt::Key_Escape, S, "\x1b"},
        {"", Qt::Key_Up, C, "\x1b[1;5A"},
        {"", Qt::Key_F1, {}, "\x1bOP"},
        {"", Qt::Key_F5, S, "\x1b[15;2~"},
        // CSI u reports, as a program that pushed "disambiguate" reads them.
        {"\x1b[>1u", Qt::Key_BracketLeft, C, "\x1b[91;5u"},
        {"\x1b[>1u", Qt::Key_I, C, "\x1b[105;5u"},
        {"\x1b[>1u", Qt::Key_A, C | S, "\x1b[97;6u"},
        {"\x1b[>1u", Qt::Key_B, A, "\x1b[98;3u"},
        {"\x1b[>1u", Qt::Key_Return, S, "\x1b[13;2u"},
        {"\x1b[>1u", Qt::Key_Return, {}, "\r"},
        {"\x1b[>1u", Qt::Key_Escape, {}, "\x1b[27u"},
        {"\x1b[>1u", Qt::Key_Tab, C, "\x1b[9;5u"},
        {"\x1b[>1u", Qt::Key_A, {}, "a"},
        {"\x1b[>1u", Qt::Key_Up, {}, "\x1b[A"},
        {"\x1b[>1u\x1b[<u", Qt::Key_J, C, "\n"},  // popped: back to the plain bytes
        // xterm's modifyOtherKeys.
        {"\x1b[>4;1m", Qt::Key_A, C, "\x01"},
        {"\x1b[>4;1m", Qt::Key_Minus, C, "\x1b[27;5;45~"},
        {"\x1b[>4;1m", Qt::Key_Return, C, "\x1b[27;5;13~"},
        {"\x1b[>4;2m", Qt::Key_A, C, "\x1b[27;5;97~"},
        {"\x1b[>4;2m", Qt::Key_Return, S, "\x1b[27;2;13~"},
        {"\x1b[>4;2m", Qt::Key_Tab, C, "\x1b[27;5;9~"},
        {"\x1b[>4;2m", Qt::Key_A, {}, "a"},
        {"\x1b[>4;2m\x1b[>4m", Qt::Key_Tab, C, "\t"},
        // Shift with a letter and Alt or Control: the capital in modifyOtherKeys reports and the
        // plain bytes, the key's own letter with Shift in CSI u reports.
        {"", Qt::Key_A, A | S, "\x1b" "A"},
        {"", Qt::Key_A, C | A | S, "\x1b\x01"},
        {"\x1b[>4;2m", Qt::Key_A, A | S, "\x1b[27;4;65~"},
        {"\x1b[>4;2m", Qt::Key_X, C | S, "\x1b[27;6;88~"},
        {"\x1b[>4;1m", Qt::Key_X, C | S, "\x18"},
        {"\x1b[>4;1m", Qt::Key_Less, C | S, "\x1b[27;6;60~"},
        {"\x1b[>1u", Qt::Key_A, A | S, "\x1b[97;4u"},
        {"\x1b[>1u", Qt::Key_X, C | S, "\x1b[120;6u"},
        // The keypad: its Return and operators by the keypad mode, its middle key a cursor key.
        {"", Qt::Key_Enter, K, "\r"},
        {"", Qt::Key_Plus, K, "+"},
        {"", Qt::Key_Clear, K, "\x1b[E"},
        {"\x1b=", Qt::Key_Enter, K, "\x1bOM"},
        {"\x1b=", Qt::Key_Plus, K, "\x1bOk"},
        {"\x1b=", Qt::Key_Minus, K, "\x1bOm"},
        {"\x1b=", Qt::Key_Asterisk, K, "\x1bOj"},
        {"\x1b=", Qt::Key_Slash, K, "\x1bOo"},
        {"\x1b=", Qt::Key_Plus, {}, "+"},  // the main keyboard's
        {"\x1b=", Qt::Key_Return, {}, "\r"},
        {"\x1b[?1h", Qt::Key_Clear, K, "\x1bOE"},
    };
    for (const auto& c : cases) {
        v.emulator().reset();
        v.feed(c.mode);
        v.typed.clear();
        QTest::keyClick(&shown.window, Qt::Key(c.key), c.mods);
        EXPECT_EQ(v.typed, c.bytes) << "mode " << ::testing::PrintToString(std::string(c.mode)) << " key 0x" << std::hex
                                    << c.key << " mods 0x" << int(c.mods);
    }
}

// Every chord as xterm 379 sends it (TERM=xterm-256color, metaSendsEscape, under Xvfb with real
// key events) without modifyOtherKeys and at its levels 1 and 2, typed at the item. Unmeasured
// cells are left empty.
TEST(TerminalView, ModifiedKeysAtEveryModifyOtherKeysLevelAreXtermsBytes) {
    using namespace std::string_view_literals;
    app();
    RecordingView v;
    v.setSize(QSizeF(800, 400));
    TerminalWindow shown(v);
    pump();
    ASSERT_TRUE(v.hasActiveFocus());
    const auto C = Qt::ControlModifier, S = Qt::ShiftModifier, A = Qt::AltModifier;
    const Qt::KeyboardModifiers N;
    using Bytes = std::optional<std::string_view>;
    struct Row {
        const char* chord;
        int key;
        Qt::KeyboardModifiers mods;
        Bytes level[3];
        // Where ours is kept different at level 1: xterm leaves out the Alt the key was held
        // with from a report it makes only because of that Alt.
        Bytes oursAtLevel1 = {};
    } rows[] = {
        {"shift+a", Qt::Key_A, S, {"A"sv, "A"sv, "\x1b[27;2;65~"sv}},
        {"ctrl+a", Qt::Key_A, C, {"\x01"sv, "\x01"sv, "\x1b[27;5;97~"sv}},
        {"alt+a", Qt::Key_A, A, {"\x1b" "a"sv, "\x1b" "a"sv, "\x1b[27;3;97~"sv}},
        {"ctrl+shift+a", Qt::Key_A, C | S, {"\x01"sv, "\x01"sv, "\x1b[27;6;65~"sv}},
        {"alt+shift+a", Qt::Key_A, A | S, {"\x1b" "A"sv, "\x1b" "A"sv, "\x1b[27;4;65~"sv}},
        {"ctrl+alt+a", Qt::Key_A, C | A, {"\x1b\x01"sv, "\x1b\x01"sv, "\x1b[27;7;97~"sv}},
        {"ctrl+shift+x", Qt::Key_X, C | S, {"\x18"sv, "\x18"sv, "\x1b[27;6;88~"sv}},
        {"shift+space", Qt::Key_Space, S, {" "sv, " "sv, "\x1b[27;2;32~"sv}},
        {"ctrl+space", Qt::Key_Space, C, {"\0"sv, "\0"sv, "\x1b[27;5;32~"sv}},
        {"alt+space", Qt::Key_Space, A, {"\x1b "sv, "\x1b "sv, "\x1b[27;3;32~"sv}},
        {"ctrl+shift+space", Qt::Key_Space, C | S, {"\0"sv, "\0"sv, "\x1b[27;6;32~"sv}},
        {"alt+shift+space", Qt::Key_Space, A | S, {"\x1b "sv, "\x1b "sv, "\x1b[27;4;32~"sv}},
        {"ctrl+alt+space", Qt::Key_Space, C | A, {"\x1b\0"sv, "\x1b\0"sv, "\x1b[27;7;32~"sv}},
        {"ctrl+Backspace", Qt::Key_Backspace, C, {"\x08"sv, "\x08"sv, "\x08"sv}},
        {"alt+Backspace", Qt::Key_Backspace, A, {"\x1b\x7f"sv, "\x1b\x7f"sv, "\x1b[27;3;127~"sv}},
        {"shift+Backspace", Qt::Key_Backspace, S, {"\x7f"sv, "\x7f"sv, "\x1b[27;2;127~"sv}},
        {"ctrl+shift+Backspace", Qt::Key_Backspace, C | S, {"\x08"sv, "\x08"sv, "\x1b[27;6;8~"sv}},
        {"ctrl+alt+Backspace", Qt::Key_Backspace, C | A, {"\x1b\x08"sv, "\x1b\x08"sv, "\x1b[27;7;8~"sv}},
        {"alt+shift+Backspace", Qt::Key_Backspace, A | S, {"\x1b\x7f"sv, "\x1b\x7f"sv, "\x1b[27;4;127~"sv}},
        {"Escape", Qt::Key_Escape, N, {"\x1b"sv, "\x1b"sv, "\x1b"sv}},
        {"alt+Escape", Qt::Key_Escape, A, {"\x1b\x1b"sv, "\x1b\x1b"sv, "\x1b[27;3;27~"sv}},
        {"shift+Escape", Qt::Key_Escape, S, {"\x1b"sv, "\x1b"sv, "\x1b[27;2;27~"sv}},
        {"ctrl+Escape", Qt::Key_Escape, C, {"\x1b"sv, "\x1b"sv, "\x1b[27;5;27~"sv}},
        {"ctrl+shift+Escape", Qt::Key_Escape, C | S, {"\x1b"sv, "\x1b"sv, "\x1b[27;6;27~"sv}},
        {"alt+shift+Escape", Qt::Key_Escape, A | S, {"\x1b\x1b"sv, "\x1b[27;2;27~"sv, "\x1b[27;4;27~"sv}, "\x1b\x1b"sv},
        {"ctrl+alt+Escape", Qt::Key_Escape, C | A, {"\x1b\x1b"sv, "\x1b[27;5;27~"sv, "\x1b[27;7;27~"sv}, "\x1b\x1b"sv},
        {"ctrl+alt+shift+Escape", Qt::Key_Escape, C | A | S, {"\x1b\x1b"sv, "\x1b[27;6;27~"sv, "\x1b[27;8;27~"sv}, "\x1b\x1b"sv},
        {"shift+Tab", Qt::Key_Backtab, S, {"\x1b[Z"sv, "\x1b[Z"sv, "\x1b[Z"sv}},
        {"ctrl+shift+Tab", Qt::Key_Backtab, C | S, {"\x1b[Z"sv, "\x1b[Z"sv, "\x1b[27;6;9~"sv}},
        {"alt+shift+Tab", Qt::Key_Backtab, A | S, {"\x1b[Z"sv, "\x1b[Z"sv, "\x1b[27;4;9~"sv}},
        {"ctrl+alt+shift+Tab", Qt::Key_Backtab, C | A | S, {"\x1b[Z"sv, "\x1b[Z"sv, "\x1b[27;8;9~"sv}},
        {"ctrl+Tab", Qt::Key_Tab, C, {"\t"sv, "\x1b[27;5;9~"sv, "\x1b[27;5;9~"sv}},
        {"alt+Tab", Qt::Key_Tab, A, {"\x1b\t"sv, "\x1b\t"sv, "\x1b[27;3;9~"sv}},
        {"ctrl+alt+Tab", Qt::Key_Tab, C | A, {"\x1b\t"sv, "\x1b\t"sv, "\x1b[27;7;9~"sv}},
        {"shift+Return", Qt::Key_Return, S, {"\r"sv, "\x1b[27;2;13~"sv, "\x1b[27;2;13~"sv}},
        {"ctrl+Return", Qt::Key_Return, C, {"\r"sv, "\x1b[27;5;13~"sv, "\x1b[27;5;13~"sv}},
        {"ctrl+shift+Return", Qt::Key_Return, C | S, {"\r"sv, "\x1b[27;6;13~"sv, "\x1b[27;6;13~"sv}},
        {"ctrl+1", Qt::Key_1, C, {"1"sv, "\x1b[27;5;49~"sv, "\x1b[27;5;49~"sv}},
        {"alt+1", Qt::Key_1, A, {"\x1b" "1"sv, "\x1b" "1"sv, "\x1b[27;3;49~"sv}},
        {"ctrl+minus", Qt::Key_Minus, C, {"-"sv, "\x1b[27;5;45~"sv, "\x1b[27;5;45~"sv}},
        // Shifted symbols: level 2 reports Shift with those that have a control form ('@' to
        // '~') and sends the others as they are.
        {"shift+1", Qt::Key_Exclam, S, {"!"sv, "!"sv, "!"sv}},
        {"ctrl+shift+1", Qt::Key_Exclam, C | S, {"!"sv, "\x1b[27;6;33~"sv, "\x1b[27;6;33~"sv}},
        {"alt+shift+1", Qt::Key_Exclam, A | S, {"\x1b!"sv, "\x1b!"sv, "\x1b[27;4;33~"sv}},
        {"ctrl+alt+shift+1", Qt::Key_Exclam, C | A | S, {"\x1b!"sv, "\x1b[27;6;33~"sv, "\x1b[27;8;33~"sv}, "\x1b[27;8;33~"sv},
        {"shift+minus", Qt::Key_Underscore, S, {"_"sv, "_"sv, "\x1b[27;2;95~"sv}},
        {"alt+shift+minus", Qt::Key_Underscore, A | S, {{}, "\x1b_"sv, "\x1b[27;4;95~"sv}},
        {"ctrl+shift+minus", Qt::Key_Underscore, C | S, {{}, "\x1f"sv, "\x1b[27;6;95~"sv}},
        {"shift+2", Qt::Key_At, S, {"@"sv, "@"sv, "\x1b[27;2;64~"sv}},
        {"shift+6", Qt::Key_AsciiCircum, S, {{}, "^"sv, "\x1b[27;2;94~"sv}},
        {"shift+grave", Qt::Key_AsciiTilde, S, {"~"sv, "~"sv, "\x1b[27;2;126~"sv}},
        {"shift+bracketleft", Qt::Key_BraceLeft, S, {"{"sv, "{"sv, "\x1b[27;2;123~"sv}},
        {"shift+bracketright", Qt::Key_BraceRight, S, {{}, "}"sv, "\x1b[27;2;125~"sv}},
        {"shift+backslash", Qt::Key_Bar, S, {{}, "|"sv, "\x1b[27;2;124~"sv}},
        {"shift+slash", Qt::Key_Question, S, {"?"sv, "?"sv, "?"sv}},
        {"shift+apostrophe", Qt::Key_QuoteDbl, S, {"\""sv, "\""sv, "\""sv}},
        {"shift+3", Qt::Key_NumberSign, S, {{}, "#"sv, "#"sv}},
        {"shift+4", Qt::Key_Dollar, S, {{}, "$"sv, "$"sv}},
        {"shift+5", Qt::Key_Percent, S, {{}, "%"sv, "%"sv}},
        {"shift+7", Qt::Key_Ampersand, S, {{}, "&"sv, "&"sv}},
        {"shift+8", Qt::Key_Asterisk, S, {{}, "*"sv, "*"sv}},
        {"shift+9", Qt::Key_ParenLeft, S, {{}, "("sv, "("sv}},
        {"shift+0", Qt::Key_ParenRight, S, {{}, ")"sv, ")"sv}},
        {"shift+comma", Qt::Key_Less, S, {{}, "<"sv, "<"sv}},
        {"shift+period", Qt::Key_Greater, S, {{}, ">"sv, ">"sv}},
        {"shift+semicolon", Qt::Key_Colon, S, {{}, ":"sv, ":"sv}},
        {"shift+equal", Qt::Key_Plus, S, {{}, "+"sv, "+"sv}},
    };
    for (const Row& row : rows) {
        for (int level = 0; level < 3; ++level) {
            Bytes expected = level == 1 && row.oursAtLevel1 ? row.oursAtLevel1 : row.level[level];
            if (!expected) continue;
            v.emulator().reset();
            v.feed("\x1b[>4;" + std::to_string(level) + "m");
            v.typed.clear();
            // With the text X gives the chord: a letter's capital with Shift, its control
            // character with Control.
            QString text = QString(QChar::fromLatin1(QTest::keyToAscii(Qt::Key(row.key))));
            if (row.key >= Qt::Key_A && row.key <= Qt::Key_Z) {
                if (row.mods & S) text = text.toUpper();
                if (row.mods & C) text = QString(QChar(row.key - Qt::Key_A + 1));
            }
            QTest::sendKeyEvent(QTest::Click, &shown.window, Qt::Key(row.key), text, row.mods);
            EXPECT_EQ(v.typed, std::string(*expected)) << row.chord << " at level " << level;
        }
    }
}

}  // namespace
}  // namespace kestrune
