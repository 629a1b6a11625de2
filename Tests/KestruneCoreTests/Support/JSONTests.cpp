#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Support/JSON.h"

namespace kestrune {
namespace {

struct Pane {
    std::string paneID;
    bool running = false;
    int32_t pid = 0;
    std::optional<int32_t> exitCode;
    std::vector<std::string> args;
    bool operator==(const Pane&) const = default;
};

bool fromJSON(const Json& j, Pane& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("paneID", r.paneID) && o.map("running", r.running) && o.map("pid", r.pid) &&
           o.mapOptional("exitCode", r.exitCode) && o.map("args", r.args);
}

Json toJSON(const Pane& r) {
    Json j = {{"paneID", r.paneID}, {"running", r.running}, {"pid", r.pid}};
    putOptional(j, "exitCode", r.exitCode);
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
    auto r = decodeJSON<Wrapper>(std::string_view(R"({"panes":[{"paneID":"a","running":true,"pid":1,"args":[]},{"paneID":"b","running":"no","pid":1,"args":[]}]})"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().describe(), "panes[1].running: expected boolean");
}

TEST(JSONRules, WritesCompactInOrderOmittingAbsentOptionals) {
    Pane p{"a/b", true, 7, std::nullopt, {"x"}};
    EXPECT_EQ(encodeJSON(toJSON(p)), R"({"paneID":"a/b","running":true,"pid":7,"args":["x"]})");
    p.exitCode = 0;
    std::string text = encodeJSON(toJSON(p));
    EXPECT_EQ(text, R"({"paneID":"a/b","running":true,"pid":7,"exitCode":0,"args":["x"]})");
    EXPECT_EQ(*decodeJSON<Pane>(std::string_view(text)), p);
}

TEST(JSONRules, InvalidUTF8IsReplacedNotThrown) {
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
    EXPECT_EQ(parseJSON("1.5e308")->get<double>(), 1.5e308);
}

TEST(JSONRules, SortedKeysReplaceInvalidUTF8LikeTheCompactWriter) {
    Json j = {{"b", std::string("x\xff" "y")}, {"a", Json{{"d", 1}, {"c", std::string("\xc3")}}}};
    nlohmann::json sorted = withSortedKeys(j);
    EXPECT_EQ(sorted.dump(), "{\"a\":{\"c\":\"\xEF\xBF\xBD\",\"d\":1},\"b\":\"x\xEF\xBF\xBDy\"}");
}

TEST(JSONRules, LenientAndDefaultedMembers) {
    Json j = {{"n", "text"}, {"m", nullptr}};
    ObjectMapper o(j, JsonPath());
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
    EXPECT_FALSE(kColors.read(Json("blue"), c, p));
    EXPECT_EQ(p.error()->message, "unknown value \"blue\"");
}

}  // namespace
}  // namespace kestrune
