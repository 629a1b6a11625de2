/*
 * Runs the built MCP server as a child process, feeds it JSON-RPC lines on standard input and
 * checks the lines it writes back. Tests that care about exact bytes compare the raw output lines;
 * the rest work on parsed replies. Where a tool call should reach the application, a fake
 * automation socket is placed in the temporary directory that the server gets as its root. Its
 * canned replies are set before the conversation, which runs until the server has exited, and the
 * requests it kept are read afterwards. Replies are matched by position, so the tests also hold
 * the server to answering in input order.
 */
#include <csignal>
#include <sstream>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../FakeAutomationServer.h"
#include "Agents/HouseRules.h"
#include "Automation/AgentToolCatalog.h"
#include "KestruneVersion.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using testing::FakeAutomationServer;
using testing::runProgram;

// Feeds the lines to a real kestrune-mcp and returns its output lines as they are.
std::vector<std::string> converseRaw(const std::vector<std::string>& rawLines, const fs::path& root,
                                     std::map<std::string, std::optional<std::string>> env = {}) {
    // The whole input is fixed before the server starts, so no line can depend on an earlier
    // reply. An empty string in rawLines becomes a blank line.
    std::string input;
    for (const auto& line : rawLines) input += line + "\n";
    // emplace leaves a value the caller already gave, so a test can set its own pane ID. Otherwise
    // nullopt makes runProgram remove the variable, or a test run from inside a pane would pass
    // that pane's ID on to the server.
    env.emplace("KESTRUNE_ROOT", root.string());
    env.emplace("KESTRUNE_PANE_ID", std::nullopt);
    auto r = runProgram("kestrune-mcp", {}, env, input);
    // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void. Callers
    // check the number of replies themselves before indexing.
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.standardError, "");
    std::vector<std::string> out;
    std::istringstream lines(r.standardOutput);
    // The line feed that ends the output adds no empty entry: "a\nb\n" gives two lines. A blank
    // line in between would be kept and upset the count.
    for (std::string line; std::getline(lines, line);) out.push_back(line);
    return out;
}

// As converseRaw, with messages after the raw lines and each output line parsed.
std::vector<Json> converse(const std::vector<Json>& messages, const fs::path& root,
                           std::map<std::string, std::optional<std::string>> env = {},
                           std::vector<std::string> rawLines = {}) {
    // Messages are appended behind the raw lines, so the replies to raw lines come first in the
    // result.
    for (const auto& m : messages) rawLines.push_back(encodeJSON(m));
    std::vector<Json> out;
    for (const std::string& line : converseRaw(rawLines, root, std::move(env))) {
        auto j = parseJSON(line);
        // The checks run left to right, so a line that is no object is never indexed by key. A
        // line that does not parse fails here and is left out below, which moves later replies
        // down by one.
        EXPECT_TRUE(j && j->is_object() && (*j)["jsonrpc"] == "2.0") << "not a protocol message: " << line;
        if (j) out.push_back(*j);
    }
    return out;
}

// The id is always a number here; tests that need another kind of id, or a call without params,
// write the message out themselves.
Json call(int id, const std::string& tool, const Json& arguments) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"}, {"params", {{"name", tool}, {"arguments", arguments}}}};
}

// The reply must hold a result with at least one content item that has a text: on a const Json,
// operator[] does not create what is missing. The text comes back as Json, so it can be compared
// with a string directly or taken out with get.
Json toolText(const Json& reply) { return reply["result"]["content"][0]["text"]; }

