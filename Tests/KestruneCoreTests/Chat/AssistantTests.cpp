/*
 * Covers the path between the assistant and the command-line agents behind it. Each brain builds a
 * shell line plus the text for standard input, and its parser turns one line of the agent's output
 * into a list of AssistantStreamEvent values, which is empty when the line carries nothing of use.
 * Further tests pin the JSON form of a stored conversation and pipe a long prompt through a real
 * shell. The command tests replace process-wide settings, the standard defaults and the server
 * search folders, and must put them back before they end.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Chat/AssistantBrains.h"
#include "Support/Subprocess.h"
#include "Support/UserDefaults.h"
#include "Workspace/AutomationMCP.h"
#include "TestSupport.h"

namespace kestrune {
namespace {

using E = AssistantStreamEvent;
using EK = AssistantStreamEvent::Kind;
using V = std::vector<E>;

TEST(AssistantStreamParser, ClaudeLines) {
    using AssistantStreamParser::parse;
    // Among system lines only the init subtype yields the session id; the next check has the same
    // id under another subtype and gets nothing.
    EXPECT_EQ(parse(R"({"type":"system","subtype":"init","session_id":"sess-1"})"), (V{E::of(EK::sessionID, "sess-1")}));
    EXPECT_EQ(parse(R"({"type":"system","subtype":"other","session_id":"sess-1"})"), V{});
    // One line can give several events, in content order. The empty text block is skipped, the
    // mcp__kestrune__ prefix is removed from the tool name, and a tool without input gets an empty
    // detail.
    EXPECT_EQ(parse(R"({"type":"assistant","message":{"content":[{"type":"text","text":"Pane p1 is compiling."},{"type":"text","text":""},{"type":"tool_use","name":"mcp__kestrune__kestrune_read_screen","input":{"paneID":"p1"}},{"type":"tool_use","name":"Bash"}]}})"),
              (V{E::of(EK::assistantText, "Pane p1 is compiling."), E::tool("kestrune_read_screen", R"({"paneID":"p1"})"),
                 E::tool("Bash", "")}));
    EXPECT_EQ(parse(R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"Pa"}}})"),
              (V{E::of(EK::assistantTextDelta, "Pa")}));
    // The delta type decides, not the presence of a text field, so partial tool input never shows
    // up as assistant text.
    EXPECT_EQ(parse(R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"input_json_delta","text":"x"}}})"), V{});
    // The error subtype marks the result as failed although is_error is false. The session id
    // comes out as its own event ahead of the result.
    EXPECT_EQ(parse(R"({"type":"result","subtype":"error_max_turns","is_error":false,"session_id":"s9"})"),
              (V{E::of(EK::sessionID, "s9"), E::result("", true)}));
    EXPECT_EQ(parse(R"({"type":"result","subtype":"success","result":"done"})"), (V{E::result("done", false)}));
    // A missing subtype is not an error, and a missing result becomes empty text.
    EXPECT_EQ(parse(R"({"type":"result"})"), (V{E::result("", false)}));
    for (const char* nothing : {"", "plain text", "[1]", R"({"type":"user"})"}) EXPECT_EQ(parse(nothing), V{}) << nothing;

    // Slashes are escaped in the excerpt, so {"path":" takes 9 bytes and \/a\/ takes 5. With 105
    // x's that makes 119, which leaves room for just the first of the two bytes of é under a limit
    // of 120.
    const std::string excerpt = AssistantStreamParser::detailExcerpt(Json{{"path", "/a/" + std::string(105, 'x') + "é"}});
    EXPECT_EQ(excerpt.rfind(R"({"path":"\/a\/)", 0), 0u);
    // The split character is replaced by U+FFFD, so the excerpt stays valid UTF-8.
    EXPECT_EQ(excerpt.substr(excerpt.size() - 3), "\xEF\xBF\xBD");  // é cut at byte 120
    // A JSON value that is a bare string gives no detail.
    EXPECT_EQ(AssistantStreamParser::detailExcerpt(Json("text")), "");
}

TEST(AssistantConversation, JSONForm) {
    AssistantConversation empty;
    // Unset optional fields are left out rather than written as null, while messages is written
    // even when empty.
    EXPECT_EQ(encodeJSON(toJSON(empty)), R"({"messages":[]})");
    EXPECT_EQ(decodeJSON<AssistantConversation>(std::string_view(R"({"messages":[]})")).value(), empty);
    AssistantConversation full{"s", {{"0F8FAD5B-D9CB-469F-A165-70867728950E", AssistantMessage::Role::tool, "ran"}}, "kimi"};
    EXPECT_EQ(decodeJSON<AssistantConversation>(toJSON(full)).value(), full);
    // Decoding is strict: an unknown role, an id that is not a UUID and a missing messages array
    // each fail instead of falling back to a default.
    EXPECT_FALSE(decodeJSON<AssistantMessage>(
        std::string_view(R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","role":"system","text":"x"})")));
    EXPECT_FALSE(decodeJSON<AssistantMessage>(std::string_view(R"({"id":"nope","role":"user","text":"x"})")));
    EXPECT_FALSE(decodeJSON<AssistantConversation>(std::string_view(R"({"sessionID":"s"})")));
}

TEST(AssistantBrains, CommandLines) {
    auto defaults = UserDefaults::throwaway();
    // The standard defaults are shared by the process. Replacing them gives the test an unset
    // model choice and keeps it from writing to real settings.
    UserDefaults::overrideStandard(defaults);
    // The server beside the application, by its path; the bare name only when there is none.
    const auto app = testing::makeTempDir("assistant-app");
    testing::writeFile(app / "kestrune-mcp", "#!/bin/sh\n", true);
    AutomationMCP::setSearchFolders({app});
    EXPECT_EQ(ClaudeBrain::mcpConfigJSON(),
              R"({"mcpServers":{"kestrune":{"args":[],"command":")" + (app / "kestrune-mcp").string() + R"(","type":"stdio"}}})");
    // This folder does not exist, so the lookup finds no server and the bare command name is used.
    AutomationMCP::setSearchFolders({app / "none"});
    const std::string mcp = ClaudeBrain::mcpConfigJSON();
    // Restores the search folders before the checks below; the configuration string was captured
    // first because the expected command line needs it.
    AutomationMCP::setSearchFolders({});
    EXPECT_EQ(mcp, R"({"mcpServers":{"kestrune":{"args":[],"command":"kestrune-mcp","type":"stdio"}}})");

    ClaudeBrain claude;
    const std::string persistent = *claude.persistentCommand(std::string("abc-1"), "/w");
    // With no stored choice the model is haiku. The session id abc-1 needs no shell quoting,
    // unlike 'a b' further down.
    EXPECT_TRUE(persistent.ends_with(" --model haiku --resume abc-1")) << persistent;
    defaults->setString(AssistantPrompt::modelDefaultsKey, "smart");
    // The smart setting passes no --model at all, which leaves the choice to the program.
    EXPECT_EQ(claude.persistentCommand(std::nullopt, "/w")->find("--model"), std::string::npos);
    defaults->setString(AssistantPrompt::modelDefaultsKey, "fast");
    auto once = claude.command("it's", std::string("a b"), "/w");
    EXPECT_EQ(once.line, "claude -p --verbose --output-format stream-json --include-partial-messages --mcp-config '" + mcp +
                             "' --strict-mcp-config --allowedTools mcp__kestrune --disallowedTools Bash Task Edit Write "
                             "WebSearch WebFetch --model haiku --resume 'a b'");
    // The prompt travels unquoted on standard input, so its apostrophe never meets the shell.
    EXPECT_EQ(once.standardInput, "it's");
    // Both sides are parsed before comparing, so key order and the escaping of the slash in a/b do
    // not matter.
    EXPECT_EQ(parseJSON(claude.persistentTurnLine("a/b")).value(),
              parseJSON(R"({"type":"user","message":{"role":"user","content":[{"type":"text","text":"a/b"}]}})").value());
    UserDefaults::overrideStandard(nullptr);

    CodexBrain codex;
    EXPECT_EQ(codex.command("p", std::nullopt, "/my proj").line, "codex exec --json --skip-git-repo-check -C '/my proj' -");
    // Resuming is a subcommand with the thread id in front of the flags, and it carries no -C
    // folder. The trailing dash stands for reading the prompt from standard input in both forms.
    EXPECT_EQ(codex.command("p", std::string("t/1"), "/my proj").line, "codex exec resume 't/1' --json --skip-git-repo-check -");
    // This program takes its prompt as an argument, so $(cat) moves standard input into it, and
    // the double quotes keep the result one word.
    EXPECT_EQ(KimiBrain().command("p", std::string("s1"), "/w").line,
              "cd '/w' && kimi -S s1 -p \"$(cat)\" --output-format stream-json");
    GrokBrain grok;
    auto sid = grok.makeSessionID();
    ASSERT_TRUE(sid);
    EXPECT_EQ(sid->size(), 17u);
    EXPECT_TRUE(grok.command("p", sid, "/w").line.ends_with(" --output-format streaming-json -s " + *sid));
    // Holds for each registered brain: the prompt must not appear in the shell line, where its
    // quote would need escaping and its length would be limited.
    for (const auto& b : AssistantBrains::all()) EXPECT_EQ(b->command("it's", std::nullopt, "/w").line.find("it's"), std::string::npos);

    EXPECT_EQ(AssistantBrains::byID("grok")->id(), "grok");
    // Ids match exactly, including case; an unknown or empty id falls back to claude.
    for (const char* other : {"Grok", "", "hermes"}) EXPECT_EQ(AssistantBrains::byID(other)->id(), "claude");
}

// A prompt far above the per-argument cap reaches the program whole, on standard input.
TEST(AssistantBrains, LongPromptTravelsOnStandardInput) {
    const auto bin = testing::makeTempDir();
    testing::writeFile(bin / "codex", "#!/bin/sh\nwc -c | tr -d ' '\n", true);
    const std::string prompt(300 * 1024, 'p');
    auto cmd = CodexBrain().command(prompt, std::nullopt, bin.string());
    SubprocessOptions options;
    options.executable = "/bin/sh";
    options.arguments = {"-c", "PATH='" + bin.string() + "':$PATH; " + cmd.line};
    options.standardInput = cmd.standardInput;
    auto run = runSubprocess(options);
    ASSERT_TRUE(run) << run.error().message;
    // The count must be 300 * 1024 = 307200, which shows that nothing was cut on the way.
    EXPECT_EQ(run->standardOutput, std::to_string(prompt.size()) + "\n");
}

TEST(AssistantBrains, Parsers) {
    CodexBrain codex;
    EXPECT_EQ(codex.parse(R"({"type":"thread.started","thread_id":""})"), (V{E::of(EK::sessionID, "")}));
    EXPECT_EQ(codex.parse(R"({"type":"item.completed","item":{"type":"agent_message","text":"Hi"}})"), (V{E::of(EK::assistantText, "Hi")}));
    // Other completed items are reported as tools, with the whole item as the detail and its keys
    // sorted.
    EXPECT_EQ(codex.parse(R"({"type":"item.completed","item":{"type":"command_execution","command":"ls","id":"i1"}})"),
              (V{E::tool("command_execution", R"({"command":"ls","id":"i1","type":"command_execution"})")}));
    // A failure without a message gets a fixed text, so the user still sees an error.
    EXPECT_EQ(codex.parse(R"({"type":"turn.failed"})"), (V{E::result("codex error", true)}));
    EXPECT_EQ(codex.parse(R"({"type":"error","message":"quota"})"), (V{E::result("quota", true)}));
    EXPECT_EQ(codex.parse(R"({"type":"turn.completed"})"), (V{E::result("", false)}));
    EXPECT_EQ(codex.parse(R"({"type":"item.completed","item":{"type":"agent_message","text":""}})"), V{});

    KimiBrain kimi;
    // Arguments arrive as a string that itself holds JSON. The call without arguments gets an
    // empty detail, and the entry without a function is skipped.
    EXPECT_EQ(kimi.parse(R"({"role":"assistant","content":"On it.","tool_calls":[{"function":{"name":"mcp__kestrune__kestrune_send","arguments":"{\"text\":\"x\"}"}},{"function":{"name":"Shell"}},{"nofunction":1}]})"),
              (V{E::of(EK::assistantText, "On it."), E::tool("kestrune_send", R"({"text":"x"})"), E::tool("Shell", "")}));
    EXPECT_EQ(kimi.parse(R"({"role":"meta","type":"session.resume_hint","session_id":"k1"})"), (V{E::of(EK::sessionID, "k1")}));
    EXPECT_EQ(kimi.parse(R"({"role":"tool","content":"x"})"), V{});

    GrokBrain grok;
    // Text arrives here in pieces, so it becomes a delta and not a finished message; an empty
    // piece yields no event.
    EXPECT_EQ(grok.parse(R"({"type":"text","data":"He"})"), (V{E::of(EK::assistantTextDelta, "He")}));
    EXPECT_EQ(grok.parse(R"({"type":"text","data":""})"), V{});
    EXPECT_EQ(grok.parse(R"({"type":"end"})"), (V{E::result("", false)}));
}

}  // namespace
}  // namespace kestrune
