#include <gtest/gtest.h>

#include "Panes/TypedInputLine.h"

namespace kestrune {
namespace {

// What a Return submits: a line of text is a turn; a line that begins with "/" is a command to
// the program (/clear, /new) and no turn, however it was typed or pasted.
TEST(TypedInputLine, ASubmittedLineIsATurnUnlessItIsACommand) {
    struct Case {
        const char* name;
        std::vector<std::string> bytes;  // fed one after another; the last ends with the Return
        bool turn;
    };
    const std::vector<Case> cases{
        {"typed text", {"f", "i", "x", "\r"}, true},
        {"a command", {"/", "c", "l", "e", "a", "r", "\r"}, false},
        {"a command at once", {"/new\r"}, false},
        {"a pasted command", {"\x1b[200~/clear\x1b[201~", "\r"}, false},
        {"a slash inside text", {"fix a/b\r"}, true},
        {"a command erased and text typed", {"/", "\x7f", "go\r"}, true},
        {"a command cleared with Ctrl-U", {"/new", "\x15", "go\r"}, true},
        {"an empty line", {"\r"}, false},
    };
    for (const auto& c : cases) {
        TypedInputLine line;
        bool turn = false;
        for (const auto& b : c.bytes) turn = line.feed(b);
        EXPECT_EQ(turn, c.turn) << c.name;
        EXPECT_TRUE(line.empty()) << c.name;
    }
    // A command does not linger into the next line, nor does it make a lone submit a turn.
    TypedInputLine line;
    EXPECT_FALSE(line.feed("/clear\r"));
    EXPECT_TRUE(line.feed("next\r"));
    line.feed("/new");
    EXPECT_FALSE(line.submit());
    line.feed("text");
    EXPECT_TRUE(line.submit());
}

}  // namespace
}  // namespace kestrune