TEST(MCPServer, HandshakeListingAndWhatGetsNoReply) {
    fs::path root = testing::makeTempDir("mcp");
    auto replies = converse(
        {
            {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}, {"params", {{"protocolVersion", "2025-06-18"}}}},
            {{"jsonrpc", "2.0"}, {"id", 2}, {"method", "initialize"}},
            {{"jsonrpc", "2.0"}, {"id", 3}, {"method", "initialize"}, {"params", {{"protocolVersion", 5}}}},
            {{"jsonrpc", "2.0"}, {"id", 31}, {"method", "initialize"}, {"params", {{"protocolVersion", "2024-11-05"}}}},
            {{"jsonrpc", "2.0"}, {"id", 32}, {"method", "initialize"}, {"params", {{"protocolVersion", "1999-01-01"}}}},
            {{"jsonrpc", "2.0"}, {"method", "initialize"}},
            {{"jsonrpc", "2.0"}, {"id", 4}, {"method", "notifications/initialized"}},
            {{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"}, {"params", {{"requestId", 9}}}},
            {{"jsonrpc", "2.0"}, {"id", "list"}, {"method", "tools/list"}},
            {{"jsonrpc", "2.0"}, {"id", nullptr}, {"method", "ping"}},
            {{"jsonrpc", "2.0"}, {"id", 5}, {"method", "resources/list"}},
            {{"jsonrpc", "2.0"}, {"method", "resources/list"}},
        },
        root, {}, {"", "not json", "\"text\"", R"({"id":7})", R"({"id":8,"method":3})", R"({"method":3})"});
    // Three replies come from the six raw lines: the parse error, id 7 and id 8. Eight come from
    // the twelve messages: five initialize requests, the listing, the ping and the unknown method.
    // The messages without an id get none, and neither does id 4, whose method is a notification's
    // name.
    ASSERT_EQ(replies.size(), 11u);
    // A line that is no JSON hears so, with no id to answer to; a blank line and JSON that is no
    // object are passed over.
    EXPECT_EQ(replies[0], Json({{"jsonrpc", "2.0"}, {"id", nullptr}, {"error", {{"code", -32700}, {"message", "parse error"}}}}));
    // Requests with an id but no method are answered, so that their client does not wait for ever.
    EXPECT_EQ(replies[1], Json({{"jsonrpc", "2.0"}, {"id", 7}, {"error", {{"code", -32600}, {"message", "invalid request: no method"}}}}));
    // A method that is a number counts as no method at all.
    EXPECT_EQ(replies[2]["id"], 8);
    EXPECT_EQ(replies[2]["error"]["code"], -32600);
    // Drops the replies to the raw lines, so that index 0 is the first initialize.
    replies.erase(replies.begin(), replies.begin() + 3);

    EXPECT_EQ(replies[0]["id"], 1);
    EXPECT_EQ(replies[0]["result"]["protocolVersion"], "2025-06-18");
    EXPECT_EQ(replies[0]["result"]["capabilities"], Json({{"tools", Json::object()}}));
    EXPECT_EQ(replies[0]["result"]["serverInfo"], Json({{"name", "kestrune-mcp"}, {"version", KESTRUNE_VERSION}}));
    EXPECT_EQ(replies[0]["result"]["instructions"], HouseRules::text);
    // A version it speaks is taken; none, or one it does not speak, is answered with its newest.
    EXPECT_EQ(replies[1]["result"]["protocolVersion"], "2025-06-18");
    // The version sent here was the number 5, which is treated like a missing one.
    EXPECT_EQ(replies[2]["result"]["protocolVersion"], "2025-06-18");
    EXPECT_EQ(replies[3]["result"]["protocolVersion"], "2024-11-05");
    EXPECT_EQ(replies[4]["result"]["protocolVersion"], "2025-06-18");
    // Keeps the first initialize reply and drops the other four, so the listing is now at 1, the
    // ping at 2 and the unknown method at 3.
    replies.erase(replies.begin() + 1, replies.begin() + 5);

    EXPECT_EQ(replies[1]["id"], "list");
    const Json& tools = replies[1]["result"]["tools"];
    // The count is written out, so adding or removing a tool fails here even though the catalogue
    // and the server would still agree. It also guards the indexing in the loop below.
    // ClosedApplicationAndBrokenConnections holds the same number.
    ASSERT_EQ(tools.size(), 35u);
    auto defs = AgentToolCatalog::mcpDefinitions();
    for (size_t i = 0; i < defs.size(); ++i) EXPECT_EQ(tools[i], defs[i]);

    // This must come before the id is read: operator[] on a Json that is not const inserts a null
    // for a missing key, and the check would then pass without an id. An id of null still makes a
    // request, unlike no id.
    EXPECT_TRUE(replies[2].contains("id"));
    EXPECT_TRUE(replies[2]["id"].is_null());
    EXPECT_EQ(replies[2]["result"], Json::object());
    EXPECT_FALSE(replies[2].contains("error"));

    EXPECT_EQ(replies[3]["id"], 5);
    EXPECT_EQ(replies[3]["error"], Json({{"code", -32601}, {"message", "method not found: resources/list"}}));
}

// A batch gets one array of its requests' replies; what in it is no request hears so.
TEST(MCPServer, ABatchIsAnsweredInOneArray) {
    fs::path root = testing::makeTempDir("mcp");
    auto replies = converseRaw({R"([{"jsonrpc":"2.0","id":1,"method":"ping"},{"jsonrpc":"2.0","method":"notifications/initialized"},5,)"
                                R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"kestrune_nothing"}}])",
                                "[]", R"([{"jsonrpc":"2.0","method":"notifications/initialized"}])", "[1,2]",
                                R"({"jsonrpc":"2.0","id":3,"method":"ping"})"},
                               root);
    // Five lines give four replies, since the batch holding nothing but a notification gets no
    // line, not even an empty array.
    ASSERT_EQ(replies.size(), 4u);
    // Of the four entries, the notification leaves no trace and the bare 5 gets an error with a
    // null id, in its place between the two requests. Comparing parsed values keeps the order of
    // keys out of it.
    EXPECT_EQ(parseJSON(replies[0]).value_or(Json()),
              Json::parse(R"([{"jsonrpc":"2.0","id":1,"result":{}},)"
                          R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"invalid request"}},)"
                          R"({"jsonrpc":"2.0","id":2,"error":{"code":-32602,"message":"unknown tool: kestrune_nothing"}}])"));
    // An empty batch is answered by a single error object, not by an array.
    EXPECT_EQ(replies[1], R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"invalid request"}})");
    EXPECT_EQ(parseJSON(replies[2]).value_or(Json()).size(), 2u);
    EXPECT_EQ(replies[3], R"({"jsonrpc":"2.0","id":3,"result":{}})");
}

