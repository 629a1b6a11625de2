/*
 * Tests how agent output becomes chat events and how the chat side answers. The Claude and Kimi
 * adapters are fed recorded lines one at a time, and the events gathered over a turn are compared,
 * in order, with a full expected list. Shorter cases cover tool names and summary lines, single
 * odd inputs, the scripted FakeAgentSession, and the permission mode with its stored default,
 * command arguments and texts.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Chat/AgentSession.h"
#include "Chat/ChatPermissionMode.h"
#include "Chat/ClaudeStreamAdapter.h"
#include "Chat/KimiStreamAdapter.h"
#include "Chat/ToolSummary.h"
#include "Support/UserDefaults.h"
#include "TestSupport.h"

namespace kestrune {
namespace {

using namespace agentevent;
using K = AgentPane::Kind;

// Keeps only text that ends in a newline, so a fixture's last line needs one: "a\nb" gives just
// "a". Blank lines are kept as empty strings.
std::vector<std::string> fixtureLines(const std::string& name) {
    const std::string text = testing::readFile(testing::fixturesDir() / "Chat" / name);
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) lines.push_back(text.substr(start, end - start));
    return lines;
}

TEST(ToolSummary, NamesAndLines) {
    EXPECT_EQ(ToolSummary::strippingMCPServer("mcp__kestrune__kestrune_read_screen"), "kestrune_read_screen");
    // The cut is made at the first separator after the server name, so a later "__" stays in the
    // tool name.
    EXPECT_EQ(ToolSummary::strippingMCPServer("mcp__server__first__second"), "first__second");
    // Names without a server part, or with nothing after it, come back unchanged, so the result is
    // never empty for them.
    for (const char* same : {"mcp__noseparator", "mcp__server__", "Bash"}) EXPECT_EQ(ToolSummary::strippingMCPServer(same), same);

    struct Case {
        const char* input;
        std::string expected;
    };
    // Earlier keys win, and an empty or non-string value is passed over: with "command":"" the
    // file path is used, with "command":5 the pattern is. Paths shrink to their last component,
    // "/a/dir/" to "dir", except that "/" stays. With no known key the line is empty.
    for (const auto& c : std::vector<Case>{{R"({"command":"ls -la","file_path":"/a/b"})", "ls -la"},
                                           {R"({"command":"","file_path":"/a/b/main.c"})", "main.c"},
                                           {R"({"command":5,"pattern":"TODO"})", "TODO"},
                                           {R"({"path":"/a/dir/"})", "dir"},
                                           {R"({"path":"/"})", "/"},
                                           {R"({"path":"plain"})", "plain"},
                                           {R"({"url":"https://x.test/a"})", "https://x.test/a"},
                                           {R"({"other":"x"})", ""},
                                           {"{}", ""}})
        EXPECT_EQ(ToolSummary::line("AnyTool", parseJSON(c.input).value()), c.expected) << c.input;
}

TEST(ClaudeStreamAdapter, RecordedTurnWithPartialMessages) {
    std::vector<AgentEvent> all;
    for (const auto& line : fixtureLines("claude-turn.jsonl"))
        for (auto& e : ClaudeStreamAdapter::events(line, true)) all.push_back(e);
    // Order matters as well as content. Each ToolFinished carries the id of the ToolStarted it
    // belongs to.
    const std::vector<AgentEvent> expected{
        Text{"One done. Two sti"},
        Text{"ll going."},
        Thinking{""},
        ToolStarted{"toolu_1", "Read", "main.c", "{\n  \"file_path\": \"/work/proj/src/main.c\",\n  \"limit\": 20\n}"},
        ToolFinished{"toolu_1", true, "int main() {\n}"},
        ToolStarted{"toolu_2", "kestrune_read_screen", "", "{\n  \"paneID\": \"p1\"\n}"},
        ToolFinished{"toolu_2", false, "no such pane"},
        TurnEnded{Cost{0.0123, 0, 0}, std::string("s2")},
    };
    EXPECT_EQ(all, expected);
}

TEST(ClaudeStreamAdapter, LinesOneByOne) {
    using A = std::vector<AgentEvent>;
    const auto ev = [](const char* line, bool partial = false) { return ClaudeStreamAdapter::events(line, partial); };
    // The partial flag picks the source of text. Without it the complete assistant message is used
    // and deltas are ignored; with it the complete text is dropped, so the same words aren't
    // reported twice.
    EXPECT_EQ(ev(R"({"type":"assistant","message":{"content":[{"type":"text","text":"hi"}]}})"), (A{Text{"hi"}}));
    EXPECT_EQ(ev(R"({"type":"assistant","message":{"content":[{"type":"text","text":"hi"}]}})", true), A{});
    EXPECT_EQ(ev(R"({"type":"result","subtype":"success","result":"","is_error":false,"session_id":"s2"})"),
              (A{TurnEnded{std::nullopt, std::string("s2")}}));
    // A missing cost must stay distinct from a cost of 0.0.
    EXPECT_NE(ev(R"({"type":"result","session_id":"s2"})"), (A{TurnEnded{Cost{0.0, 0, 0}, std::string("s2")}}));
    EXPECT_EQ(ev(R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"x"}}})"), A{});
    EXPECT_EQ(ev(R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":""}}})", true), A{});
    // A tool call without an id yields nothing, since no later result could be matched to it.
    EXPECT_EQ(ev(R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"Bash","input":{}}]}})"), A{});
    // A line with a parent tool id is skipped, even a result line, so it can't end the turn. A
    // null parent counts as none.
    EXPECT_EQ(ev(R"({"type":"result","parent_tool_use_id":"t","session_id":"s"})"), A{});
    EXPECT_EQ(ev(R"({"type":"result","parent_tool_use_id":null})").size(), 1u);
    for (const char* nothing : {"", "not json", "[1,2]", R"({"type":"assistant","message":{"content":[1]}})"})
        EXPECT_EQ(ev(nothing), A{}) << nothing;

    // Splices isError into the line as raw JSON, or leaves the member out for nullptr. Both at and
    // std::get throw on an absent or different event, which fails the test.
    const auto okOf = [&](const char* isError) {
        std::string line = std::string(R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"t")") +
                           (isError ? std::string(",\"is_error\":") + isError : "") + "}]}}";
        auto events = ClaudeStreamAdapter::events(line, false);
        return std::get<ToolFinished>(events.at(0)).ok;
    };
    // Absent, null and 0 mean success; true and a non-empty string mean failure.
    EXPECT_EQ(okOf(nullptr), true);
    EXPECT_EQ(okOf("null"), true);
    EXPECT_EQ(okOf("true"), false);
    EXPECT_EQ(okOf("\"yes\""), false);
    EXPECT_EQ(okOf("0"), true);
}

TEST(KimiStreamAdapter, RecordedTurn) {
    std::vector<AgentEvent> all;
    for (const auto& line : fixtureLines("kimi-turn.jsonl"))
        for (auto& e : KimiStreamAdapter::events(line)) all.push_back(e);
    // Here ok is nullopt, meaning unknown, and not true. Tool arguments are kept as they came, so
    // "not json" passes through with an empty summary line.
    const std::vector<AgentEvent> expected{
        Text{"Looking at the tests."},
        ToolStarted{"c1", "Shell", "make test", "{\"command\":\"make test\"}"},
        ToolStarted{"c2", "kestrune_read_screen", "", "not json"},
        ToolFinished{"c1", std::nullopt, "ok 12 tests"},
        ToolFinished{"c2", std::nullopt, ""},
        TurnEnded{std::nullopt, std::string("k-42")},
    };
    EXPECT_EQ(all, expected);
    EXPECT_TRUE(KimiStreamAdapter::events("[]").empty());
    EXPECT_TRUE(KimiStreamAdapter::events(R"({"content":"x"})").empty());
}

TEST(FakeAgentSession, PlaysScriptAndRecords) {
    FakeAgentSession empty({}, false);
    // A finished script makes next() return empty, which is also what ends the reading loop below.
    EXPECT_FALSE(empty.events().next());

    FakeAgentSession fake({Text{"a"}, Thinking{"b"}, TurnEnded{}}, false);
    fake.send("one", ChatPermissionMode::ask);
    bool done = false;
    fake.send("two", ChatPermissionMode::autoRun, [&] { done = true; });
    // Read straight after send returns, so the callback has to run before that.
    EXPECT_TRUE(done);
    EXPECT_EQ(fake.sent(), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(fake.sentPermissions(), (std::vector<ChatPermissionMode>{ChatPermissionMode::ask, ChatPermissionMode::autoRun}));
    // Both sends come first and must not use up the script. Repeated events() calls have to
    // continue one stream, or this loop would not end.
    std::vector<AgentEvent> read;
    while (auto e = fake.events().next()) read.push_back(*e);
    EXPECT_EQ(read, (std::vector<AgentEvent>{Text{"a"}, Thinking{"b"}, TurnEnded{}}));

    EXPECT_TRUE(fake.respond("never-announced", AgentApprovalDecision::deny));
    EXPECT_TRUE(fake.respond("never-announced", AgentApprovalDecision::allowOnce));
    // An id that no event announced is still accepted, and the later answer replaces the earlier
    // one.
    EXPECT_EQ(fake.decisions().at("never-announced"), AgentApprovalDecision::allowOnce);
    fake.setModel("opus");
    fake.setModel("haiku");
    EXPECT_EQ(fake.models(), (std::vector<std::string>{"opus", "haiku"}));

    EXPECT_EQ(decodeJSON<AgentApprovalDecision>(Json("allowForSession")).value(), AgentApprovalDecision::allowForSession);
    EXPECT_FALSE(decodeJSON<AgentApprovalDecision>(Json("AllowOnce")));
}

TEST(ChatPermissionMode, StoredDefaultFlagsAndTexts) {
    using namespace chatpermission;
    auto defaults = UserDefaults::throwaway();
    // Nothing is stored yet, so the mode falls back to ask.
    EXPECT_EQ(stored(*defaults), ChatPermissionMode::ask);
    // Only the exact text "auto" selects autoRun. Other spellings fall back to ask, even though
    // the same store held "auto" a step earlier.
    for (const auto& [value, mode] : std::vector<std::pair<std::string, ChatPermissionMode>>{
             {"auto", ChatPermissionMode::autoRun}, {"Auto", ChatPermissionMode::ask}, {"yes", ChatPermissionMode::ask}}) {
        defaults->setString(defaultsKey, value);
        EXPECT_EQ(stored(*defaults), mode) << value;
    }
    EXPECT_EQ(fromRawValue("auto"), ChatPermissionMode::autoRun);
    // Unlike stored, fromRawValue reports an unknown text as empty and doesn't fall back to ask.
    EXPECT_FALSE(fromRawValue("AUTO"));
    for (K k : allAgentPaneKinds()) EXPECT_EQ(arguments(ChatPermissionMode::ask, k), "");
    // The leading space is part of the value, and kinds without such an option give an empty
    // string.
    EXPECT_EQ(arguments(ChatPermissionMode::autoRun, K::kimi), " --yolo");
    EXPECT_EQ(arguments(ChatPermissionMode::autoRun, K::hermes), "");
    EXPECT_EQ(arguments(ChatPermissionMode::autoRun, K::browser), "");
    EXPECT_TRUE(installsApprovalHook(ChatPermissionMode::ask));
    EXPECT_FALSE(installsApprovalHook(ChatPermissionMode::autoRun));
    // The flag changes the wording for ask: false gives "Default" and the "can't ask" explanation,
    // true gives "Ask".
    EXPECT_EQ(title(ChatPermissionMode::ask, false), "Default");
    EXPECT_EQ(title(ChatPermissionMode::ask, true), "Ask");
    EXPECT_EQ(title(ChatPermissionMode::autoRun, false), "Auto");
    // Calling rfind with position 0 can match only at the start, so this is a prefix test. An
    // empty name leaves the leading space in place.
    EXPECT_EQ(explanation(ChatPermissionMode::ask, "Kimi", false).rfind("Kimi can't ask", 0), 0u);
    EXPECT_EQ(explanation(ChatPermissionMode::ask, "", false).rfind(" can't ask", 0), 0u);
    EXPECT_NE(transcriptNotice(ChatPermissionMode::autoRun).find("—"), std::string::npos);
    EXPECT_EQ(explanation(ChatPermissionMode::autoRun, "Claude", true),
              "Auto: tools run without asking, under Claude's own auto-approve tier. Nothing in this pane will be held.");
}

}  // namespace
}  // namespace kestrune
