#include <QGuiApplication>
#include <QImage>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>

#include "Platform/TerminalColorSpec.h"
#include "Platform/TerminalEmulator.h"
#include "Platform/TerminalView.h"

namespace kestrune {
namespace {

TEST(TerminalColorSpec, TheFormsProgramsWriteAndNothingElse) {
    struct Case {
        const char* spec;
        std::optional<TerminalColor> color;
    } cases[] = {
        {"rgb:ff/80/00", TerminalColor{0xff, 0x80, 0x00, false}},
        {"rgb:ffff/8080/0000", TerminalColor{0xff, 0x80, 0x00, false}},
        {"rgb:f/8/0", TerminalColor{0xff, 0x88, 0x00, false}},
        {"rgb:fff/800/000", TerminalColor{0xff, 0x80, 0x00, false}},
        {"#ff8000", TerminalColor{0xff, 0x80, 0x00, false}},
        {"#f80", TerminalColor{0xf0, 0x80, 0x00, false}},
        {"#ffff80800000", TerminalColor{0xff, 0x80, 0x00, false}},
        {"rgb:ff/80", std::nullopt},
        {"rgb:ff/80/00/11", std::nullopt},
        {"rgb:fffff/0/0", std::nullopt},
        {"rgb:zz/0/0", std::nullopt},
        {"rgb://", std::nullopt},
        {"#12345", std::nullopt},
        {"#gg0000", std::nullopt},
        // The rest of what XParseColor reads: intensities and the X colour names, in any case,
        // with or without their spaces.
        {"rgbi:1/0.5/0", TerminalColor{0xff, 0x80, 0x00, false}},
        {"rgbi:1/.25/0e0", TerminalColor{0xff, 0x40, 0x00, false}},
        {"rgbi:1.5/0/0", std::nullopt},
        {"rgbi:1/0", std::nullopt},
        {"red", TerminalColor{0xff, 0x00, 0x00, false}},
        {"Light Sea Green", TerminalColor{32, 178, 170, false}},
        {"LIGHTSEAGREEN", TerminalColor{32, 178, 170, false}},
        {"grey50", TerminalColor{127, 127, 127, false}},
        {"notacolour", std::nullopt},
        {"r\xc3\xa9" "d", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseColorSpec(c.spec), c.color) << c.spec;
}

// A program's colours are drawn and answered until it resets them; what it cannot say is ignored.
TEST(TerminalEmulator, ProgramsSetAndResetTheirColours) {
    TerminalEmulator t(5, 40);
    std::string replies;
    t.callbacks().output = [&](std::string_view b, bool reply) { if (reply) replies.append(b); };
    t.setDefaultColors({0x11, 0x22, 0x33}, {0xF0, 0xE0, 0xD0});
    t.setPalette({{0, 0, 0}, {0xCD, 0, 0}});
    struct Case {
        const char* program;
        const char* reply;
    } cases[] = {
        {"\x1b]10;#102030\x07\x1b]10;?\x07", "\x1b]10;rgb:1010/2020/3030\x07"},
        {"\x1b]11;rgb:40/50/60\x1b\\\x1b]11;?\x1b\\", "\x1b]11;rgb:4040/5050/6060\x1b\\"},
        {"\x1b]12;#abcdef\x07\x1b]12;?\x07", "\x1b]12;rgb:abab/cdcd/efef\x07"},
        // One OSC 10 sets the colours after it in turn.
        {"\x1b]10;#010101;#020202\x07\x1b]10;?;?\x07", "\x1b]10;rgb:0101/0101/0101\x07\x1b]11;rgb:0202/0202/0202\x07"},
        {"\x1b]4;1;#00ff00;200;rgb:1/2/3\x07\x1b]4;1;?;200;?\x07",
         "\x1b]4;1;rgb:0000/ffff/0000\x07\x1b]4;200;rgb:1111/2222/3333\x07"},
        // What is not a colour changes nothing.
        {"\x1b]11;bogus\x07\x1b]4;1;rgb:zz/0/0\x07\x1b]4;999;#fff\x07\x1b]11;?\x07\x1b]4;1;?\x07",
         "\x1b]11;rgb:0202/0202/0202\x07\x1b]4;1;rgb:0000/ffff/0000\x07"},
        // Colours by name, as XParseColor knows them.
        {"\x1b]11;DarkOrange\x07\x1b]11;?\x07", "\x1b]11;rgb:ffff/8c8c/0000\x07"},
        {"\x1b]4;2;navy\x07\x1b]4;2;?\x07", "\x1b]4;2;rgb:0000/0000/8080\x07"},
        {"\x1b]110\x07\x1b]111\x07\x1b]112\x07\x1b]10;?;?;?\x07",
         "\x1b]10;rgb:1111/2222/3333\x07\x1b]11;rgb:f0f0/e0e0/d0d0\x07\x1b]12;rgb:1111/2222/3333\x07"},
        {"\x1b]104;200\x07\x1b]4;1;?;200;?\x07", "\x1b]4;1;rgb:0000/ffff/0000\x07\x1b]4;200;rgb:ffff/0000/d7d7\x07"},
        {"\x1b]104\x07\x1b]4;1;?\x07", "\x1b]4;1;rgb:cdcd/0000/0000\x07"},
    };
    for (const auto& c : cases) {
        replies.clear();
        t.feed(c.program);
        EXPECT_EQ(replies, c.reply) << ::testing::PrintToString(std::string(c.program));
    }
    // A cell in palette red is drawn in the program's red; a theme's new palette does not undo it.
    t.feed("\x1b]4;1;#00ff00\x07\x1b[H\x1b[31mX");
    t.setPalette({{0, 0, 0}, {0xEE, 0, 0}});
    EXPECT_EQ(t.cell(0, 0).foreground, (TerminalColor{0, 0xff, 0, false}));
    t.feed("\x1b]104;1\x07");
    EXPECT_EQ(t.cell(0, 0).foreground, (TerminalColor{0xEE, 0, 0, false}));
}

QGuiApplication& colourTestApp() {
    static int argc = 1;
    static char name[] = "tests";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* a = new QGuiApplication(argc, argv);
    return *a;
}

// The pane shows a program's background, text and palette colours on screen, and the theme's
// again once the program resets them.
TEST(TerminalView, AProgramsColoursAreWhatThePaneShows) {
    colourTestApp();
    TerminalView v;
    v.setSize(QSizeF(v.sizeForGrid(20, 4)));
    v.setBackgroundColor(QColor(0x12, 0x12, 0x12));
    QQuickWindow window;
    v.setParentItem(window.contentItem());
    window.resize(v.size().toSize());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QSizeF cell = v.cellSize();
    // A pixel of an empty cell on the last row, and whether the first cell holds ink of `ink`.
    auto shows = [&](QColor ground, std::optional<QColor> ink) {
        return QTest::qWaitFor([&] {
            QImage shot = window.grabWindow().convertToFormat(QImage::Format_RGB32);
            if (shot.pixelColor(int(cell.width() * 10), int(cell.height() * 3.5)) != ground) return false;
            if (!ink) return true;
            for (int y = 0; y < int(cell.height()); ++y)
                for (int x = 0; x < int(cell.width()); ++x)
                    if (shot.pixelColor(x, y) == *ink) return true;
            return false;
        }, 10000);
    };
    v.feed("\x1b[31m\xe2\x96\x88\x1b[m");  // a full block in palette red
    ASSERT_TRUE(shows(QColor(0x12, 0x12, 0x12), std::nullopt));
    v.feed("\x1b]11;#203040\x07\x1b]4;1;#00ff00\x07");
    EXPECT_TRUE(shows(QColor(0x20, 0x30, 0x40), QColor(0, 0xff, 0)));
    v.feed("\x1b]111\x07\x1b]104\x07");
    EXPECT_TRUE(shows(QColor(0x12, 0x12, 0x12), std::nullopt));
    EXPECT_FALSE(v.shownColors().background != QColor(0x12, 0x12, 0x12));
}

}  // namespace
}  // namespace kestrune