TEST(MCPServer, ToolCallsBecomeOneAutomationRequestEach) {
    fs::path root = testing::makeTempDir("mcp");
    // The server looks for this socket name under KESTRUNE_ROOT, so the file name and the root
    // given to converse must match.
    FakeAutomationServer app(root / "kestrune.sock");
    app.reply("sendText", {{"ok", true}});
    app.reply("launchProfile", {{"paneID", "NP"}, {"tabID", "NT"}});
    app.reply("planClaim", {{"ok", true}});
    app.fail("closePane", -32002, "no pane with id X");
    app.raw("paneStatus", "this is not json");
    app.reply("browserScreenshot", {{"pngBase64", "iVBORw0KGgo="}});
    app.reply("screenshotPane", {{"pngBase64", "iVBORw0KGgo="}});
    app.reply("waitIdle", Json::array({{{"paneID", "A"}, {"status", "done"}}}));

    // Arguments go through unchanged, even ones that do not fit the schema.
    Json sendArgs = {{"paneID", "P"}, {"text", 5}, {"submit", true}, {"callerPaneID", "model"}};
    auto replies = converse(
        {
            call(1, "kestrune_send", sendArgs),
            call(2, "kestrune_launch", {{"profile", "claude"}, {"callerPaneID", "made-up"}}),
            call(3, "kestrune_plan_claim", {{"plan", "/p.md"}, {"task", 2}}),
            call(4, "kestrune_close_pane", {{"paneID", "X"}}),
            call(5, "kestrune_status", {{"paneID", "P"}}),
            call(6, "kestrune_browser_screenshot", {{"paneID", "B"}}),
            call(7, "kestrune_screenshot_pane", {{"paneID", "B"}}),
            call(8, "kestrune_wait_idle", {{"paneIDs", {"A"}}}),
            call(9, "kestrune_nothing", Json::object()),
            {{"jsonrpc", "2.0"}, {"id", 10}, {"method", "tools/call"}},
        },
        root, {{"KESTRUNE_PANE_ID", "PANE-7"}});
    ASSERT_EQ(replies.size(), 10u);

    auto requests = app.requests();
    // Ten calls make eight requests: the unknown tool and the call without a name are refused
    // before the socket is used.
    ASSERT_EQ(requests.size(), 8u);
    // The model's own callerPaneID stays in these arguments although the environment names a pane:
    // this tool does not have it filled in.
    EXPECT_EQ(requests[0], Json({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "sendText"}, {"params", sendArgs}}));
    // Here the environment wins: "made-up" is replaced by PANE-7. The plan claim below sent no
    // callerPaneID and gains one.
    EXPECT_EQ(requests[1]["params"], Json({{"profile", "claude"}, {"callerPaneID", "PANE-7"}}));
    EXPECT_EQ(requests[2]["params"], Json({{"plan", "/p.md"}, {"task", 2}, {"callerPaneID", "PANE-7"}}));

    EXPECT_EQ(replies[0]["result"]["isError"], false);
    EXPECT_EQ(parseJSON(toolText(replies[0]).get<std::string>()).value_or(Json()), Json({{"ok", true}}));
    // An error from the application becomes a result marked isError, not a protocol error. Its
    // message is passed on and its code, -32002, is not.
    EXPECT_EQ(replies[3]["result"], Json({{"content", {{{"type", "text"}, {"text", "no pane with id X"}}}}, {"isError", true}}));
    // A reply line that is no JSON is expected as an empty object, not as an error.
    EXPECT_EQ(replies[4]["result"]["isError"], false);
    EXPECT_EQ(parseJSON(toolText(replies[4]).get<std::string>()).value_or(Json()), Json::object());
    // The same payload is turned into an image for the browser screenshot, while the pane
    // screenshot below stays JSON text.
    EXPECT_EQ(replies[5]["result"]["content"][0],
              Json({{"type", "image"}, {"data", "iVBORw0KGgo="}, {"mimeType", "image/png"}}));
    EXPECT_EQ(replies[6]["result"]["content"][0]["type"], "text");
    EXPECT_NE(toolText(replies[6]).get<std::string>().find("pngBase64"), std::string::npos);
    EXPECT_EQ(parseJSON(toolText(replies[7]).get<std::string>()).value_or(Json()),
              Json::array({{{"paneID", "A"}, {"status", "done"}}}));
    // A tool it does not have is a wrong request, not a tool that failed.
    EXPECT_EQ(replies[8]["error"], Json({{"code", -32602}, {"message", "unknown tool: kestrune_nothing"}}));
    EXPECT_EQ(replies[9]["error"], Json({{"code", -32602}, {"message", "invalid params: no tool name"}}));
}

