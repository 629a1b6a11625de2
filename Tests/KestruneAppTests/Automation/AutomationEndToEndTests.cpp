// The real programs end to end: the application offscreen with its automation socket, the
// command line driving a shell pane in it, and the MCP server's tools through a stdio client.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <thread>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include "Agents/AgentSessions.h"
#include "DaemonWire/DaemonPTYClient.h"
#include "Panes/PTYDaemonSupervisor.h"
#include "Support/AppPaths.h"
#include "Support/UserDefaults.h"
#include "Workspace/WorkspaceStateStorage.h"
#include "Support/JSON.h"
#include "Support/Subprocess.h"
#include "AutomationTestSupport.h"
#include "TestSupport.h"

// Starts the real application as a child process and checks it from outside, through the exit
// status and output of the command line and the MCP server, and through raw JSON lines on its
// socket. The fixture tests share one application, started once for the suite, and close the panes
// they launch. The later tests first write saved state, and some also daemon panes or session
// records, then start an application of their own, because that state must be in place before it
// starts. Nearly every effect crosses process boundaries, so the tests poll with a deadline where
// a result may lag behind the call that asked for it.
extern char** environ;

namespace kestrune {
namespace {

namespace fs = std::filesystem;

// Runs a program from the test binaries' folder to its end. When runSubprocess returns nothing,
// the caller gets a default-constructed result, so it must judge success by the status or the
// output and not by an optional.
SubprocessResult run(const std::string& program, const std::vector<std::string>& args,
                     const std::optional<std::string>& input = std::nullopt) {
    SubprocessOptions o;
    o.executable = (testing::binDir() / program).string();
    o.arguments = args;
    o.environment = subprocess::currentEnvironment();
    o.standardInput = input;
    // Bounds each helper process, so a command that hangs fails its test instead of stalling the
    // whole run.
    o.timeout = std::chrono::seconds(30);
    auto r = runSubprocess(o);
    return r ? *r : SubprocessResult{};
}

// Returns once the command line gets an answer from the new process, or after 30 seconds with a
// recorded failure. The variables are set before the spawn because the child takes its copy of the
// environment at that moment. The returned pid must be handed to stopApp, which ends and reaps it.
pid_t startApp() {
    ::setenv("SHELL", "/bin/sh", 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("QT_QUICK_BACKEND", "software", 1);
    // Not const, because argv needs a mutable char pointer from data(). The string must also
    // outlive the spawn call that reads it.
    std::string app = (testing::binDir() / "Kestrune").string();
    char* argv[] = {app.data(), nullptr};
    pid_t pid = -1;
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile in
    // a function returning pid_t. After a failed spawn the pid stays -1, which stopApp ignores.
    EXPECT_EQ(::posix_spawn(&pid, app.c_str(), nullptr, nullptr, argv, environ), 0);
    EXPECT_TRUE(testing::waitUntil([] { return run("kestrune-cli", {"capabilities"}).exitStatus == 0; },
                                   std::chrono::seconds(30), std::chrono::milliseconds(100)));
    return pid;
}

// Asks with SIGTERM, polls up to ten seconds for the exit, then kills and waits without a limit.
// Either path reaps the child, so the pid must not be used afterwards.
void stopApp(pid_t pid) {
    // kill() gives 0 and negative pids a wider meaning: -1 would signal every process the user may
    // signal. A failed spawn must therefore stop here.
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child runs and its pid once, when it reaps it. A
    // true result thus means the child is gone and the blocking wait below is not needed.
    if (!testing::waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(10))) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
}

// The application a test started, stopped with its panes however the test ends: a failed
// assertion would otherwise leave it running, holding the test's output open.
class StartedApp {
public:
    // A constructor cannot use ASSERT either, so a failed start leaves pid_ at -1 or holding a
    // process that never answered. The destructor handles both.
    StartedApp() : pid_(startApp()) {}
    ~StartedApp() { stop(); }
    // Two copies would both signal and reap one pid, so there is a single owner.
    StartedApp(const StartedApp&) = delete;
    StartedApp& operator=(const StartedApp&) = delete;
    // Lets the object stand directly as the pid argument of waitpid and prlimit. After stop() it
    // reads -1.
    operator pid_t() const { return pid_; }
    // May be called more than once: tests call it at their end and the destructor calls it again,
    // which then does nothing. The application goes first and the panes after it, since the pane
    // processes can outlive the application.
    void stop() {
        if (pid_ <= 0) return;
        // pid_ becomes -1 before the stopping begins, so no later call can signal a pid that has
        // been reaped and perhaps given to another process.
        stopApp(std::exchange(pid_, -1));
        (void)run("kestrune-cli", {"stop-all"});
    }

private:
    pid_t pid_;
};

// Runs a command and parses what it printed. A failing status is recorded but does not end the
// test, and output that does not parse comes back as a null Json. The argument list must not be
// empty, as the failure message reads its first element.
Json cliJSON(const std::vector<std::string>& args) {
    auto r = run("kestrune-cli", args);
    EXPECT_EQ(r.exitStatus, 0) << args.front() << ": " << r.standardError;
    auto j = parseJSON(r.standardOutput);
    return j ? *j : Json();
}

// Holds one application for all its tests, so panes and workspace state carry over from test to
// test. Everything is static because the suite's set-up and tear-down run without a test object.
class AutomationEndToEndTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ::setenv("SHELL", "/bin/sh", 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("QT_QUICK_BACKEND", "software", 1);
        std::string app = (testing::binDir() / "Kestrune").string();
        char* argv[] = {app.data(), nullptr};
        // A fatal assertion is allowed here, as this function returns void. On failure appPID is
        // still -1 and the tear-down leaves the process part out.
        ASSERT_EQ(::posix_spawn(&appPID, app.c_str(), nullptr, nullptr, argv, environ), 0);
        // Set before the wait for an answer, because the tear-down looks for this path whenever
        // the spawn succeeded, even if the application never answered.
        socket = (AppPaths::instanceRoot() / "kestrune.sock").string();
        ASSERT_TRUE(testing::waitUntil([] { return run("kestrune-cli", {"capabilities"}).exitStatus == 0; },
                                       std::chrono::seconds(30), std::chrono::milliseconds(100)));
    }
    static void TearDownTestSuite() {
        if (appPID > 0) {
            ::kill(appPID, SIGTERM);
            int status = 0;
            // The application has to be reaped before the checks below: while it still runs, its
            // sockets are rightly there.
            if (!testing::waitUntil([&] { return ::waitpid(appPID, &status, WNOHANG) == appPID; }, std::chrono::seconds(10))) {
                ::kill(appPID, SIGKILL);
                ::waitpid(appPID, &status, 0);
            }
            // An ordinary quit takes the sockets with it: no later start finds them.
            if (fs::exists(socket)) ADD_FAILURE() << "the automation socket outlived the application";
            const fs::path handOff = AppPaths::runtimeRoot() / "run" / "app.sock";
            std::error_code ec;
            // symlink_status looks at the entry itself. If the entry is a symbolic link whose
            // target is gone, exists() on the path would follow it and report nothing left behind.
            // The error_code form keeps a missing folder from throwing.
            if (fs::exists(fs::symlink_status(handOff, ec))) ADD_FAILURE() << handOff << " outlived the application";
        }
        (void)run("kestrune-cli", {"stop-all"});
    }
    // Stays -1 until a spawn succeeds, and the tear-down signals positive pids only.
    static inline pid_t appPID = -1;
    static inline std::string socket;
};

// Follows one pane through its life from the command line: launch, read, type, rename, close. The
// MCP part in the middle depends on the text typed before it still being on the screen.
TEST_F(AutomationEndToEndTest, TheCommandLineDrivesAShellPane) {
    Json listed = cliJSON({"list", "--json"});
    ASSERT_FALSE(listed["workspaces"].empty());

    Json launched = cliJSON({"launch", "--profile", "terminal", "--task", "e2e shell", "--json"});
    std::string pane = launched["paneID"];
    ASSERT_FALSE(pane.empty());
    // A shell at its prompt is idle; its screen answers once its process runs.
    ASSERT_TRUE(testing::waitUntil([&] { return run("kestrune-cli", {"read-screen", pane}).exitStatus == 0; },
                                   std::chrono::seconds(20), std::chrono::milliseconds(100)));
    EXPECT_EQ(run("kestrune-cli", {"status", pane}).standardOutput, "idle\n");
    // The typed line shows on the screen too, but holds $((6*7)). Only the shell's own output can
    // contain e2e-42, so finding it proves the line was run and not merely echoed.
    auto sent = run("kestrune-cli", {"send", pane, "echo e2e-$((6*7))", "--submit"});
    EXPECT_EQ(sent.standardOutput, "sent\n");
    EXPECT_TRUE(testing::waitUntil(
        [&] { return run("kestrune-cli", {"read-screen", pane}).standardOutput.find("e2e-42") != std::string::npos; },
        std::chrono::seconds(20), std::chrono::milliseconds(100)));

    EXPECT_EQ(run("kestrune-cli", {"rename-pane", pane, "builder"}).exitStatus, 0);
    // Searches every tab of every workspace, as the test does not rely on where the launch put the
    // pane. A pane without a name reads as "" and cannot match.
    bool named = false;
    Json after = cliJSON({"list", "--json"});
    for (const auto& s : after["workspaces"])
        for (const auto& t : s["tabs"])
            for (const auto& p : t["panes"]) named = named || (p["id"] == pane && p.value("name", "") == "builder");
    EXPECT_TRUE(named);

    // The MCP server's tools reach the same pane.
    std::string session =
        encodeJSON(Json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"},
                        {"params", {{"protocolVersion", "2024-11-05"}, {"capabilities", Json::object()},
                                    {"clientInfo", {{"name", "e2e"}, {"version", "1"}}}}}}) + "\n" +
        encodeJSON(Json{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}) + "\n" +
        encodeJSON(Json{{"jsonrpc", "2.0"}, {"id", 2}, {"method", "tools/call"},
                        {"params", {{"name", "kestrune_status"}, {"arguments", {{"paneID", pane}}}}}}) + "\n" +
        encodeJSON(Json{{"jsonrpc", "2.0"}, {"id", 3}, {"method", "tools/call"},
                        {"params", {{"name", "kestrune_read_screen"}, {"arguments", {{"paneID", pane}, {"lines", 5}}}}}}) + "\n" +
        encodeJSON(Json{{"jsonrpc", "2.0"}, {"id", 4}, {"method", "tools/call"},
                        {"params", {{"name", "kestrune_status"}, {"arguments", {{"paneID", "nope"}}}}}}) + "\n" +
        encodeJSON(Json{{"jsonrpc", "2.0"}, {"id", 5}, {"method", "tools/call"},
                        {"params", {{"name", "kestrune_screenshot_pane"}, {"arguments", {{"paneID", pane}}}}}}) + "\n";
    // The whole conversation is passed as standard input in one piece, and the replies are read
    // after the server has ended.
    auto mcp = run("kestrune-mcp", {}, session);
    // Keyed by request id, so the checks below do not depend on the order in which the replies
    // were printed.
    std::map<int64_t, Json> replies;
    std::stringstream lines(mcp.standardOutput);
    for (std::string line; std::getline(lines, line);)
        if (auto j = parseJSON(line); j && j->contains("id")) replies[(*j)["id"].get<int64_t>()] = *j;
    // Six messages went in, but the "initialized" notification has no id and gets no reply. That
    // leaves the initialize request and four tool calls, five in all.
    ASSERT_EQ(replies.size(), 5u) << mcp.standardOutput << mcp.standardError;
    EXPECT_EQ(replies[1]["result"]["protocolVersion"], "2024-11-05");
    EXPECT_EQ(replies[2]["result"]["isError"], false);
    EXPECT_NE(replies[2]["result"]["content"][0]["text"].get<std::string>().find("idle"), std::string::npos);
    EXPECT_NE(replies[3]["result"]["content"][0]["text"].get<std::string>().find("e2e-42"), std::string::npos);
    // The unknown pane comes back as an ordinary result marked isError, not as a JSON-RPC error
    // object, so the flag is what tells a client that the tool failed.
    EXPECT_EQ(replies[4]["result"]["isError"], true);
    // The pane's terminal drawn as a PNG.
    auto shot = parseJSON(replies[5]["result"]["content"][0].value("text", ""));
    // The tool's text is itself a JSON document holding the image, hence the second parse. The
    // dump is cut to 300 characters to keep image data out of the log.
    ASSERT_TRUE(shot) << replies[5].dump().substr(0, 300);
    EXPECT_TRUE((*shot)["pngBase64"].get<std::string>().starts_with("iVBORw0KGgo"));

