/*
 * Puts typed texts and lists of candidate names through paletteMatch and compares how strongly
 * they match: exact, prefix, word or none. Case, outer blanks and the length of a blank run make
 * no difference to the outcome. With several names the strongest match counts, so hermes is exact
 * although the first name holds it only as a later word.
 */
#include <gtest/gtest.h>

#include "Agents/PaletteSearch.h"

namespace kestrune {
namespace {

TEST(PaletteSearch, TypedTextNamesARowByItsNameOrTheStartOfAWord) {
    using M = PaletteMatch;
    struct Case {
        const char* typed;
        std::vector<std::string> names;
        M expected;
    } cases[] = {
        {"codex", {"codex"}, M::exact},
        {"  CODEX \n", {"codex"}, M::exact},
        {"plain  shell", {"plain shell here"}, M::prefix},
        {"shell", {"plain shell here"}, M::word},
        {"orchestrate", {"Orchestrate\u2026"}, M::exact},  // the ellipsis is no part of the name
        {"hermes", {"Add Hermes agent\u2026", "hermes"}, M::exact},
        {"opus", {"Claude Opus"}, M::word},
        {"4o", {"gpt-4o"}, M::word},
        {"laude", {"claude"}, M::none},  // inside a word is no match
        {"claude fix the tests", {"claude"}, M::none},
        {"", {"claude"}, M::none},
        {" \t", {"claude"}, M::none},
        {"claude", {"", "   "}, M::none},
        {"\xff\xfe", {"claude"}, M::none},
        {"ÉCLAIR", {"éclair"}, M::exact},
    };
    // The typed text is printed on failure, as it identifies the row.
    for (const auto& c : cases) EXPECT_EQ(paletteMatch(c.typed, c.names), c.expected) << c.typed;
}

}  // namespace
}  // namespace kestrune
