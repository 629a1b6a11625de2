#include <gtest/gtest.h>

#include "Platform/TerminalEmulator.h"
#include "Platform/TerminalSequenceGuard.h"
#include "Support/Base64.h"

namespace kestrune {
namespace {

std::string repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// The emulator follows the sequences the guard says it passed without looking for them again:
// every escape in the output starts exactly one, in order, and a plain one is ESC [, digits and
// separators, and a final byte.
void expectSequencesTold(const TerminalSequenceGuard& guard, std::string_view out) {
    size_t next = 0;
    for (const auto& p : guard.passed()) {
        ASSERT_LE(p.end, out.size());
        ASSERT_LT(p.start, p.end);
        const size_t esc = out.find('\x1b', next);
        ASSERT_EQ(esc, p.start) << ::testing::PrintToString(std::string(out));
        const std::string_view s = out.substr(p.start, p.end - p.start);
        if (s[1] == ']' || s[1] == 'P') EXPECT_EQ(s.substr(s.size() - 2), "\x1b\\");
        else EXPECT_EQ(s.find('\x1b', 1), std::string_view::npos);
        if (p.plain) {
            ASSERT_GE(s.size(), 3u);
            EXPECT_EQ(s[1], '[');
            EXPECT_EQ(s.substr(2, s.size() - 3).find_first_not_of("0123456789;:"), std::string_view::npos);
            EXPECT_TRUE(s.back() >= 0x40 && s.back() <= 0x7e);
        }
        next = p.end;
    }
    EXPECT_EQ(out.find('\x1b', next), std::string_view::npos) << ::testing::PrintToString(std::string(out));
}

// What the guard passes on for `input`, given whole and then one byte at a time: both must agree.
std::string guarded(std::string_view input, size_t oscLimit = 4096) {
    std::string whole, split, buffer;
    TerminalSequenceGuard a, b;
    a.setStringLimits(oscLimit, 4096);
    b.setStringLimits(oscLimit, 4096);
    whole = std::string(a.filter(input, buffer));
    expectSequencesTold(a, whole);
    for (char c : input) {
        const std::string_view piece = b.filter(std::string_view(&c, 1), buffer);
        expectSequencesTold(b, piece);
        split += piece;
    }
    EXPECT_EQ(whole, split) << "split differs for " << ::testing::PrintToString(std::string(input));
    return whole;
}

// Control sequences given whole take a shorter path than those split across writes: the two
// must agree on any mix of the bytes that make them.
TEST(TerminalSequenceGuard, SequencesGivenWholeComeOutAsThoseGivenByteByByte) {
    const std::string alphabet = std::string("\x1b[[0123456789;;::m?> \nx") + '\x18' + "\x1b" + "00";
    uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
    for (int round = 0; round < 3000; ++round) {
        std::string input = "\x1b[";
        const int length = int(next() % 40);
        for (int i = 0; i < length; ++i) input += alphabet[next() % alphabet.size()];
        if (next() % 2) input += repeat("1;", int(next() % 20)) + "m";
        guarded(input);
        if (::testing::Test::HasFailure()) return;
    }
}

TEST(TerminalSequenceGuard, PassesWhatTheParserHoldsAndRewritesTheRest) {
    struct Case {
        std::string input, expected;
    } cases[] = {
        {"plain text\r\n", "plain text\r\n"},
        {"\x1b[1;31mred\x1b[0m", "\x1b[1;31mred\x1b[0m"},
        {"\x1b[?1049h\x1b[>c\x1b[2 q", "\x1b[?1049h\x1b[>c\x1b[2 q"},
        {"\x1b(B\x1b" "7\x1b" "8\x1bM", "\x1b(B\x1b" "7\x1b" "8\x1bM"},
        // Sixteen parameters at most, sub-parameters counted among them; the rest are dropped.
        {"\x1b[" + repeat("1;", 16) + "m", "\x1b[" + repeat("1;", 15) + "1m"},
        {"\x1b[38" + repeat(":1", 40) + "m", "\x1b[38" + repeat(":1", 15) + "m"},
        {"\x1b[" + repeat(";", 30) + "H", "\x1b[" + repeat(";", 15) + "H"},
        // Values saturate; empty ones stay empty.
        {"\x1b[99999999999999999999999;7H", "\x1b[65535;7H"},
        {"\x1b[38:2::10:20:30m", "\x1b[38:2::10:20:30m"},
        {"\x1b[65535;65536;0;007;10H", "\x1b[65535;65535;0;7;10H"},
        {"\x1b[" + repeat("1;", 15) + "1m", "\x1b[" + repeat("1;", 15) + "1m"},
        {"\x1b[38;2;12;243;120mword \x1b[38;5;7mx\x1b[0m\n", "\x1b[38;2;12;243;120mword \x1b[38;5;7mx\x1b[0m\n"},
        // A C0 control inside a sequence acts at once; ESC and CAN abandon one; an invalid byte ends it unsaid.
        {"\x1b[1\n2m", "\n\x1b[12m"},
        {"\x1b[12\x1b[3m", "\x1b[3m"},
        {"\x1b[12\x18x", "x"},
        {"\x1b[1<mx", "mx"},
        {"\x1b[" + repeat("?", 40) + "h", "\x1b[" + repeat("?", 15) + "h"},
        // Strings pass whole, closed by ST; bytes that do not belong to them act or drop as in the parser.
        {"\x1b]0;title\x07", "\x1b]0;title\x1b\\"},
        {"\x1b]2;t\x1b\\after", "\x1b]2;t\x1b\\after"},
        {"\x1b]2;a\nb\x07", "\n\x1b]2;ab\x1b\\"},
        {"\x1b]2;abandoned\x1b[1m", "\x1b[1m"},
        {"\x1bP$qm\x1b\\", "\x1bP$qm\x1b\\"},
        // Any short status query goes on (the emulator answers those the parser cannot).
        {"\x1bP$qx\x1b\\", "\x1bP$qx\x1b\\"},
        {"\x1bP$q$qm\x1b\\\x1bP1;2|17/ab\x1b\\", ""},
        {"\x1b]8;;" + std::string(5000, 'u') + "\x07next", "next"},
        // APC, PM and SOS are dropped whole, however long.
        {"\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\after", "after"},
        {"\x1b^private\x1b\\x\x1bXsos\x1b\\y", "xy"},
        {"\x1b_" + std::string(9000, 'a') + "\x1b\\z", "z"},
    };
    for (const auto& c : cases) EXPECT_EQ(guarded(c.input), c.expected) << ::testing::PrintToString(c.input);
}

TEST(TerminalSequenceGuard, TextWithoutEscapesIsNotCopied) {
    TerminalSequenceGuard g;
    std::string buffer;
    std::string_view text = "no escapes here";
    EXPECT_EQ(g.filter(text, buffer).data(), text.data());
}

// Each of these overflowed the parser's argument array and crashed the window, fed whole or in
// pieces as a pane's output arrives; the screen goes on working after them.
TEST(TerminalSequenceGuard, SequencesPastTheParsersLimitsLeaveTheEmulatorWorking) {
    const std::string hostile[] = {
        "\x1b[" + repeat("1;", 16) + "m",
        "\x1b[" + repeat("1;", 4000) + "H",
        "\x1b[38" + repeat(":1", 40) + "m",
        "\x1b[?" + repeat("1;", 100) + "h",
        "\x1b[" + repeat("9", 100) + "@\x1b[" + repeat("9", 100) + "C",
        "\x1bP$qx\x1b\\\x1bP$q" + repeat("$q", 20) + "m\x1b\\",
    };
    for (size_t piece : {size_t(1), size_t(7), size_t(1) << 20}) {
        TerminalEmulator t(5, 40);
        for (const auto& bytes : hostile)
            for (size_t at = 0; at < bytes.size(); at += piece) t.feed(std::string_view(bytes).substr(at, piece));
        t.feed("\x1b[0m\x1b[H\x1b[2Jstill here");
        EXPECT_EQ(t.lineText(0), "still here") << piece;
    }
    // The first sixteen parameters still apply: bold is on, the red that came seventeenth is not.
    TerminalEmulator t(5, 40);
    t.feed("\x1b[" + repeat("1;", 16) + "31mB");
    EXPECT_TRUE(t.cell(0, 0).bold);
    EXPECT_TRUE(t.cell(0, 0).foreground.isDefault);
}

// libvterm's REP repeats the last glyph by its width and never ends when that is 0: before any
// text, after a lone combining mark, or after only DECALN's fill. Such a REP is dropped; one
// after a glyph still repeats it, and the same bytes byte by byte agree.
TEST(TerminalSequenceGuard, ARepeatWithNothingToRepeatIsDropped) {
    struct Case {
        std::string input, line0, line1 = "";
    };
    const Case cases[] = {
        {"\x1b[b", ""},
        {"\x1b[5bok", "ok"},
        {"\x1b[1:2b", ""},
        {"\x1b[1\nbok", "", "ok"},  // the line feed inside the sequence acts
        {"\xcc\x81\x1b[3bok", "ok"},
        {"x\x1b[H\xcc\x81\x1b[3b", "\xcc\x81"},
        {"\x1b#8\x1b[3b", "EEEEEEEEEE", "EEEEEEEEEE"},
        {"a\x1b[3b", "aaaa"},
        {"\xe4\xb8\x80\x1b[2b", "\xe4\xb8\x80\xe4\xb8\x80"},  // it counts columns
        {"a\x1b#8\x1b[H\x1b[2b", "aaEEEEEEEE", "EEEEEEEEEE"},
        {"ab\x1b[99b", "abbbbbbbbb"},
    };
    for (const auto& c : cases) {
        for (size_t piece : {size_t(1), c.input.size()}) {
            TerminalEmulator t(3, 10);
            for (size_t at = 0; at < c.input.size(); at += piece) t.feed(std::string_view(c.input).substr(at, piece));
            EXPECT_EQ(t.lineText(0), c.line0) << ::testing::PrintToString(c.input) << " in pieces of " << piece;
            EXPECT_EQ(t.lineText(1), c.line1) << ::testing::PrintToString(c.input) << " in pieces of " << piece;
        }
    }
}

// The parser's decoder took a C1 control written in UTF-8, and some ill-formed bytes, for text
// of width -1: in the first column the cursor left the screen. Text reaches it well-formed, C1
// controls dropped and ill-formed bytes as U+FFFD, however the writes split it.
TEST(TerminalSequenceGuard, TextReachesTheParserAsWellFormedUTF8) {
    const std::string R = "\xef\xbf\xbd";
    const std::pair<std::string, std::string> cases[] = {
        {"ab\xc2\x8f" "c", "abc"},
        {"\xc2\x8e\xc2\x9b" "x", "x"},
        {"\xc2\xa0\xc3\xa9\xe2\x82\xac\xf0\x9f\x99\x82", "\xc2\xa0\xc3\xa9\xe2\x82\xac\xf0\x9f\x99\x82"},
        {"\xc2\xc2\x80", R},
        {"\xc2\xff\x88", R + R + R},
        {"\xed\xa0\x80\xc0\xaf", R + R + R + R + R},  // a surrogate, an overlong "/"
        {std::string("\xc2\x00\x0a\x88x", 5), R + std::string("\x00\x0a", 2) + R + "x"},
        {"a\xe2\x82\x1b[mb", "a" + R + "\x1b[mb"},
        {"\xc2\x1b]0;t\x07\x88x", R + "\x1b]0;t\x1b\\" + R + "x"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(guarded(input), expected) << ::testing::PrintToString(input);
    for (size_t piece : {size_t(1), size_t(2), size_t(64)}) {
        TerminalEmulator t(3, 10);
        const std::string c1 = "\xc2\x8f\xc2\x8e", illFormed = "\xc2\xff\x88";
        for (size_t at = 0; at < c1.size(); at += piece) t.feed(std::string_view(c1).substr(at, piece));
        EXPECT_EQ(t.cursorCol(), 0) << piece;
        for (size_t at = 0; at < illFormed.size(); at += piece) t.feed(std::string_view(illFormed).substr(at, piece));
        t.feed("ok");
        EXPECT_EQ(t.lineText(0), R + R + R + "ok") << piece;
    }
}

// A double-width line left no column on a screen one column wide: the cursor stood at -1.
TEST(TerminalSequenceGuard, ADoubleWidthLineOnTheNarrowestScreenKeepsTheCursorOnIt) {
    for (const char* line : {"\x1b#6", "\x1b#3", "\x1b#4"}) {
        TerminalEmulator t(2, 40);
        t.feed(std::string("xyz") + line);
        t.resize(2, 1);
        EXPECT_EQ(t.cols(), TerminalEmulator::kMinCols);
        for (const char* move : {"\x1b[1;1H", "\x1b[5D", "\x1b[r", "\x1bH\x1b[9C"}) {
            t.feed(move);
            EXPECT_GE(t.cursorCol(), 0) << line << " then " << ::testing::PrintToString(std::string(move));
            EXPECT_LT(t.cursorCol(), t.cols()) << line;
        }
    }
}

// A cursor saved before the screen shrank came back off the screen at DECRC and on leaving the
// alternate screen.
TEST(TerminalSequenceGuard, ACursorSavedBeforeTheScreenShrankComesBackOnIt) {
    struct Case {
        const char* save;
        const char* restore;
    };
    for (auto [save, restore] : {Case{"\x1b" "7", "\x1b" "8"}, Case{"\x1b[?1049h", "\x1b[?1049l"},
                                 Case{"\x1b[?1048h", "\x1b[?1048l"}, Case{"\x1b[?1049h", "\x1b[?1;1049l"}}) {
        const std::string name = ::testing::PrintToString(std::string(restore));
        TerminalEmulator t(10, 80);
        t.feed(std::string("\x1b[8;70H") + save);
        t.resize(5, 20);
        t.feed(restore);
        EXPECT_EQ(t.cursorRow(), 4) << name;
        EXPECT_EQ(t.cursorCol(), 19) << name;
        t.feed("x");
        EXPECT_EQ(t.lineText(4), std::string(19, ' ') + "x") << name;
        // Saved on a row that is still there, past the last column.
        TerminalEmulator u(10, 80);
        u.feed(std::string("\x1b[3;70H") + save);
        u.resize(5, 20);
        u.feed(restore);
        EXPECT_EQ(u.cursorRow(), 2) << name;
        EXPECT_EQ(u.cursorCol(), 19) << name;
    }
}

// The parser keeps only 64 bytes of a string split between writes, and a split "ESC \" made it
// read past its input; a clipboard write arriving in pieces now lands whole.
TEST(TerminalSequenceGuard, AStringSplitAcrossFeedsArrivesWhole) {
    std::string copied(3000, 'x');
    for (size_t i = 0; i < copied.size(); ++i) copied[i] = static_cast<char>('a' + i % 26);
    std::string bytes = "\x1b]52;c;" + base64::encode(copied) + "\x1b\\done";
    for (size_t piece : {size_t(1), size_t(100)}) {
        TerminalEmulator t(5, 40);
        std::string clipboard;
        t.callbacks().clipboardWrite = [&](const std::string& b) { clipboard = b; };
        for (size_t at = 0; at < bytes.size(); at += piece) t.feed(std::string_view(bytes).substr(at, piece));
        EXPECT_EQ(clipboard, copied) << piece;
        EXPECT_EQ(t.lineText(0), "done");
    }
}

}  // namespace
}  // namespace kestrune