    EXPECT_EQ(run("kestrune-cli", {"close-pane", pane}).exitStatus, 0);
    auto gone = run("kestrune-cli", {"status", pane});
    // Closing is final: the same id now fails with status 1, and the reason goes to standard
    // error.
    EXPECT_EQ(gone.exitStatus, 1);
    EXPECT_NE(gone.standardError.find("pane not found"), std::string::npos) << gone.standardError;
}

// One request on a connection of its own, as the command line makes it; nothing without a reply.
std::optional<Json> socketCall(const std::string& socketPath, const std::string& method, const Json& params) {
    // Closed on every return path when the object goes out of scope, so each call leaves no
    // connection behind for the next one.
    testing::RawConnection connection(socketPath);
    if (!connection.connected()) return std::nullopt;
    connection.send(encodeJSON(Json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}, {"params", params}}) + "\n");
    std::string reply;
    char chunk[65536];
    // A reply is one line but may arrive in pieces: one of 100,000 bytes needs at least two reads
    // with this 65,536-byte buffer. The newline is what marks it complete.
    while (reply.find('\n') == std::string::npos) {
        pollfd p{connection.fd(), POLLIN, 0};
        // The 30 seconds are the longest silence allowed before each read, not a limit on the
        // whole call. A timeout (0) and an error (negative) both count as no reply.
        if (::poll(&p, 1, 30000) <= 0) return std::nullopt;
        ssize_t n = ::recv(connection.fd(), chunk, sizeof chunk, 0);
        // Zero means the other side closed the connection. A line cut off that way is dropped, not
        // handed to the parser.
        if (n <= 0) return std::nullopt;
        reply.append(chunk, size_t(n));
    }
    auto parsed = parseJSON(reply.substr(0, reply.find('\n')));
    if (!parsed) return std::nullopt;
    return *parsed;
}

