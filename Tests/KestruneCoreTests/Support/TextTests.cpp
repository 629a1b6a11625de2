/*
 * Checks the text helpers on exact bytes: counting and cutting by visible character, trimming,
 * case folding, decoding UTF-8 that arrives in pieces, regular expressions and SHA-256 digests.
 * Non-ASCII input is written as hex escapes, so composed and decomposed forms of the same letter
 * can be told apart in the source. Each test builds its own inputs. The time-limit test also reads
 * Regex::lastCallTimedOut, which describes the latest call and so has to be asked before another
 * pattern runs.
 */
#include <chrono>

#include <gtest/gtest.h>

#include "Support/Regex.h"
#include "Support/SHA256.h"
#include "Support/Unicode.h"

namespace kestrune {
namespace {

TEST(Unicode, CountsWhatPeopleSee) {
    struct Case {
        std::string text;
        size_t count;
    };
    const Case cases[] = {
        {"", 0},
        {"abc", 3},
        {"e\xCC\x81", 1},                                    // e + combining acute
        {"\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB", 1},  // woman technologist (ZWJ sequence)
        {"\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", 1},              // flag
        {"\r\n", 1},
        {"h\xC3\xA9llo", 5},
    };
    for (const auto& c : cases) EXPECT_EQ(unicode::graphemeCount(c.text), c.count) << c.text;
    // The literal is split because a hex escape swallows all hex digits after it: "\x81abc" would
    // be read as one escape. The accent takes no place of its own, so two characters are four
    // bytes here.
    EXPECT_EQ(unicode::graphemePrefix("e\xCC\x81" "abc", 2), "e\xCC\x81" "a");
    EXPECT_EQ(unicode::graphemePrefix("ab", 5), "ab");
    // Short texts are counted by scalars and long ones walked only up to the cut: the same cuts.
    EXPECT_EQ(unicode::graphemePrefix("h\xC3\xA9llo", 5), "h\xC3\xA9llo");
    EXPECT_EQ(unicode::graphemePrefix("h\xC3\xA9llo", 2), "h\xC3\xA9");
    EXPECT_EQ(unicode::graphemePrefix("e\xCC\x81" "abc", 4), "e\xCC\x81" "abc");  // five scalars, four characters
    EXPECT_EQ(unicode::graphemePrefix("\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA" "x", 1), "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA");
    EXPECT_EQ(unicode::graphemePrefix("a\r\nb", 2), "a\r\n");
    // The accent belongs to the last of the 1001 letters, so a cut at 1000 drops that letter and
    // its accent together.
    EXPECT_EQ(unicode::graphemePrefix(std::string(1001, 'a') + "\xCC\x81", 1000), std::string(1000, 'a'));
    // A byte that is not UTF-8 counts as one character and comes back as U+FFFD, so a prefix can
    // differ in bytes from its source.
    EXPECT_EQ(unicode::graphemePrefix("a\xFF" "b", 2), "a\xEF\xBF\xBD");
    EXPECT_EQ(unicode::graphemeSuffix("abc\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", 2), "c\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA");
}

TEST(Unicode, TrimsFoldsAndCompares) {
    // The em space and the no-break space go like ASCII whitespace; the space between the words
    // stays.
    EXPECT_EQ(unicode::trimmed(" \t\n\xE2\x80\x83 hi there\xC2\xA0\r\n"), "hi there");
    EXPECT_EQ(unicode::trimmed("\xE2\x80\x83"), "");
    // Stepping back over multi-byte scalars: a space of three bytes goes, a letter of two stays,
    // and bytes that are not UTF-8 stop the trimming.
    EXPECT_EQ(unicode::trimmedWhere("\xE3\x80\x80 \xC3\xB1" "and\xC3\xBA\xE3\x80\x80\xC2\x85", unicode::isWhitespace),
              "\xC3\xB1" "and\xC3\xBA");
    // The last space goes, then the stray byte stops the walk, so the space before it is kept.
    EXPECT_EQ(unicode::trimmedWhere("x \x80 ", unicode::isWhitespace), "x \x80");
    EXPECT_EQ(unicode::trimmedWhere("\xF0\x9F\x98\x80", unicode::isWhitespace), "\xF0\x9F\x98\x80");
    EXPECT_TRUE(unicode::isBlank(" \n"));
    // Full folding, not lower-casing: the sharp s becomes two letters.
    EXPECT_EQ(unicode::caseFolded("Stra\xC3\x9F" "E"), "strasse");
    // The first letter is composed on one side and decomposed on the other, so the comparison has
    // to even out normal forms as well as case.
    EXPECT_TRUE(unicode::equalsIgnoringCase("\xC3\x89T\xC3\x89", "e\xCC\x81t\xC3\xA9"));
    EXPECT_TRUE(unicode::containsIgnoringCase("Claude Code", "CODE"));
    EXPECT_TRUE(unicode::equalNFC("\xC3\xA9", "e\xCC\x81"));
    EXPECT_FALSE(unicode::equalNFC("e", "\xC3\xA9"));
}

TEST(Unicode, StreamDecoderCarriesSplitCharacters) {
    const std::string text = "a\xE2\x82\xAC" "b\xF0\x9F\x98\x80" "c";  // a € b 😀 c
    // The text is 1+3+1+4+1 = 10 bytes, so the eleven splits include an empty first piece, an
    // empty second piece and each cut inside a character.
    for (size_t split = 0; split <= text.size(); ++split) {
        unicode::UTF8StreamDecoder d;
        std::string out = d.feed(text.substr(0, split));
        out += d.feed(text.substr(split));
        out += d.finish();
        EXPECT_EQ(out, text) << split;
    }
    unicode::UTF8StreamDecoder d;
    EXPECT_EQ(d.feed("x\xFFy"), "x\xEF\xBF\xBDy");
    // These two bytes begin a three-byte character, so they are held back and nothing comes out.
    // Only finish() knows that no third byte will follow, and it turns the pair into one
    // replacement character.
    EXPECT_EQ(d.feed("\xE2\x82"), "");
    EXPECT_EQ(d.finish(), "\xEF\xBF\xBD");
}

TEST(Regex, MatchesWithByteOffsetsAndFlags) {
    auto re = Regex::compile(R"((?<=\$ )(\w+)\s+(\d+))");
    ASSERT_TRUE(re);
    std::string text = "\xC3\xA9 $ run 42";
    auto m = re->firstMatch(text);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->text(), "run 42");
    EXPECT_EQ(m->groups[1].text, "run");
    // Offsets count bytes: the accented letter takes two, then come space, dollar and space, so
    // the match begins at 5. The lookbehind is required but is not part of the match.
    EXPECT_EQ(m->begin(), 5u);
    EXPECT_EQ(text.substr(m->groups[2].begin, 2), "42");