TEST(MCPServer, CallerPaneOnlyFromTheEnvironment) {
    fs::path root = testing::makeTempDir("mcp");
    FakeAutomationServer app(root / "kestrune.sock");
    app.reply("createBrowserPane", {{"paneID", "B"}});
    // The variable is set but empty, which counts as no pane: a callerPaneID in the arguments is
    // kept and none is added. The replies do not matter here, just what reached the socket.
    converse({call(1, "kestrune_create_browser_pane", {{"url", "x.org"}, {"callerPaneID", "kept"}}),
              call(2, "kestrune_create_browser_pane", Json::object())},
             root, {{"KESTRUNE_PANE_ID", ""}});
    auto requests = app.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["params"], Json({{"url", "x.org"}, {"callerPaneID", "kept"}}));
    EXPECT_EQ(requests[1]["params"], Json::object());
}

TEST(MCPServer, RequestsWithNumbersBeyondADoubleAreAnsweredAsInvalid) {
    fs::path root = testing::makeTempDir("mcp");
    // A double ends near 1.8e308, so 1e400 does not fit. The second line also has such numbers
    // inside a string, next to an escaped quote, where they are plain text; its -1e400 outside the
    // string is what makes it invalid.
    auto replies = converseRaw({R"({"jsonrpc":"2.0","id":1e400,"method":"ping"})",
                                R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"kestrune_list","arguments":{"n":-1e400,"s":"1e400 \" 2e999"}}})",
                                R"({"jsonrpc":"2.0","method":"tools/call","params":{"n":1e400}})",
                                R"({"id":4,"method":"ping",1e400})", R"({"jsonrpc":"2.0","id":3,"method":"ping"})"},
                               root);
    // The notification gets none and the line that is not JSON a parse error; the server reads on.
    ASSERT_EQ(replies.size(), 4u);
    // Compared as text, because a parsed double could not hold this id.
    EXPECT_EQ(replies[0], R"({"jsonrpc":"2.0","id":1e400,"error":{"code":-32600,"message":"invalid request: number out of range"}})");
    EXPECT_EQ(parseJSON(replies[1])->at("id"), 2);
    EXPECT_EQ(parseJSON(replies[1])->at("error")["code"], -32600);
    EXPECT_EQ(replies[2], R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse error"}})");
    EXPECT_EQ(parseJSON(replies[3])->at("id"), 3);
}

