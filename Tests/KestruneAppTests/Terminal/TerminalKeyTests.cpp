// Keys typed into the terminal item: what reaches the program, and copy and paste.
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QQuickWindow>
#include <QShortcut>
#include <QStyleHints>
#include <QTest>
#include <QWheelEvent>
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
        // As xterm 379 sends them under each level (metaSendsEscape, TERM=xterm-256color).
        {"", Qt::Key_Backtab, C | S, "\x1b[Z"},
        {"\x1b[>4;1m", Qt::Key_A, C | S, "\x01"},
        {"\x1b[>4;1m", Qt::Key_Backspace, C, "\x08"},
        {"\x1b[>4;1m", Qt::Key_Backspace, A, "\x1b\x7f"},
        {"\x1b[>4;1m", Qt::Key_Escape, A, "\x1b\x1b"},
        {"\x1b[>4;1m", Qt::Key_Escape, C, "\x1b"},
        {"\x1b[>4;1m", Qt::Key_Backtab, C | S, "\x1b[Z"},
        {"\x1b[>4;1m", Qt::Key_Backtab, A | S, "\x1b[Z"},
        {"\x1b[>4;1m", Qt::Key_Tab, A, "\x1b\t"},
        {"\x1b[>4;1m", Qt::Key_Less, C | S, "\x1b[27;6;60~"},
        {"\x1b[>4;1m", Qt::Key_1, C, "\x1b[27;5;49~"},
        {"\x1b[>4;2m", Qt::Key_A, S, "\x1b[27;2;65~"},
        {"\x1b[>4;2m", Qt::Key_Space, S, "\x1b[27;2;32~"},
        {"\x1b[>4;2m", Qt::Key_Exclam, C | S, "\x1b[27;6;33~"},
        {"\x1b[>4;2m", Qt::Key_Backspace, C, "\x08"},
        {"\x1b[>4;2m", Qt::Key_Backspace, S, "\x1b[27;2;127~"},
        {"\x1b[>4;2m", Qt::Key_Backspace, A, "\x1b[27;3;127~"},
        {"\x1b[>4;2m", Qt::Key_Backspace, C | S, "\x1b[27;6;8~"},
        {"\x1b[>4;2m", Qt::Key_Backspace, C | A, "\x1b[27;7;8~"},
        {"\x1b[>4;2m", Qt::Key_Escape, A, "\x1b[27;3;27~"},
        {"\x1b[>4;2m", Qt::Key_Escape, S, "\x1b[27;2;27~"},
        {"\x1b[>4;2m", Qt::Key_Backtab, S, "\x1b[Z"},
        {"\x1b[>4;2m", Qt::Key_Backtab, C | S, "\x1b[27;6;9~"},
        {"\x1b[>4;2m", Qt::Key_Backtab, A | S, "\x1b[27;4;9~"},
        {"\x1b[>4;2m", Qt::Key_Tab, A, "\x1b[27;3;9~"},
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

}  // namespace
}  // namespace kestrune