    auto ci = Regex::compile("^allow", {.caseInsensitive = true, .multiline = true});
    ASSERT_TRUE(ci);
    // With multiline, ^ also matches after a line feed, so lines two and three match and "x" does
    // not.
    EXPECT_EQ(ci->allMatches("x\nALLOW once\nAllow always").size(), 2u);
    EXPECT_TRUE(Regex::compile("(?i)esc to interrupt")->matches("Esc to interrupt"));
    EXPECT_TRUE(Regex::compile("\\p{L}+")->matchesEntirely("\xC3\xA9t\xC3\xA9"));
    EXPECT_EQ(Regex::compile("(\\d+)")->replaceAll("a1b22", "<$1>"), "a<1>b<22>");
    auto bad = Regex::compile("(unclosed");
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().message.find("invalid regular expression"), std::string::npos);
}

TEST(Regex, RunawayPatternStopsAtTheTimeLimit) {
    // The nested repeats can divide forty letters in about 2^39 ways, and the final b makes each
    // fail at $. Plain backtracking would not finish in reasonable time.
    auto re = Regex::compile("(a+)+$", {.timeLimitMilliseconds = 50});
    ASSERT_TRUE(re);
    std::string text(40, 'a');
    text += "b";
    auto start = std::chrono::steady_clock::now();
    // A timeout looks like "no match" to the caller; only the flag read next tells the two apart.
    EXPECT_FALSE(re->firstMatch(text));
    EXPECT_TRUE(Regex::lastCallTimedOut());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(SHA256, KnownDigestsAcrossBlockEdges) {
    EXPECT_EQ(sha256::hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256::hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // 56 bytes: the length no longer fits the last block.
    EXPECT_EQ(sha256::hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // A million bytes are exactly 15625 blocks of 64, so the padding needs a block of its own.
    EXPECT_EQ(sha256::hex(std::string(1000000, 'a')), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

}  // namespace
}  // namespace kestrune