// A shell that exited reads so to scripts, with its exit status, and a wait on it ends at once:
// a dead shell is never taken for one at rest.
TEST_F(AutomationEndToEndTest, AnExitedShellReadsExitedWithItsCode) {
    // A failing code and a clean one. The 0 matters because it could be mistaken for a missing
    // value; the checks below default to -1, so an absent exitCode fails for both.
    for (int code : {3, 0}) {
        SCOPED_TRACE(code);
        Json launched = cliJSON({"launch", "--profile", "terminal", "--json"});
        const std::string pane = launched["paneID"];
        ASSERT_FALSE(pane.empty());
        ASSERT_TRUE(testing::waitUntil([&] { return run("kestrune-cli", {"read-screen", pane}).exitStatus == 0; },
                                       std::chrono::seconds(20), std::chrono::milliseconds(100)));
        // Shows the pane at rest before the exit, so the later "exited" is a change of state and
        // not what it read from the start.
        EXPECT_EQ(run("kestrune-cli", {"status", pane}).standardOutput, "idle\n");
        EXPECT_EQ(run("kestrune-cli", {"send", pane, "exit " + std::to_string(code), "--submit"}).exitStatus, 0);
        ASSERT_TRUE(testing::waitUntil([&] { return run("kestrune-cli", {"status", pane}).standardOutput == "exited\n"; },
                                       std::chrono::seconds(20), std::chrono::milliseconds(100)))
            << run("kestrune-cli", {"status", pane}).standardOutput;
        Json status = cliJSON({"status", pane, "--json"});
        ASSERT_TRUE(status.is_object()) << status.dump();
        EXPECT_EQ(status.value("status", ""), "exited") << status.dump();
        EXPECT_EQ(status.value("exitCode", -1), code) << status.dump();
        // Begins as an empty object, so a pane missing from the listing gives "" and -1 below and
        // fails the checks cleanly.
        Json listedPane = Json::object();
        const Json listing = cliJSON({"list", "--json"});
        for (const auto& s : listing["workspaces"])
            for (const auto& t : s["tabs"])
                for (const auto& p : t["panes"])
                    if (p["id"] == pane) listedPane = p;
        EXPECT_EQ(listedPane.value("status", ""), "exited") << listing.dump();
        EXPECT_EQ(listedPane.value("exitCode", -1), code) << listedPane.dump();
        // Its longest wait, answered well before it.
        auto waited = socketCall(socket, "waitIdle", Json{{"paneID", pane}, {"timeoutSeconds", 180}});
        // The wait may take 180 seconds, but socketCall gives up after 30 of silence. A wait that
        // treated the dead shell as busy would therefore return nothing and fail here.
        ASSERT_TRUE(waited && waited->contains("result")) << (waited ? waited->dump() : "no answer to waitIdle");
        EXPECT_EQ((*waited)["result"].value("status", ""), "exited") << waited->dump();
        EXPECT_EQ((*waited)["result"].value("exitCode", -1), code) << waited->dump();
        // The same wait with a list of ids. Its result is an array, so the single pane asked for
        // is read at index 0.
        auto several = socketCall(socket, "waitIdle", Json{{"paneIDs", {pane}}, {"timeoutSeconds", 180}});
        ASSERT_TRUE(several && several->contains("result")) << (several ? several->dump() : "no answer to waitIdle");
        EXPECT_EQ((*several)["result"][0].value("status", ""), "exited") << several->dump();
        EXPECT_EQ(run("kestrune-cli", {"close-pane", pane}).exitStatus, 0);
    }
}

// Rows "row-N" of a screen count up by one, but for a last one still being written.
std::optional<std::string> countingRowsFault(const std::string& text) {
    std::vector<std::string> rows;
    std::stringstream lines(text);
    for (std::string row; std::getline(lines, row);) rows.push_back(row);
    // -1 means no numbered row has been seen yet, so the first one may carry any number: the
    // screen shows only a window of the flood.
    long previous = -1;
    for (size_t i = 0; i < rows.size(); ++i) {
        // Other text, such as the typed command or a prompt, is passed over without resetting the
        // count, so rows on both sides of it must still follow on.
        if (rows[i].rfind("row-", 0) != 0) continue;
        long n = std::atol(rows[i].c_str() + 4);
        // Rows 7, 9, 10 fail at the 9, since 8 was due. Rows 11, 12, 1 pass: the last may be the
        // first digit of 13. The whole text is returned so the failure message can show the
        // screen.
        if (previous >= 0 && n != previous + 1 && i + 1 != rows.size()) return text;
        previous = n;
    }
    return std::nullopt;
}

