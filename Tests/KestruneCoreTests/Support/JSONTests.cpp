/*
 * Pins down how JSON text is parsed, mapped to structs and written back. Pane and Wrapper stand in
 * for wire types: their fromJSON and toJSON overloads are what decodeJSON and encodeJSON are
 * tested with. Other tests go below that layer, to parseJSON's limits on depth and members, to the
 * functions that work on raw text, and to the mapper's lenient forms. Bad input has to come back
 * as an error with a path or a message, not as an exception.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Support/JSON.h"

namespace kestrune {
namespace {

// One member for each rule under test: a required string, boolean and 32-bit integer, an optional
// and a list. The defaulted comparison serves the round trip.
struct Pane {
    std::string paneID;
    bool running = false;
    int32_t pid = 0;
    std::optional<int32_t> exitCode;
    std::vector<std::string> args;
    bool operator==(const Pane&) const = default;
};

// The chain stops at the first member that fails, so the error names the first bad one in this
// order. The mapper itself is false when the value is no object, which gives "expected object"
// without a member name.
bool fromJSON(const Json& j, Pane& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("paneID", r.paneID) && o.map("running", r.running) && o.map("pid", r.pid) &&
           o.mapOptional("exitCode", r.exitCode) && o.map("args", r.args);
}

Json toJSON(const Pane& r) {
    Json j = {{"paneID", r.paneID}, {"running", r.running}, {"pid", r.pid}};
    putOptional(j, "exitCode", r.exitCode);
    // The qualified name is needed: inside this namespace the toJSON for Pane hides the overloads
    // of the enclosing one, and a vector of strings brings in no lookup there by its arguments.
    j["args"] = ::kestrune::toJSON(r.args);
    return j;
}

struct Wrapper {
    std::vector<Pane> panes;
};
bool fromJSON(const Json& j, Wrapper& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("panes", r.panes);
}

TEST(JSONRules, DecodesAndRejectsByTheRules) {
    struct Case {
        const char* text;
        const char* error;  // nullptr: decodes
    };
    // A null counts as missing for a required member and as absent for an optional one. 5.0 passes
    // as an integer and 5.5 does not; 2147483648 is one past the largest 32-bit value. Unknown
    // members are ignored.
    const Case cases[] = {
        {R"({"paneID":"p","running":true,"pid":5,"args":[]})", nullptr},
        {R"({"paneID":"p","running":true,"pid":5,"args":[],"exitCode":null})", nullptr},
        {R"({"paneID":"p","running":true,"pid":5.0,"args":[],"extra":{"x":1}})", nullptr},
        {R"({"running":true,"pid":5,"args":[]})", "paneID: missing"},
        {R"({"paneID":null,"running":true,"pid":5,"args":[]})", "paneID: missing"},
        {R"({"paneID":3,"running":true,"pid":5,"args":[]})", "paneID: expected string"},
        {R"({"paneID":"p","running":1,"pid":5,"args":[]})", "running: expected boolean"},
        {R"({"paneID":"p","running":true,"pid":5.5,"args":[]})", "pid: expected integer"},
        {R"({"paneID":"p","running":true,"pid":"5","args":[]})", "pid: expected integer"},
        {R"({"paneID":"p","running":true,"pid":2147483648,"args":[]})", "pid: integer out of range"},
        {R"({"paneID":"p","running":true,"pid":-2147483649,"args":[]})", "pid: integer out of range"},
        {R"({"paneID":"p","running":true,"pid":1,"args":["a",2]})", "args[1]: expected string"},
        {R"({"paneID":"p","running":true,"pid":1,"args":[],"exitCode":"0"})", "exitCode: expected integer"},
        {R"([1,2])", "expected object"},
        {R"({"paneID":"p",)", nullptr},  // parse error, checked below
    };
    for (const auto& c : cases) {
        auto r = decodeJSON<Pane>(std::string_view(c.text));
        // Only the cut-off text ends in a comma. Its nullptr would otherwise be taken to mean that
        // it decodes.
        if (std::string(c.text).back() == ',') continue;
        if (c.error) {
            ASSERT_FALSE(r) << c.text;
            EXPECT_EQ(r.error().describe(), c.error) << c.text;
        } else {
            EXPECT_TRUE(r) << c.text << ": " << r.error().describe();
        }
    }
    auto bad = decodeJSON<Pane>(std::string_view(R"({"paneID":"p",)"));
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().message.find("not valid JSON"), std::string::npos);
}

TEST(JSONRules, NestedErrorNamesThePath) {
    // The first pane is valid, so the path has to carry index 1 as well as the member's name.
    auto r = decodeJSON<Wrapper>(std::string_view(R"({"panes":[{"paneID":"a","running":true,"pid":1,"args":[]},{"paneID":"b","running":"no","pid":1,"args":[]}]})"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().describe(), "panes[1].running: expected boolean");
}

TEST(JSONRules, WritesCompactInOrderOmittingAbsentOptionals) {
    // An absent exit code leaves no key behind, while 0 is a value and is written. The slash in
    // "a/b" is not escaped.
    Pane p{"a/b", true, 7, std::nullopt, {"x"}};
    EXPECT_EQ(encodeJSON(toJSON(p)), R"({"paneID":"a/b","running":true,"pid":7,"args":["x"]})");
    p.exitCode = 0;
    std::string text = encodeJSON(toJSON(p));
    EXPECT_EQ(text, R"({"paneID":"a/b","running":true,"pid":7,"exitCode":0,"args":["x"]})");
    EXPECT_EQ(*decodeJSON<Pane>(std::string_view(text)), p);
}

TEST(JSONRules, InvalidUTF8IsReplacedNotThrown) {
    // The literal is split because "\xffb" would be read as one longer hex escape. The three
    // expected bytes are U+FFFD in UTF-8.
    Json j = std::string("a\xff" "b");
    EXPECT_EQ(encodeJSON(j), "\"a\xEF\xBF\xBD" "b\"");
}

TEST(JSONRules, EveryParserFailureIsBadInputNeverAnException) {
    // 1e400 is out of a double's range: the parser throws out_of_range, not parse_error.
    for (std::string text : {"1e400", R"({"jsonrpc":"2.0","id":1e400,"method":"ping"})", "[-1e400]", "{\"a\":1,}",
                             "\"\xff\"", "", "{", "[1] x"}) {
        auto parsed = parseJSON(text);
        ASSERT_FALSE(parsed) << text;
        EXPECT_EQ(parsed.error().message.rfind("not valid JSON: ", 0), 0u) << parsed.error().message;
        EXPECT_FALSE(decodeJSON<Pane>(std::string_view(text))) << text;
    }
    // Large but still within a double's range, so the refusal of 1e400 is not a refusal of big
    // exponents.
    EXPECT_EQ(parseJSON("1.5e308")->get<double>(), 1.5e308);
}

// nested(2) gives "[[1]]": depth counts the arrays, not the value inside.
std::string nested(size_t depth, std::string_view inner = "1") {
    return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

TEST(JSONLimits, DeepNestingIsBadInputNotACrash) {
    // A deep first member followed by one more key: the copy that crashed once the members grew.
    struct Case {
        // An enclosing object counts as a level too: maxJSONDepth - 1 arrays inside one object
        // reach the limit exactly and still parse.
        std::string text;
        bool parses;
    } cases[] = {
        {nested(maxJSONDepth), true},
        {"{\"a\":" + nested(maxJSONDepth - 1) + ",\"b\":1}", true},
        {nested(maxJSONDepth + 1), false},
        {"{\"a\":" + nested(60'000) + ",\"b\":1}", false},
        {R"({"jsonrpc":"2.0","id":1,"method":"hello","params":)" + std::string(60'000, '{') , false},
    };
    for (const auto& c : cases) {
        auto parsed = parseJSON(c.text);
        // The texts run to many thousands of characters, so a failure prints only the start.
        EXPECT_EQ(bool(parsed), c.parses) << c.text.substr(0, 40);
        if (!parsed) {
            EXPECT_EQ(parsed.error().message.rfind("not valid JSON: ", 0), 0u) << parsed.error().message;
        }
    }
    EXPECT_EQ(parseJSON(nested(60'000)).error().message, "not valid JSON: nested deeper than 512 levels");
}

TEST(JSONLimits, ManyKeysKeepTheirOrderAndRepeatsTheFirstPlace) {
    // Keys count down while values count up: objectOf(3) is {"k3":0,"k2":1,"k1":2}. Written order
    // thus differs from sorted order, and a parser that sorted the keys would be noticed.
    auto objectOf = [](size_t n, std::string_view extra = "") {
        std::string text = "{";
        for (size_t i = 0; i < n; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(n - i) + "\":" + std::to_string(i);
        return text + std::string(extra) + "}";
    };
    auto full = parseJSON(objectOf(maxJSONObjectMembers));
    ASSERT_TRUE(full);
    ASSERT_EQ(full->size(), maxJSONObjectMembers);
    EXPECT_EQ(full->begin().key(), "k65536");
    EXPECT_EQ(full->back(), 65'535);
    auto over = parseJSON(objectOf(maxJSONObjectMembers + 1));
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message, "not valid JSON: more than 65536 members in one object");
    // A repeated key keeps its first place and takes its last value, in small and in large objects.
    for (size_t n : {3u, 40u}) {
        // For n = 3 the text ends in "k2":"late","k3":null after the three keys, and the result is
        // {"k3":null,"k2":"late","k1":2}: still three members, with k3 first and k1 last.
        auto repeated = parseJSON(objectOf(n, ",\"k2\":\"late\",\"k" + std::to_string(n) + "\":null"));
        ASSERT_TRUE(repeated);
        EXPECT_EQ(repeated->size(), n);
        EXPECT_EQ(encodeJSON(*repeated).rfind("{\"k" + std::to_string(n) + "\":null,", 0), 0u) << encodeJSON(*repeated);
        EXPECT_EQ((*repeated)["k2"], "late");
        EXPECT_EQ(std::prev(repeated->end()).key(), "k1");
    }
    // What the parser builds is what the library's own parser builds.
    std::string mixed = R"({"b":[1,2.5,-3,{"x":null,"y":true}],"a":{"z":"\u00e9","w":[]},"c":18446744073709551615})";
    // The last number is the largest unsigned 64-bit value, which has to stay an integer on both
    // sides.
    EXPECT_EQ(encodeJSON(*parseJSON(mixed)), encodeJSON(Json::parse(mixed)));
}

// A number past 64 bits reads as a double; rounded, it would become another integer.
TEST(JSONRules, IntegersPastWhatADoubleHoldsExactlyAreOutOfRange) {
    struct Case {
        const char* text;
        std::optional<int64_t> value;
    } cases[] = {
        {"-9223372036854775808", INT64_MIN},
        {"-9223372036854775809", std::nullopt},
        {"9223372036854775808", std::nullopt},
        {"123456789012345678901234567890", std::nullopt},
        {"9007199254740992.0", 9007199254740992},
        {"9007199254740994.0", std::nullopt},
        {"-4.0", -4},
    };
    // 9007199254740992 is 2^53, the last point up to which a double holds each integer. 2^53 + 2
    // has an exact double as well but is refused, since a neighbour could have been rounded to it.
    // The whole number 9223372036854775808 is one past INT64_MAX.
    for (const auto& c : cases) {
        JsonPath path;
        int64_t v = 0;
        bool read = fromJSON(*parseJSON(c.text), v, path);
        EXPECT_EQ(read ? std::optional<int64_t>(v) : std::nullopt, c.value) << c.text;
    }
}

TEST(JSONRawMembers, IDsAreTakenAsTheyStand) {
    struct Case {
        std::string text;
        std::optional<std::string> id;
    } cases[] = {
        {R"({"jsonrpc":"2.0","id":123456789012345678901234567890,"method":"ping"})", "123456789012345678901234567890"},
        {R"( { "id" : -9223372036854775809 , "method":"x"})", "-9223372036854775809"},
        {"{\"method\":\"x\",\"id\":\"a\xff\\\"b\"}", "\"a\xff\\\"b\""},
        {R"({"id":"\ud800","params":{"id":2}})", R"("\ud800")"},
        {R"({"params":{"id":2},"id":{"a":[1,"]"]}})", R"({"a":[1,"]"]})"},
        {R"({"\u0069d":7})", "7"},
        {R"({"id":1,"id":2})", "2"},
        {R"({"params":{"id":2}})", std::nullopt},
        {R"([{"id":1}])", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto raw = rawTopLevelMember(c.text, "id");
        EXPECT_EQ(raw ? std::optional<std::string>(std::string(*raw)) : std::nullopt, c.id) << c.text;
    }
}

TEST(JSONRawMembers, InvalidUnicodeInStringsBecomesReplacement) {
    struct Case {
        std::string text, expected;
    } cases[] = {
        {"{\"id\":\"a\xff\"}", "{\"id\":\"a\xEF\xBF\xBD\"}"},
        {R"({"id":"\ud800x"})", R"({"id":"\ufffdx"})"},
        {R"({"id":"\udc00"})", R"({"id":"\ufffd"})"},
        {R"({"id":"\ud83d\ude00 \\ud800"})", R"({"id":"\ud83d\ude00 \\ud800"})"},
        {"{\"id\":\"\xc3\xa9\xed\xa0\x80\"}", "{\"id\":\"\xc3\xa9\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(replacingInvalidUnicode(c.text), c.expected) << c.text;
        EXPECT_TRUE(parseJSON(replacingInvalidUnicode(c.text))) << c.text;
    }
}

TEST(JSONRules, SortedKeysReplaceInvalidUTF8LikeTheCompactWriter) {
    Json j = {{"b", std::string("x\xff" "y")}, {"a", Json{{"d", 1}, {"c", std::string("\xc3")}}}};
    nlohmann::json sorted = withSortedKeys(j);
    // dump() with its default settings throws on invalid UTF-8, so the replacement must already be
    // done in the value that withSortedKeys returns.
    EXPECT_EQ(sorted.dump(), "{\"a\":{\"c\":\"\xEF\xBF\xBD\",\"d\":1},\"b\":\"x\xEF\xBF\xBDy\"}");
}

TEST(JSONRules, LenientAndDefaultedMembers) {
    Json j = {{"n", "text"}, {"m", nullptr}};
    ObjectMapper o(j, JsonPath());
    // The starting values act as defaults. mapLenient keeps 4 although the member is a string;
    // mapOr keeps its default for null or an absent member but fails on a wrong type.
    int64_t n = 4, m = 5, absent = 6;
    o.mapLenient("n", n);
    EXPECT_EQ(n, 4);
    EXPECT_TRUE(o.mapOr("m", m));
    EXPECT_EQ(m, 5);
    EXPECT_TRUE(o.mapOr("absent", absent));
    EXPECT_FALSE(o.mapOr("n", n));
}

enum class Color { red, green };
const WireNames<Color> kColors{{{Color::red, "red"}, {Color::green, "green"}}};

TEST(JSONRules, WireNamesBothWays) {
    Color c{};
    JsonPath p;
    EXPECT_TRUE(kColors.read(Json("green"), c, p));
    EXPECT_EQ(c, Color::green);
    EXPECT_EQ(kColors.name(Color::red), "red");
    // An unknown name fails the read, and the reason is recorded in the path object, where it is
    // looked up next.
    EXPECT_FALSE(kColors.read(Json("blue"), c, p));
    EXPECT_EQ(p.error()->message, "unknown value \"blue\"");
}

}  // namespace
}  // namespace kestrune