// Whatever the id, the reply carries it exactly as it came: numbers past 64 bits, bytes that are
// no UTF-8, unpaired surrogates. A call nested past the limit is answered, and nothing ends.
TEST(MCPServer, EveryCallIsAnsweredWithItsIDAsItCame) {
    fs::path root = testing::makeTempDir("mcp");
    // These are pieces of JSON source, spliced in unescaped. The fourth literal is split after
    // \xff because a hex escape would otherwise take in the b that follows.
    const std::vector<std::string> ids = {"123456789012345678901234567890", "-9223372036854775809", "1.50",
                                          "\"a\xff" "b\"", R"("\ud800")", R"("x\udc00y")", R"("\u00e9")"};
    std::vector<std::string> lines;
    for (const auto& id : ids) lines.push_back(R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"ping"})");
    lines.push_back("{\"jsonrpc\":\"2.0\",\"id\":\"\xfe\"," R"("method":"tools/call","params":{"name":"kestrune_list","arguments":{"s":"\ud801"}}})");
    lines.push_back(R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"kestrune_list","arguments":{"a":)" +
                    std::string(60'000, '[') + std::string(60'000, ']') + R"(,"b":1}}})");
    lines.push_back(R"({"jsonrpc":"2.0","method":"tools/call","params":)" + std::string(60'000, '{'));
    lines.push_back(R"({"jsonrpc":"2.0","id":10,"method":"ping"})");
    auto replies = converseRaw(lines, root);
    // One reply for each id and one for each of the four lines added after them, the cut-off
    // notification included.
    ASSERT_EQ(replies.size(), ids.size() + 4);
    for (size_t i = 0; i < ids.size(); ++i)
        EXPECT_EQ(replies[i], R"({"jsonrpc":"2.0","id":)" + ids[i] + R"(,"result":{}})") << ids[i];
    // Just the start is compared: what matters is that the id byte survives and that a result
    // follows, not what the tool says.
    EXPECT_EQ(replies[ids.size()].rfind("{\"jsonrpc\":\"2.0\",\"id\":\"\xfe\",\"result\":{\"content\":", 0), 0u)
        << replies[ids.size()];
    EXPECT_EQ(replies[ids.size() + 1],
              R"({"jsonrpc":"2.0","id":9,"error":{"code":-32600,"message":"invalid request: nested deeper than 512 levels"}})");
    // The notification cut off inside its nesting is no JSON: a parse error, with no id.
    EXPECT_EQ(replies[ids.size() + 2], R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse error"}})");
    EXPECT_EQ(replies[ids.size() + 3], R"({"jsonrpc":"2.0","id":10,"result":{}})");
}

// Output that cannot be written is no success: help and the version into a full disk fail with
// the reason, for each program; a server whose replies reach nobody (a full disk, a reader that
// closed its pipe while SIGPIPE is ignored) ends instead of reading requests it cannot answer.
TEST(MCPServer, OutputThatCannotBeWrittenEndsIt) {
    for (const std::string program : {"kestrune-mcp", "kestrune-ptyd", "Kestrune"})
        for (const std::string flag : {"--help", "--version"}) {
            SubprocessOptions full;
            full.executable = "/bin/sh";
            // The shell takes the program as $0 and the flag as $1, so neither needs quoting. exec
            // replaces the shell, which makes the exit status the program's own. Writes to
            // /dev/full fail for lack of space.
            full.arguments = {"-c", "exec \"$0\" \"$1\" >/dev/full", (testing::binDir() / program).string(), flag};
            auto r = runSubprocess(full);
            ASSERT_TRUE(r);
            EXPECT_EQ(r->exitStatus, 1) << program << " " << flag;
            EXPECT_EQ(r->standardError, program + ": cannot write to standard output: No space left on device\n")
                << program << " " << flag;
        }

    for (bool closedPipe : {false, true}) {
        SCOPED_TRACE(closedPipe ? "a closed pipe" : "a full disk");
        int input[2], output[2], errors[2];
        ASSERT_EQ(::pipe(input), 0);
        ASSERT_EQ(::pipe(errors), 0);
        if (closedPipe) {
            ASSERT_EQ(::pipe(output), 0);
            ::close(output[0]);
        } else {
            // The child's copy on descriptor 1, made by dup2, stays open across exec; the original
            // closes itself.
            output[1] = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
            ASSERT_GE(output[1], 0);
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        posix_spawn_file_actions_adddup2(&actions, output[1], 1);
        posix_spawn_file_actions_adddup2(&actions, errors[1], 2);
        // If the child kept the write end of its own input, it could never see that input end.
        posix_spawn_file_actions_addclose(&actions, input[1]);
        const std::string exe = (testing::binDir() / "kestrune-mcp").string();
        std::vector<char*> argv{const_cast<char*>(exe.c_str()), nullptr};
        // An ignored signal stays ignored across exec, so the child's write to the closed pipe
        // returns an error instead of killing it. The test's own setting is put back right after
        // the spawn.
        auto previous = std::signal(SIGPIPE, SIG_IGN);  // ignored as its starter may have it
        pid_t pid = 0;
        ASSERT_EQ(::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ), 0);
        std::signal(SIGPIPE, previous);
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        ::close(output[1]);
        ::close(errors[1]);
        // Its input stays open, as an agent's does: only the failed write can end it.
        const std::string ping = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n";
        ASSERT_EQ(::write(input[1], ping.data(), ping.size()), ssize_t(ping.size()));
        int status = 0;
        // Polls without blocking, so a server that goes on reading fails the test after 20 seconds
        // instead of hanging it. The successful call also reaps the child and fills in status.
        bool ended = testing::waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(20));
        if (!ended) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        ::close(input[1]);
        std::string said;
        char buffer[512];
        // This reaches end of file because the test closed its own write end after the spawn and
        // the child is gone by now, either by itself or killed above.
        for (ssize_t n; (n = ::read(errors[0], buffer, sizeof buffer)) > 0;) said.append(buffer, size_t(n));
        ::close(errors[0]);
        // Checked after the clean-up, so a failure leaves no process or descriptor behind.
        ASSERT_TRUE(ended);
        // Death by a signal does not count: the server has to notice the failed write and exit
        // with 1.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
        // Just the start is compared, since the reason after it differs between a full disk and a
        // closed pipe.
        EXPECT_EQ(said.rfind("kestrune-mcp: cannot write to standard output: ", 0), 0u) << said;
    }
}

TEST(MCPServer, ClosedApplicationAndBrokenConnections) {
    fs::path root = testing::makeTempDir("mcp");
    // Nothing listens on the socket yet. The listing must work all the same; the tool call must
    // report the application as unreachable and name the path it tried.
    auto closed = converse({{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/list"}}, call(2, "kestrune_list", Json::object())},
                           root);
    ASSERT_EQ(closed.size(), 2u);
    EXPECT_EQ(closed[0]["result"]["tools"].size(), 35u);
    EXPECT_EQ(closed[1]["result"]["isError"], true);
    EXPECT_EQ(toolText(closed[1]), "Kestrune isn't reachable — is it running with automation enabled? (" +
                                       (root / "kestrune.sock").string() + ")");

    // Started after the first conversation, on the path that was just found dead. The fake now
    // accepts the connection and closes it without an answer, which has to read differently from
    // an application that is not there.
    FakeAutomationServer app(root / "kestrune.sock");
    app.hangUp("listWorkspaces");
    auto io = converse({call(1, "kestrune_list", Json::object())}, root);
    ASSERT_EQ(io.size(), 1u);
    EXPECT_EQ(toolText(io[0]), "client error: io");
}

}  // namespace
}  // namespace kestrune