// Many callers at once while a pane floods: every reply whole and in its own format, and text
// typed call after call arrives in order.
TEST_F(AutomationEndToEndTest, CallsWhileAPaneFloodsAnswerWholeAndTypedTextKeepsItsOrder) {
    // Two panes, so that typing into one is tested while the other keeps the application busy.
    std::string flood = cliJSON({"launch", "--profile", "terminal", "--task", "flood", "--json"})["paneID"];
    std::string typing = cliJSON({"launch", "--profile", "terminal", "--task", "typing", "--json"})["paneID"];
    ASSERT_FALSE(flood.empty());
    ASSERT_FALSE(typing.empty());
    for (const auto& pane : {flood, typing})
        ASSERT_TRUE(testing::waitUntil([&] { return run("kestrune-cli", {"read-screen", pane}).exitStatus == 0; },
                                       std::chrono::seconds(20), std::chrono::milliseconds(100)));
    // read takes one line and echo prints it after "got:". Everything typed until Enter becomes
    // that one line, which shows whether the pieces arrived in order.
    ASSERT_EQ(run("kestrune-cli", {"send", typing, "read l; echo \"got:$l\"", "--submit"}).exitStatus, 0);
    // %g keeps six significant digits, so numbers up to 300000 print in full. From 1000000 on they
    // would turn into the form 1e+06 and the row check would misread them.
    ASSERT_EQ(run("kestrune-cli", {"send", flood, "seq -f 'row-%g' 1 300000; echo flood-done", "--submit"}).exitStatus, 0);

    // Shared by the callers: whichever sees the closing word ends the loop for all three. The
    // others notice at the top of their next round.
    std::atomic<bool> done{false};
    std::mutex mutex;
    std::vector<std::string> faults;
    int screens = 0;
    // The caller threads collect their failures here under the lock, and the main thread judges
    // the list once they have joined.
    auto fault = [&](std::string what) {
        std::lock_guard lock(mutex);
        faults.push_back(std::move(what));
    };
    // Nothing between here and the join may return early: destroying a thread that is still
    // joinable ends the process. That is why the checks in this stretch are EXPECT and not ASSERT.
    std::vector<std::thread> callers;
    for (int i = 0; i < 3; ++i)
        callers.emplace_back([&] {
            // Keeps the join below from waiting forever if the closing word never appears. It is
            // checked between rounds, so a round in progress can run past it.
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
            while (!done && std::chrono::steady_clock::now() < deadline) {
                auto screen = socketCall(socket, "readScreen", {{"paneID", flood}, {"lines", 20}});
                // An error reply has no string at this place, so it is counted along with a
                // missing reply.
                if (!screen || !(*screen)["result"]["screen"].is_string()) {
                    fault("readScreen: " + (screen ? screen->dump() : std::string("no reply")));
                    continue;
                }
                std::string text = (*screen)["result"]["screen"];
                if (auto bad = countingRowsFault(text)) fault("torn screen: " + *bad);
                if (text.find("flood-done") != std::string::npos) done = true;
                auto status = socketCall(socket, "paneStatus", {{"paneID", flood}});
                if (!status || !(*status)["result"]["status"].is_string())
                    fault("paneStatus: " + (status ? status->dump() : std::string("no reply")));
                // A call that must fail, mixed in with those that succeed, shows that replies are
                // not swapped between connections under load.
                auto missing = socketCall(socket, "readScreen", {{"paneID", "no-such-pane"}});
                if (!missing || (*missing)["error"].value("message", "") != "pane not found")
                    fault("unknown pane: " + (missing ? missing->dump() : std::string("no reply")));
                // Held to the end of the round. fault() locks the same mutex, which is not
                // recursive, so calling it below this line would deadlock.
                std::lock_guard lock(mutex);
                ++screens;
            }
        });
    // Grows with each word sent and ends as "got:w0-w1-" and so on up to "w11-". The prefix comes
    // only from the shell's echo, so the words as typed cannot match.
    std::string expected = "got:";
    for (int i = 0; i < 12; ++i) {
        std::string word = "w" + std::to_string(i) + "-";
        expected += word;
        // Each word goes over a new connection, and the next is sent only after the reply to this
        // one. The order checked is thus the order of the calls, not that of bytes in one stream.
        auto sent = socketCall(socket, "sendText", {{"paneID", typing}, {"text", word}});
        EXPECT_TRUE(sent && (*sent)["result"] == (Json{{"ok", true}})) << (sent ? sent->dump() : "no reply");
    }
    // Empty text with submit presses Enter alone. It ends the line that read is waiting for
    // without adding to the words.
    EXPECT_TRUE(socketCall(socket, "sendText", {{"paneID", typing}, {"text", ""}, {"submit", true}}));
    // After the joins no other thread touches faults and screens, so they are read below without
    // the lock.
    for (auto& c : callers) c.join();
    EXPECT_TRUE(done) << "the flood never ended on screen";
    EXPECT_GT(screens, 0);
    EXPECT_EQ(faults, std::vector<std::string>{});
    EXPECT_TRUE(testing::waitUntil(
        [&] { return run("kestrune-cli", {"read-screen", typing}).standardOutput.find(expected) != std::string::npos; },
        std::chrono::seconds(20), std::chrono::milliseconds(100)))
        << run("kestrune-cli", {"read-screen", typing}).standardOutput;
    EXPECT_EQ(run("kestrune-cli", {"close-pane", flood}).exitStatus, 0);
    EXPECT_EQ(run("kestrune-cli", {"close-pane", typing}).exitStatus, 0);
}

// Requests no reader may take are answered as bad input, and the application lives on: nested
// past the depth limit (which once overflowed its stack), more members than the limit, and ids
// past 64 bits (once rounded into another id).
TEST_F(AutomationEndToEndTest, RequestsPastTheLimitsAreAnsweredAndTheApplicationLivesOn) {
    // All the requests go over this one connection, so each answer also shows that the bad request
    // before it did not close the connection.
    testing::RawConnection c(socket);
    ASSERT_TRUE(c.connected());
    // Builds a request whose params object has the given number of members: wide(2) holds
    // {"k0":0,"k1":1}. The first of the two closing braces ends params and the second the request.
    auto wide = [](size_t keys) {
        std::string params = "{";
        for (size_t i = 0; i < keys; ++i) params += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
        return R"({"jsonrpc":"2.0","id":3,"method":"capabilities","params":)" + params + "}}\n";
    };
    // Each answered with its own id, read from the line; null where none reads.
    auto parseError = [](const char* id) {
        // Compared as a whole line, so the order of the members counts as well. -32700 is
        // JSON-RPC's code for a parse error.
        return std::string(R"({"jsonrpc":"2.0","id":)") + id + R"(,"error":{"code":-32700,"message":"parse error"}})";
    };
    c.send(R"({"jsonrpc":"2.0","id":1,"method":"capabilities","params":{"a":)" + std::string(60'000, '[') +
           std::string(60'000, ']') + ",\"b\":1}}\n");
    // The id stands before the nested part in the line, and the reply must still carry it although
    // the request as a whole is refused.
    EXPECT_EQ(c.line(std::chrono::seconds(30)), parseError("1"));
    c.send(wide(100'000));
    EXPECT_EQ(c.line(std::chrono::seconds(30)), parseError("3"));
    // The counterpart to the refusal above: 60,000 members are answered and 100,000 are not, so
    // the limit lies between them. Moving it outside that range breaks one of the two checks.
    c.send(wide(60'000));
    auto answered = c.line(std::chrono::seconds(30));
    EXPECT_EQ(parseJSON(answered.value_or("")).value_or(Json())["id"], 3) << answered.value_or("no reply");
    // The first is one below the smallest signed 64-bit number, the second has 30 digits. Neither
    // fits, and both sit in requests that are otherwise well formed.
    for (std::string id : {"-9223372036854775809", "123456789012345678901234567890"}) {
        c.send(R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"capabilities"})" "\n");
        // The reply must carry id 0, not a nearby number that could belong to another request of
        // the caller.
        EXPECT_EQ(c.line(), parseError("0")) << id;
    }
    // Asked by a new process over a new connection, so it tests the application and not just the
    // connection used above.
    EXPECT_EQ(run("kestrune-cli", {"capabilities"}).exitStatus, 0);
}

// Text the pane's input queue cannot take is an error, never "ok": the caller hears it.
TEST_F(AutomationEndToEndTest, TextPastAFullInputQueueIsAnErrorNeverOK) {
    std::string pane = cliJSON({"launch", "--profile", "terminal", "--task", "deaf", "--json"})["paneID"];
    ASSERT_FALSE(pane.empty());
    ASSERT_TRUE(testing::waitUntil([&] { return run("kestrune-cli", {"read-screen", pane}).exitStatus == 0; },
                                   std::chrono::seconds(20), std::chrono::milliseconds(100)));
    // A program that never reads its input, on a raw terminal: a line-mode terminal would take
    // the text itself and drop what overflows its line.
    ASSERT_EQ(run("kestrune-cli", {"send", pane, "stty raw -echo; printf 'deaf-%s\\n' ready; exec sleep 600", "--submit"})
                  .exitStatus,
              0);
    // The typed line contains deaf-%s, so deaf-ready can only be printf's output. As stty runs
    // before printf, seeing it also means the terminal is already raw. exec then replaces the
    // shell with sleep, so no shell is left to read the input.
    ASSERT_TRUE(testing::waitUntil(
        [&] { return run("kestrune-cli", {"read-screen", pane}).standardOutput.find("deaf-ready") != std::string::npos; },
        std::chrono::seconds(20), std::chrono::milliseconds(100)));
    // 1,048,576 bytes for each send, so the twelve sends below offer twelve mebibytes in all.
    std::string megabyte(size_t(1) << 20, 'x');
    size_t accepted = 0;
    std::vector<std::string> errors;
    for (int i = 0; i < 12; ++i) {
        auto sent = socketCall(socket, "sendText", {{"paneID", pane}, {"text", megabyte}});
        ASSERT_TRUE(sent) << "no reply to send " << i;
        // An accepted send counts in full. With the bound of six mebibytes checked below, at most
        // six of the twelve may succeed and at least six must report an error.
        if ((*sent)["result"] == Json{{"ok", true}}) accepted += megabyte.size();
        else errors.push_back((*sent)["error"].value("message", sent->dump()));
    }
    ASSERT_FALSE(errors.empty()) << "all twelve mebibytes were reported written";
    // Each refusal has to give this reason. An error of another kind, such as a lost pane, fails
    // the test and does not pass for a full queue.
    for (const auto& e : errors) EXPECT_NE(e.find("input queue full"), std::string::npos) << e;
    // The daemon's limit, the send that reached it and what the terminal itself holds.
    EXPECT_LE(accepted, size_t(6) << 20);
    EXPECT_EQ(run("kestrune-cli", {"close-pane", pane}).exitStatus, 0);
}

// Panes whose processes outlived an earlier run, in a workspace this run never shows.
TEST(AutomationBackgroundPanes, PanesOfAnUnshownWorkspaceAreReachedByIdAndUniqueName) {
    auto& supervisor = PTYDaemonSupervisor::shared();
    // The folders are set before the daemon is asked for, so that it is started from the binaries
    // under test.
    supervisor.setCandidateFolders({testing::binDir()});
    ASSERT_TRUE(supervisor.ensureRunning());
    // Starts a process in the daemon before any application runs. It prints its greeting and
    // becomes cat, which stays alive and repeats each line typed, so both old and new output can
    // be checked on its screen.
    auto spawn = [&](const std::string& id, const std::string& greeting) {
        PTYSpawnParams params{id, "/bin/sh", {"-c", "echo " + greeting + "; exec cat"}, {{"TERM", "xterm-256color"}}, 24, 80};
        auto r = supervisor.client()->call<PTYDaemonMethod::spawn>(params);
        ASSERT_TRUE(r && r->ok) << id;
    };
    spawn("pane-shown", "shown-ready");
    spawn("pane-hidden", "hidden-ready");
    spawn("twin-a", "twin-a-ready");
    spawn("twin-b", "twin-b-ready");
    // Describes a pane for the saved state. Its id must equal the one given to spawn, as that is
    // what ties the saved pane to the process already running.
    auto terminal = [](const std::string& id, const std::string& name) {
        AgentPane p;
        p.id = id;
        p.kind = AgentPane::Kind::terminal;
        p.name = name;
        p.launchProfileID = "terminal";
        return AgentPane::make(p);
    };
    WorkspaceState saved;
    // One pane of each pair goes into each workspace. "Twin" and "twin" differ in letter case
    // only, which makes the name ambiguous in a lookup that ignores case.
    saved.spaces = {
        WorkspaceSpace::make("front", "Front", "", WorkspaceSpace::Tint::blue, std::nullopt, std::nullopt, false,
                             std::nullopt, {}, {WorkspaceTab::make("front-tab", "main", {terminal("pane-shown", "shown"), terminal("twin-a", "Twin")})}),
        WorkspaceSpace::make("back", "Back", "", WorkspaceSpace::Tint::green, std::nullopt, std::nullopt, false,
                             std::nullopt, {}, {WorkspaceTab::make("back-tab", "main", {terminal("pane-hidden", "Builder"), terminal("twin-b", "twin")})}),
    };
    saved.selectedSpaceID = "front";
    // Has to be written before the application starts below, since this is the state it is meant
    // to come up with.
    ASSERT_TRUE(WorkspaceStateStorage::save(saved, UserDefaults::standard()));

    StartedApp app;
    // By id: the screen the process drew before this run, then what it echoes of new input.
    auto screen = run("kestrune-cli", {"read-screen", "pane-hidden"});
    EXPECT_EQ(screen.exitStatus, 0) << screen.standardError;
    EXPECT_NE(screen.standardOutput.find("hidden-ready"), std::string::npos) << screen.standardOutput;
    auto sent = run("kestrune-cli", {"send", "pane-hidden", "by-id-words", "--submit"});
    EXPECT_EQ(sent.exitStatus, 0) << sent.standardError;
    // By the pane's unique name, in any letter case.
    EXPECT_EQ(run("kestrune-cli", {"send", "builder", "by-name-words", "--submit"}).exitStatus, 0);
    // Both lines must be on the screen at the same moment, which shows that the id and the name
    // led to one and the same pane.
    EXPECT_TRUE(testing::waitUntil(
        [&] {
            std::string out = run("kestrune-cli", {"read-screen", "Builder"}).standardOutput;
            return out.find("by-id-words") != std::string::npos && out.find("by-name-words") != std::string::npos;
        },
        std::chrono::seconds(20), std::chrono::milliseconds(200)))
        << run("kestrune-cli", {"read-screen", "Builder"}).standardOutput;
    EXPECT_EQ(run("kestrune-cli", {"status", "BUILDER"}).standardOutput, "idle\n");
    // A name two panes share names neither.
    auto twin = run("kestrune-cli", {"read-screen", "twin"});
    // The refusal lists each candidate as id and name, so the caller can repeat the command with
    // an id.
    EXPECT_EQ(twin.exitStatus, 1);
    EXPECT_NE(twin.standardError.find("multiple panes named 'twin': twin-a (Twin), twin-b (twin) — retry with a paneID"),
              std::string::npos)
        << twin.standardError;
    EXPECT_EQ(run("kestrune-cli", {"status", "twin"}).exitStatus, 1);
    auto nobody = run("kestrune-cli", {"status", "nobody"});
    EXPECT_NE(nobody.standardError.find("pane not found"), std::string::npos) << nobody.standardError;

    // The daemon verb `kill` takes the name too, through the running app; an ambiguous name
    // kills nothing.
    auto twinKill = run("kestrune-cli", {"kill", "twin"});
    EXPECT_EQ(twinKill.exitStatus, 1);
    EXPECT_NE(twinKill.standardError.find("multiple panes named 'twin'"), std::string::npos) << twinKill.standardError;
    // Asks the daemon itself and not the application, so the checks see whether the process lives,
    // whatever the application reports. It is empty when the call fails or the daemon no longer
    // lists the pane.
    auto daemonPane = [&](const std::string& id) {
        auto hello = supervisor.client()->call<PTYDaemonMethod::hello>(NoParams{});
        if (hello)
            for (const auto& p : hello->panes)
                if (p.paneID == id) return std::optional<PTYPaneInfo>(p);
        return std::optional<PTYPaneInfo>();
    };
    EXPECT_TRUE(daemonPane("twin-a")->running && daemonPane("twin-b")->running);
    auto killed = run("kestrune-cli", {"kill", "builder", "--force"});
    EXPECT_EQ(killed.exitStatus, 0) << killed.standardError;
    EXPECT_EQ(killed.standardOutput, "killed builder\n");
    // The daemon may drop the pane or keep listing it as not running; either counts as killed. The
    // check polls because the process may end a little after the command returns.
    EXPECT_TRUE(testing::waitUntil([&] { auto p = daemonPane("pane-hidden"); return !p || !p->running; },
                                   std::chrono::seconds(20), std::chrono::milliseconds(100)));
    // The named kill must leave other panes alone, here one in another workspace.
    EXPECT_TRUE(daemonPane("pane-shown")->running);

    app.stop();
}

// A pane verb takes a pane's id or unique name in any workspace; a tab verb only the selected
// workspace's tabs, so a script naming a tab never reaches one the user is not looking at.
TEST(AutomationBackgroundPanes, PaneVerbsReachAnyWorkspaceAndTabVerbsOnlyTheSelectedOne) {
    auto terminal = [](const std::string& id, const std::string& name) {
        AgentPane p;
        p.id = id;
        p.kind = AgentPane::Kind::terminal;
        p.name = name;
        p.launchProfileID = "terminal";
        return AgentPane::make(p);
    };
    WorkspaceState saved;
    saved.spaces = {
        WorkspaceSpace::make("front", "Front", "", WorkspaceSpace::Tint::blue, std::nullopt, std::nullopt, false,
                             std::nullopt, {}, {WorkspaceTab::make("front-tab", "main", {terminal("pane-front", "front-shell")})}),
        WorkspaceSpace::make("back", "Back", "", WorkspaceSpace::Tint::green, std::nullopt, std::nullopt, false,
                             std::nullopt, {},
                             {WorkspaceTab::make("back-tab", "main", {terminal("pane-builder", "Builder")}),
                              WorkspaceTab::make("notes-tab", "Notes", {terminal("pane-notes", "notes-shell")})}),
    };
    saved.selectedSpaceID = "front";
    ASSERT_TRUE(WorkspaceStateStorage::save(saved, UserDefaults::standard()));
    StartedApp app;
    const std::string socket = (AppPaths::instanceRoot() / "kestrune.sock").string();
    // Runs a command that is expected to succeed and returns its output. It needs at least two
    // arguments, because the failure message reads args[1].
    auto ok = [](const std::vector<std::string>& args) {
        auto r = run("kestrune-cli", args);
        EXPECT_EQ(r.exitStatus, 0) << args[0] << " " << args[1] << ": " << r.standardError;
        return r.standardOutput;
    };
    // Reads the selection back through the listing and gives "" when no workspace is marked
    // selected, which matches no expected id.
    auto selectedWorkspace = [] {
        const Json listed = cliJSON({"list", "--json"});
        for (const auto& w : listed["workspaces"])
            if (w["selected"] == true) return w["id"].get<std::string>();
        return std::string();
    };
    // Keeps the order of the listing, so comparing two results also catches tabs that changed
    // places.
    auto tabsOf = [](const std::string& space) {
        std::vector<std::pair<std::string, std::string>> tabs;  // id, name
        const Json listed = cliJSON({"list", "--json"});
        for (const auto& w : listed["workspaces"])
            if (w["id"] == space)
                for (const auto& t : w["tabs"]) tabs.emplace_back(t["id"], t["name"]);
        return tabs;
    };
    using Tabs = std::vector<std::pair<std::string, std::string>>;
    // Back's tabs as saved. Every refused command below is followed by a comparison with this
    // list.
    const Tabs backTabs{{"back-tab", "main"}, {"notes-tab", "Notes"}};

    // A pane of the workspace not shown, by name: selecting it shows its workspace.
    EXPECT_EQ(ok({"select-pane", "builder"}), "selected pane pane-builder\n");
    // The next two commands depend on this switch: tabs are looked up in the shown workspace, so
    // "notes" and "MAIN" now mean Back's tabs although Front has a "main" as well.
    EXPECT_EQ(selectedWorkspace(), "back");
    EXPECT_EQ(ok({"select-tab", "notes"}), "selected tab notes-tab\n");
    EXPECT_EQ(ok({"select-tab", "MAIN"}), "selected tab back-tab\n");
    EXPECT_EQ(ok({"select-pane", "front-shell"}), "selected pane pane-front\n");
    EXPECT_EQ(selectedWorkspace(), "front");

    // With Front shown, every tab verb refuses Back's tabs, by name or by id, on the command line
    // and on the socket, and nothing changes: not the view, not Back's tabs.
    struct Refused {
        // Each case is the same request twice, as command-line words and as a socket method with
        // its params. The reference is repeated apart from them because the error must quote it.
        std::vector<std::string> args;
        std::string method;
        Json params;
        std::string reference;
    } refused[] = {
        {{"select-tab", "Notes"}, "selectTab", {{"tab", "Notes"}}, "Notes"},
        {{"select-tab", "notes-tab"}, "selectTab", {{"tab", "notes-tab"}}, "notes-tab"},
        {{"close-tab", "notes"}, "closeTab", {{"tab", "notes"}}, "notes"},
        {{"close-tab", "back-tab"}, "closeTab", {{"tab", "back-tab"}}, "back-tab"},
        {{"rename-tab", "Notes", "Taken"}, "renameTab", {{"tab", "Notes"}, {"name", "Taken"}}, "Notes"},
        {{"rename-tab", "notes-tab", "Taken"}, "renameTab", {{"tab", "notes-tab"}, {"name", "Taken"}}, "notes-tab"},
    };
    for (const auto& c : refused) {
        // The reference is quoted in the caller's own letters: closing "notes" must answer "no tab
        // named 'notes'", though the tab is called "Notes".
        const std::string expected = "no tab named '" + c.reference + "'";
        auto r = run("kestrune-cli", c.args);
        EXPECT_NE(r.exitStatus, 0) << c.args[0] << " " << c.args[1];
        EXPECT_NE(r.standardError.find(expected), std::string::npos) << c.args[0] << ": " << r.standardError;
        auto reply = socketCall(socket, c.method, c.params);
        ASSERT_TRUE(reply) << c.method;
        // -32602 is JSON-RPC's code for invalid params: the method exists, but its argument names
        // nothing it may act on.
        EXPECT_EQ((*reply)["error"]["code"], -32602) << reply->dump();
        EXPECT_EQ((*reply)["error"]["message"], expected) << reply->dump();
        // Checked after both attempts of each case, so a command that reported an error and still
        // switched the view or changed a tab is caught at that case.
        EXPECT_EQ(selectedWorkspace(), "front") << c.method << " " << c.reference;
        EXPECT_EQ(tabsOf("back"), backTabs) << c.method << " " << c.reference;
    }
    // A name both workspaces have is the shown workspace's own.
    EXPECT_EQ(ok({"rename-tab", "MAIN", "Front main"}), "renamed tab front-tab\n");
    EXPECT_EQ(tabsOf("front"), (Tabs{{"front-tab", "Front main"}}));
    // Back has a "main" too, and it must keep its name when Front's is renamed.
    EXPECT_EQ(tabsOf("back"), backTabs);

    // Renames a pane of the workspace that is not shown. The selection is checked afterwards,
    // since only selecting a pane may change the view.
    EXPECT_EQ(ok({"rename-pane", "Builder", "maker"}), "renamed pane pane-builder\n");
    EXPECT_EQ(ok({"status", "MAKER"}).empty(), false);
    EXPECT_EQ(selectedWorkspace(), "front");

    // Closing a tab once its workspace is shown.
    ok({"select-pane", "notes-shell"});
    // The command refused earlier now works, because selecting notes-shell has made Back the shown
    // workspace.
    ok({"close-tab", "Notes"});
    EXPECT_EQ(tabsOf("back"), (Tabs{{"back-tab", "main"}}));
    ok({"select-pane", "front-shell"});
    ok({"close-pane", "maker"});
    // Index 1 is Back, the second workspace saved. The pane was closed while Front was shown, and
    // its tab stays behind with no panes.
    EXPECT_TRUE(cliJSON({"list", "--json"})["workspaces"][1]["tabs"][0]["panes"].empty());

    auto nobody = run("kestrune-cli", {"select-pane", "nobody"});
    EXPECT_NE(nobody.exitStatus, 0);
    EXPECT_NE(nobody.standardError.find("pane not found"), std::string::npos) << nobody.standardError;
    app.stop();
}

// A pane or tab closed by the command line or an agent's MCP tool leaves its session record
// closed, as the pane's own close does; a pane left open keeps its record open.
TEST(AutomationClosing, PanesClosedByTheCommandLineAndMCPHaveTheirSessionRecordsClosed) {
    // Builds a codex pane with its id as its name, so the panes below can be told apart by either.
    auto agent = [](const std::string& id) {
        AgentPane p;
        p.id = id;
        p.kind = AgentPane::Kind::codex;
        p.name = id;
        p.launchProfileID = "codex";
        return AgentPane::make(p);
    };
    // Serves as the workspace's folder and as the working folder in the session records, so the
    // two agree.
    const std::string folder = testing::makeTempDir("closing").string();
    WorkspaceState saved;
    saved.spaces = {WorkspaceSpace::make(
        "space", "Space", "", WorkspaceSpace::Tint::blue, folder, std::nullopt, false, std::nullopt, {},
        {WorkspaceTab::make("main-tab", "main", {agent("pane-cli"), agent("pane-mcp"), agent("pane-kept")}),
         WorkspaceTab::make("cli-tab", "by-cli", {agent("pane-cli-tab")}),
         WorkspaceTab::make("mcp-tab", "by-mcp", {agent("pane-mcp-tab")})})};
    saved.selectedSpaceID = "space";
    ASSERT_TRUE(WorkspaceStateStorage::save(saved, UserDefaults::standard()));
    // Drives both the records written before the start and the check at the end, so a pane added
    // to the saved state belongs here too.
    const std::vector<std::string> panes{"pane-cli", "pane-mcp", "pane-kept", "pane-cli-tab", "pane-mcp-tab"};
    std::vector<AgentSessionRecord> records;
    for (const auto& id : panes) {
        AgentSessionRecord r;
        // The record takes the pane's own id, which is how the final check finds the record of
        // each pane.
        r.id = id;
        r.profileID = "codex";
        r.agentKind = AgentPane::Kind::codex;
        r.cwd = folder;
        r.sessionID = "thread-" + id;
        r.createdAt = r.lastSeenAt = dates::now();
        r.lastStatus = "idle";
        records.push_back(r);
    }
    // The test opens the same file the application uses, first to prepare it and later to read
    // back what the application wrote.
    AgentSessionStore store(AgentSessionStore::defaultFileURL());
    // Written before the application starts, and with all five records still open, so a record
    // found closed later was closed during this run.
    store.save(records);
    StartedApp app;
    EXPECT_EQ(run("kestrune-cli", {"close-pane", "pane-cli"}).exitStatus, 0);
    EXPECT_EQ(run("kestrune-cli", {"close-tab", "by-cli"}).exitStatus, 0);
    // Makes one tools/call request ending in a newline, since the server reads a message per line.
    auto call = [](int id, const std::string& tool, const Json& arguments) {
        return encodeJSON(Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"},
                               {"params", {{"name", tool}, {"arguments", arguments}}}}) + "\n";
    };
    const std::string session =
        encodeJSON(Json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"},
                        {"params", {{"protocolVersion", "2024-11-05"}, {"capabilities", Json::object()},
                                    {"clientInfo", {{"name", "e2e"}, {"version", "1"}}}}}}) + "\n" +
        encodeJSON(Json{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}) + "\n" +
        call(2, "kestrune_close_pane", {{"paneID", "pane-mcp"}}) + call(3, "kestrune_close_tab", {{"tab", "by-mcp"}});
    auto mcp = run("kestrune-mcp", {}, session);
    // Four messages went in and three lines come out: the notification is not answered. The output
    // is counted as text, so any stray line would fail this too.
    EXPECT_EQ(std::count(mcp.standardOutput.begin(), mcp.standardOutput.end(), '\n'), 3) << mcp.standardOutput;
    EXPECT_EQ(mcp.standardOutput.find("\"isError\":true"), std::string::npos) << mcp.standardOutput;
    // The registry writes its file once per turn of the application's loop.
    std::map<std::string, bool> closed;
    // Reloads the file on each try. The map is emptied first so that nothing from an earlier read
    // can complete the count.
    const bool written = testing::waitUntil([&] {
        closed.clear();
        for (const auto& r : store.load(Date{})) closed[r.id] = r.isClosed;
        // Waits for all five records and for the last tab asked to close. Checking the rest only
        // then keeps a file caught halfway from failing the test.
        return closed.size() == panes.size() && closed["pane-mcp-tab"];
    }, std::chrono::seconds(30), std::chrono::milliseconds(100));
    EXPECT_TRUE(written);
    // One comparison covers both outcomes: the record must be closed for four ids and open for
    // pane-kept.
    for (const auto& id : panes) EXPECT_EQ(closed[id], id != "pane-kept") << id;
    app.stop();
}

// Counts the entries Linux lists under the process's fd folder. The iterator's own descriptor
// belongs to the test process and is not counted. For a process that has ended the folder cannot
// be opened and the iterator throws.
size_t openDescriptors(pid_t pid) {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) ++n;
    return n;
}

// Out of descriptors, a launch is refused with the reason and the application runs on (a Qt
// thread that cannot make its wake-up pipe once aborted it, losing the window).
TEST(AutomationDescriptors, ALaunchWithoutDescriptorsIsRefusedAndTheApplicationRunsOn) {
    StartedApp app;
    // The calls below would act on the wrong target with a pid of 0 or less; prlimit takes 0 as
    // the calling process.
    ASSERT_GT(app, 0);
    // It raised its soft limit to the hard one at start.
    rlimit raised{};
    // With no new limits given, prlimit only reads the current ones of the other process.
    ASSERT_EQ(::prlimit(app, RLIMIT_NOFILE, nullptr, &raised), 0);
    EXPECT_EQ(raised.rlim_cur, raised.rlim_max);
    // Now a limit that leaves room for a few panes only.
    // One count for both: the application opens and closes descriptors as it starts, and a soft
    // limit above the hard one is refused.
    const rlim_t room = openDescriptors(app) + 80;
    // With 60 descriptors open the room is 140, and both limits become 140. Lowering the hard
    // limit too keeps the application from simply raising its soft limit again.
    rlimit tight{room, room};
    ASSERT_EQ(::prlimit(app, RLIMIT_NOFILE, &tight, nullptr), 0);
    std::string refusal;
    std::vector<std::string> panes;
    // Stops at the first refusal. The 40 is only a bound, in case launches never run out of room.
    for (int i = 0; i < 40 && refusal.empty(); ++i) {
        auto launched = run("kestrune-cli", {"launch", "--profile", "terminal", "--json"});
        // A return of 0 means the child is still running. This is checked before the launch
        // result, so that an application that ended is reported as such and not as a refused
        // launch.
        ASSERT_EQ(::waitpid(app, nullptr, WNOHANG), 0) << "the application ended at launch " << i;
        if (launched.exitStatus == 0) {
            if (auto j = parseJSON(launched.standardOutput); j && (*j)["paneID"].is_string()) panes.push_back((*j)["paneID"]);
        } else {
            refusal = launched.standardOutput;  // with --json the error object comes here
        }
    }
    // Also fails when all 40 launches went through, because the refusal is then still empty.
    EXPECT_NE(refusal.find("too many open files"), std::string::npos) << refusal;
    // At least one launch has to succeed first, so the refusal is known to come from running out
    // and not from a limit that was too tight from the start.
    EXPECT_FALSE(panes.empty());
    // Asked while the limits are still tight and the panes still open, so the application must
    // answer with hardly any descriptors left.
    EXPECT_EQ(run("kestrune-cli", {"capabilities"}).exitStatus, 0);
    for (const auto& p : panes) (void)run("kestrune-cli", {"close-pane", p});
    app.stop();
}

}  // namespace
}  // namespace kestrune
