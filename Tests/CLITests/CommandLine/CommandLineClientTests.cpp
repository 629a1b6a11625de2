/*
 * Runs the built programs as child processes and checks their exit status, their two output
 * streams and the requests they send. Fake servers stand in for the application and the daemon
 * where a test needs a chosen answer, and a real daemon runs where its own state matters. A
 * scratch instance root ties them together: the client finds both sockets through environment
 * variables, so each test works on sockets and files of its own. The statuses expected of the
 * client are 0 for success, 1 for a request refused or not carried out, 2 for a usage error and 3
 * for a peer that is gone or whose answer cannot be read.
 */
#include <csignal>
#include <filesystem>
#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <nlohmann/json.hpp>

#include "../FakeAutomationServer.h"
#include "Automation/AutomationClient.h"
#include "Automation/AutomationWire.h"
#include "CommandLineClient.h"
#include "DaemonWire/PTYDaemonWire.h"
#include "KestruneVersion.h"

// POSIX leaves this declaration to the program. The two direct posix_spawn calls below hand it to
// their child, which so inherits the environment of the test process.
extern char** environ;

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using testing::FakeAutomationServer;
using testing::runProgram;

// The client ends the text with a newline that usageText itself does not have;
// UsageTextLinesUpTheDaemonVerbs checks that it has none.
const std::string usage = std::string(cli::usageText) + "\n";

// One scratch instance root with a fake application listening on its automation socket.
struct App {
    // Must stay before the server: members are initialised in the order they are declared, and the
    // server's socket path is built from the root.
    fs::path root = testing::makeTempDir("app");
    // The client looks for the application under this file name in KESTRUNE_ROOT.
    FakeAutomationServer server{root / "kestrune.sock"};
    SubprocessResult run(const std::vector<std::string>& args,
                         std::map<std::string, std::optional<std::string>> env = {}) {
        // emplace leaves a key that is already there, so a test can pass a KESTRUNE_ROOT of its
        // own and still call run, as the unreachable case of
        // EveryVerbFailsWithOneStatusAndAJSONError does.
        env.emplace("KESTRUNE_ROOT", root.string());
        // The last argument is the folder the program works in. BrowserScreenshotWritesTheImage
        // relies on it: it passes the bare name shot.png and reads the file back from the root.
        return runProgram("kestrune-cli", args, env, std::nullopt, root.string());
    }
};

// Each case fixes the status and the full text of both streams, so a message that moves to the
// other stream fails as surely as a changed word.
TEST(CommandLineClient, UsageAndUsageErrors) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    };
    // Builds the expected error: the message, an empty line, then the whole usage text or, once
    // the verb is known, that verb's line. A message m with "list [--json]" gives m, an empty line
    // and "usage: kestrune list [--json]".
    auto usageError = [](const std::string& m, const std::string& verbLine = "") {
        return m + "\n\n" + (verbLine.empty() ? usage : "usage: kestrune " + verbLine + "\n");
    };
    // The --json word has an effect even where it stands wrongly: before the verb it is itself the
    // unknown command, after --profile it is no value, and in both cases the error still comes as
    // an object. "--json=yes" is not that word and browser-screenshot does not take it, so those
    // two errors stay plain text on standard error.
    const Case cases[] = {
        // No verb at all is a usage error like the others.
        {{}, 2, "", usage},
        {{"help"}, 0, usage, ""},
        {{"-h"}, 0, usage, ""},
        {{"--help"}, 0, usage, ""},
        {{"HELP"}, 2, "", usageError("unknown command: HELP")},
        {{"--json", "list"}, 2, "{\n  \"error\": {\n    \"code\": \"usage\",\n    \"message\": \"unknown command: --json\"\n  }\n}\n", ""},
        {{"launch", "--profile"}, 2, "", usageError("--profile requires a value", "launch --profile <id> [--worktree] [--task <text>] [<task>] [--json]")},
        // The next option is no value, and neither is nothing after "=".
        {{"launch", "--profile", "--json"}, 2, "{\n  \"error\": {\n    \"code\": \"usage\",\n    \"message\": \"--profile requires a value (a value beginning with '-' is given as --profile=VALUE)\"\n  }\n}\n", ""},
        {{"launch", "--profile="}, 2, "", usageError("--profile requires a value", "launch --profile <id> [--worktree] [--task <text>] [<task>] [--json]")},
        {{"launch", "--profile", "claude", "--task", ""}, 2, "", usageError("--task requires a value", "launch --profile <id> [--worktree] [--task <text>] [<task>] [--json]")},
        {{"launch", "fix"}, 2, "", usageError("launch requires --profile <id>", "launch --profile <id> [--worktree] [--task <text>] [<task>] [--json]")},
        {{"launch", "--profile", "claude", "fix", "the"}, 2, "", usageError("unexpected argument: the", "launch --profile <id> [--worktree] [--task <text>] [<task>] [--json]")},
        {{"launch", "two words", "--task", "t", "--profile", "codex"}, 2, "", usageError("unexpected argument: two words", "launch --profile <id> [--worktree] [--task <text>] [<task>] [--json]")},
        {{"close-tab"}, 2, "", usageError("close-tab requires <tab>", "close-tab <tab> [--json]")},
        {{"rename-tab", "t"}, 2, "", usageError("rename-tab requires <tab> <name>", "rename-tab <tab> <name> [--json]")},
        {{"close-pane"}, 2, "", usageError("close-pane requires <pane>", "close-pane <pane> [--json]")},
        {{"send", "P", "--text-with-dashes"}, 2, "", usageError("unknown option: --text-with-dashes", "send <pane> <text> [--submit] [--json]")},
        {{"send", "P", "ls -la", "extra"}, 2, "", usageError("unexpected argument: extra", "send <pane> <text> [--submit] [--json]")},
        {{"read-screen", "--lines", "5"}, 2, "", usageError("read-screen requires <pane>", "read-screen <pane> [--lines <n>] [--json]")},
        {{"read-screen", "P", "--lines"}, 2, "", usageError("--lines requires a value", "read-screen <pane> [--lines <n>] [--json]")},
        {{"read-screen", "P", "--json=yes"}, 2, "", usageError("--json takes no value", "read-screen <pane> [--lines <n>] [--json]")},
        {{"read-screen", "P", "--lines", "0"}, 2, "", usageError("--lines requires a number of lines from 1 up, not \"0\"", "read-screen <pane> [--lines <n>] [--json]")},
        {{"read-screen", "P", "--lines=-5"}, 2, "", usageError("--lines requires a number of lines from 1 up, not \"-5\"", "read-screen <pane> [--lines <n>] [--json]")},
        // With --json a usage error is the error object, on standard output.
        {{"read-screen", "P", "--lines", "abc", "--json"}, 2, "{\n  \"error\": {\n    \"code\": \"usage\",\n    \"message\": \"--lines requires a number of lines from 1 up, not \\\"abc\\\"\"\n  }\n}\n", ""},
        {{"nosuch", "--json"}, 2, "{\n  \"error\": {\n    \"code\": \"usage\",\n    \"message\": \"unknown command: nosuch\"\n  }\n}\n", ""},
        {{"kill"}, 2, "", usageError("kill requires <paneID> or a pane name (see `kestrune ps`)", "kill <paneID> [--force] [--json] stop one agent, by id or unique pane name (term→grace→group-kill; --force = SIGKILL)")},
        {{"list", "--extra"}, 2, "", usageError("unknown option: --extra", "list [--json]")},
        {{"browser-type", "P", "1"}, 2, "", usageError("browser-type requires <pane> <ref> <text>", "browser-type <pane> <ref> <text> [--json]")},
        {{"browser-screenshot"}, 2, "", usageError("browser-screenshot requires <pane>", "browser-screenshot <pane> --out <file>")},
        {{"browser-screenshot", "P", "--out"}, 2, "", usageError("--out requires a value", "browser-screenshot <pane> --out <file>")},
        {{"browser-screenshot", "P", "--json", "--out", "x"}, 2, "", usageError("unknown option: --json", "browser-screenshot <pane> --out <file>")},
        // A word beginning with '-' is never a text: a mistyped option must not launch.
        {{"launch", "--profile", "X", "-x"}, 2, "", usageError("unknown option: -x (a text beginning with '-' goes after --)", "launch --profile <id> [--worktree] [--task <text>] [<task>] [--json]")},
        {{"launch", "-w", "--profile", "X"}, 2, "", usageError("unknown option: -w (a text beginning with '-' goes after --)", "launch --profile <id> [--worktree] [--task <text>] [<task>] [--json]")},
        {{"send", "P", "-x", "--json"}, 2, "{\n  \"error\": {\n    \"code\": \"usage\",\n    \"message\": \"unknown option: -x (a text beginning with '-' goes after --)\"\n  }\n}\n", ""},
        {{"help", "send"}, 0, "usage: kestrune send <pane> <text> [--submit] [--json]\n", ""},
        {{"help", "stop-all"}, 0, "usage: kestrune stop-all [--json]                stop every agent and the daemon (headless Alt+Super+Q)\n", ""},
        {{"help", "nosuch"}, 2, "", usageError("unknown command: nosuch")},
        {{"help", "send", "list"}, 2, "", usageError("unexpected argument: list", "send <pane> <text> [--submit] [--json]")},
        {{"help", "send", "--help"}, 0, "usage: kestrune send <pane> <text> [--submit] [--json]\n", ""},
    };
    // One application serves all the cases, since none of them may reach it; the empty request
    // list after the loop proves that for the whole table.
    App app;
    for (const auto& c : cases) {
        std::string label;
        for (const auto& a : c.args) label += a + " ";
        auto r = app.run(c.args);
        EXPECT_EQ(r.exitStatus, c.status) << label;
        EXPECT_EQ(r.standardOutput, c.out) << label;
        EXPECT_EQ(r.standardError, c.err) << label;
    }
    EXPECT_TRUE(app.server.requests().empty());
}

// The descriptions of the daemon verbs must begin in the same column, which each line keeps by its
// own padding. A longer synopsis in one of these lines therefore needs its padding changed with
// it.
TEST(CommandLineClient, UsageTextLinesUpTheDaemonVerbs) {
    std::string text(cli::usageText);
    EXPECT_NE(text.back(), '\n');
    for (const char* description : {"list daemon panes", "stop one agent", "stop every agent"}) {
        size_t at = text.find(description);
        // Without this stop, a description that is not found would go into the column arithmetic
        // as npos.
        ASSERT_NE(at, std::string::npos);
        // rfind gives the newline before the line, and one more is the line's first character. On
        // the first line rfind gives npos, and npos + 1 wraps to 0, which is that line's start.
        size_t lineStart = text.rfind('\n', at) + 1;
        EXPECT_EQ(at - lineStart, 44u) << description;  // column 45
    }
}

// Follows words from the command line into the JSON request. The parameters are compared as a
// whole object, so a missing member and an extra one both fail.
TEST(CommandLineClient, RequestsCarryTheParsedArguments) {
    struct Case {
        std::vector<std::string> args;
        std::string method;
        Json params;
    };
    // The cases fix the rules of reading: the form with "=" takes a value that begins with a dash,
    // "--task=a=b" is split at its first "=", and of two --profile options the last one counts. A
    // lone "-" is a text. The line count goes out as a number, so "+7" becomes 7, while a browser
    // ref stays the string "3". A task that was not given is left out of the parameters.
    const Case cases[] = {
        {{"list"}, "listWorkspaces", Json::object()},
        {{"launch", "--profile", "claude", "fix"}, "launchProfile",
         {{"profile", "claude"}, {"worktree", false}, {"task", "fix"}}},
        {{"launch", "--task", "from option", "--worktree", "--profile", "codex"}, "launchProfile",
         {{"profile", "codex"}, {"worktree", true}, {"task", "from option"}}},
        {{"launch", "--profile=--json", "word"}, "launchProfile",
         {{"profile", "--json"}, {"worktree", false}, {"task", "word"}}},
        {{"launch", "--profile=claude", "--profile", "x"}, "launchProfile", {{"profile", "x"}, {"worktree", false}}},
        {{"send", "P", "ls -la"}, "sendText", {{"paneID", "P"}, {"text", "ls -la"}, {"submit", false}}},
        {{"launch", "--profile", "claude", "--", "-x"}, "launchProfile",
         {{"profile", "claude"}, {"worktree", false}, {"task", "-x"}}},
        {{"send", "P", "-"}, "sendText", {{"paneID", "P"}, {"text", "-"}, {"submit", false}}},
        {{"read-screen", "P", "--lines", "12"}, "readScreen", {{"paneID", "P"}, {"lines", 12}}},
        {{"read-screen", "P", "--lines", "+7"}, "readScreen", {{"paneID", "P"}, {"lines", 7}}},
        {{"rename-tab", "main", "New name"}, "renameTab", {{"tab", "main"}, {"name", "New name"}}},
        {{"close-tab", "Build"}, "closeTab", {{"tab", "Build"}}},
        {{"create-browser-pane"}, "createBrowserPane", Json::object()},
        {{"create-browser-pane", "--url", "example.org"}, "createBrowserPane", {{"url", "example.org"}}},
        {{"browser-type", "P", "3", "hello"}, "browserType", {{"paneID", "P"}, {"ref", "3"}, {"text", "hello"}}},
        {{"send", "P", "--", "--text"}, "sendText", {{"paneID", "P"}, {"text", "--text"}, {"submit", false}}},
        {{"send", "--submit", "P", "--", "-h"}, "sendText", {{"paneID", "P"}, {"text", "-h"}, {"submit", true}}},
        {{"read-screen", "P", "--lines=4"}, "readScreen", {{"paneID", "P"}, {"lines", 4}}},
        {{"launch", "--profile=codex", "--task=a=b"}, "launchProfile",
         {{"profile", "codex"}, {"worktree", false}, {"task", "a=b"}}},
    };
    App app;
    // The same answer is set for each of these methods and holds what the different verbs look
    // for, such as a screen for read-screen and a list of workspaces for list. Members a verb has
    // no use for must not disturb it.
    for (const char* m : {"listWorkspaces", "launchProfile", "sendText", "readScreen", "renameTab", "closeTab",
                          "createBrowserPane", "browserType"})
        app.server.reply(m, {{"ok", true}, {"workspaces", Json::array()}, {"paneID", "P"}, {"tabID", "T"},
                             {"screen", ""}});
    for (const auto& c : cases) {
        std::string label;
        for (const auto& a : c.args) label += a + " ";
        auto r = app.run(c.args);
        EXPECT_EQ(r.exitStatus, 0) << label << r.standardError;
        // The server's list grows over the loop, so the last entry belongs to the run just made.
        auto requests = app.server.requests();
        // back() on an empty list is undefined, so a command that sent nothing must end the test
        // here.
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.back()["method"], c.method) << label;
        // Each command runs in a new process, so its request is expected to have the id 1 again.
        EXPECT_EQ(requests.back()["id"], 1) << label;
        EXPECT_EQ(requests.back()["params"], c.params) << label;
    }
}

// Gives the fake application fixed answers and checks the text made from them for people and for
// scripts. The answers leave out optional members on purpose of the test: a pane without a name, a
// workspace without a path, a tab without panes.
TEST(CommandLineClient, HumanAndJSONOutput) {
    App app;
    // This pane has no name and is listed by its kind, "claude"; the next one has both and is
    // listed as "Reviewer".
    Json pane = {{"id", "P1"}, {"kind", "claude"}, {"status", "running"}, {"worktreePath", "/w"}};
    Json named = {{"id", "P2"}, {"name", "Reviewer"}, {"kind", "codex"}, {"status", "idle"}};
    app.server.reply("listWorkspaces",
                     {{"workspaces",
                       {{{"id", "/p/api"}, {"name", "api"}, {"path", "/p/api"}, {"selected", true},
                         {"tabs",
                          {{{"id", "T1"}, {"name", "Main"}, {"panes", {pane, named}}},
                           {{"id", "T2"}, {"name", "Empty"}, {"panes", Json::array()}}}}},
                        {{"id", "x"}, {"name", "scratch"}, {"selected", false}, {"tabs", Json::array()}}}}});
    app.server.reply("capabilities", {{"schemaVersion", 1}, {"methods", {"listWorkspaces", "info"}}});
    app.server.reply("launchProfile", {{"paneID", "NP"}, {"tabID", "NT"}});
    // The answer holds no pane id, so "closed pane typed-id" can only repeat the word from the
    // command line.
    app.server.reply("closePane", {{"ok", true}});
    // The answer names another tab than the word typed, "main", so the output shows that the id
    // printed is the one from the answer.
    app.server.reply("selectTab", {{"tabID", "T9"}});
    app.server.reply("readScreen", {{"screen", "line 1\n  line 2"}});
    app.server.reply("paneStatus", {{"status", "blocked"}});
    // A value that reads like an error is still a value: it goes to standard output with status 0.
    app.server.reply("browserEval", {{"value", "error: boom"}});

    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    // In the list the star marks the selected workspace, and the others get a blank in its place
    // so that the names line up. An empty tab says "(empty)" and a missing path "(no path)".
    const Case cases[] = {
        {{"list"},
         "* api (/p/api)\n    Main [T1]: claude [running] P1, Reviewer [idle] P2\n    Empty [T2]: (empty)\n"
         "  scratch (no path)\n\n"},
        {{"capabilities"}, "schema 1: listWorkspaces, info\n"},
        {{"launch", "--profile", "claude"}, "launched NP in tab NT\n"},
        {{"close-pane", "typed-id"}, "closed pane typed-id\n"},
        {{"close-pane", "typed-id", "--json"}, "{\n  \"ok\": true\n}\n"},
        {{"select-tab", "main"}, "selected tab T9\n"},
        {{"read-screen", "P"}, "line 1\n  line 2\n"},
        {{"status", "P"}, "blocked\n"},
        {{"browser-eval", "P", "throw 1"}, "error: boom\n"},
        {{"launch", "--profile", "claude", "--json"}, "{\n  \"paneID\": \"NP\",\n  \"tabID\": \"NT\"\n}\n"},
    };
    for (const auto& c : cases) {
        auto r = app.run(c.args);
        EXPECT_EQ(r.exitStatus, 0) << c.args[0] << r.standardError;
        EXPECT_EQ(r.standardOutput, c.out) << c.args[0];
        EXPECT_EQ(r.standardError, "");
    }

    // A count past what the screen holds gets what it holds, and a word on it where errors go.
    for (bool json : {false, true}) {
        std::vector<std::string> args = {"read-screen", "P", "--lines", "1000"};
        if (json) args.push_back("--json");
        auto many = app.run(args);
        EXPECT_EQ(many.exitStatus, 0);
        EXPECT_EQ(many.standardOutput, json ? "{\n  \"screen\": \"line 1\\n  line 2\"\n}\n" : "line 1\n  line 2\n");
        EXPECT_EQ(many.standardError, "kestrune: read 2 of the 1000 lines asked for: the pane's screen holds no more "
                                      "(read-screen reads the visible screen only)\n");
    }
    // Asking for just the two lines there are is no shortfall, so nothing is said.
    EXPECT_EQ(app.run({"read-screen", "P", "--lines", "2"}).standardError, "");

    // --json sorts keys at every level and leaves absent members out.
    auto r = app.run({"list", "--json"});
    auto parsed = parseJSON(r.standardOutput);
    ASSERT_TRUE(parsed) << r.standardOutput;
    const Json& first = (*parsed)["workspaces"][0];
    std::vector<std::string> keys;
    for (auto it = first.begin(); it != first.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "path", "selected", "tabs"}));
    // Positions in the raw text show the order as printed. The first match of each string lies in
    // pane P1, where "kind" must come before "status".
    EXPECT_LT(r.standardOutput.find("\"kind\": \"claude\""), r.standardOutput.find("\"status\": \"running\""));
    // The second workspace was answered without a path, and the first pane without a name. Both
    // members must be missing from the output, not present as null.
    EXPECT_FALSE((*parsed)["workspaces"][1].contains("path"));
    EXPECT_FALSE(first["tabs"][0]["panes"][0].contains("name"));

    // The second application lives only inside the lambda, so its other answer to listWorkspaces
    // leaves the first one's answers alone.
    auto emptyList = [&] {
        App empty;
        empty.server.reply("listWorkspaces", {{"workspaces", Json::array()}});
        return empty.run({"list"});
    }();
    // A list without workspaces still prints its closing newline, the same one that makes the
    // empty line at the end of the longer list above.
    EXPECT_EQ(emptyList.standardOutput, "\n");
}

// Output that does not reach its reader is no success: a full disk is said and fails; a reader
// that closed its pipe ends the command as SIGPIPE does, without a word, also when SIGPIPE was
// ignored by whoever started it.
TEST(CommandLineClient, OutputThatCannotBeWrittenIsNoSuccess) {
    const std::string cli = (testing::binDir() / "kestrune-cli").string();
    // The shell is there for the redirection to /dev/full, a device on which each write fails for
    // lack of space. The word after the script becomes $0, and exec puts the client in the shell's
    // place, so the status read here is the client's own.
    SubprocessOptions full;
    full.executable = "/bin/sh";
    full.arguments = {"-c", "exec \"$0\" --version >/dev/full", cli};
    auto r = runSubprocess(full);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->exitStatus, 1);
    EXPECT_EQ(r->standardError, "kestrune: cannot write the output: No space left on device\n");

    // The child is started by hand here, because the test needs a standard output whose reader is
    // gone and must choose how SIGPIPE stands when the child begins.
    for (bool ignored : {false, true}) {
        SCOPED_TRACE(ignored ? "SIGPIPE ignored" : "SIGPIPE as it comes");
        int output[2], errors[2];
        ASSERT_EQ(::pipe(output), 0);
        ASSERT_EQ(::pipe(errors), 0);
        ::close(output[0]);  // the reader is gone before anything is written
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // In the child, the write ends of the two pipes become standard output and standard error.
        posix_spawn_file_actions_adddup2(&actions, output[1], 1);
        posix_spawn_file_actions_adddup2(&actions, errors[1], 2);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        // An ignored signal stays ignored across exec. For the ordinary case the attributes
        // therefore reset SIGPIPE to its default in the child, whatever the test process had set.
        if (!ignored) {
            posix_spawnattr_setsigdefault(&attributes, &pipeSignal);
            posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
        }
        // posix_spawn has an attribute that sets signals to default but none that ignores them.
        // The test process therefore takes on the wanted setting itself for the moment of the
        // spawn, and the child inherits it.
        auto previous = std::signal(SIGPIPE, ignored ? SIG_IGN : SIG_DFL);
        // posix_spawn takes pointers to non-const characters but does not change the strings,
        // which is why the casts are allowed. The null pointer ends the list.
        std::vector<char*> argv{const_cast<char*>(cli.c_str()), const_cast<char*>("--help"), nullptr};
        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, cli.c_str(), &actions, &attributes, argv.data(), environ);
        // The setting holds for the whole test process, so it is put back right after the spawn,
        // before a check can leave the function.
        std::signal(SIGPIPE, previous);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        ::close(output[1]);
        ::close(errors[1]);
        // Checked after the signal setting, the spawn objects and the write ends have been dealt
        // with, so a failed spawn does not leave them behind for later tests.
        ASSERT_EQ(spawned, 0);
        std::string said;
        char buffer[256];
        // The loop ends when no process holds the write end of the errors pipe. The parent closed
        // its own copy above; with that copy open, read would wait forever after the child had
        // ended.
        for (ssize_t n; (n = ::read(errors[0], buffer, sizeof buffer)) > 0;) said.append(buffer, size_t(n));
        ::close(errors[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // The client must die of the signal itself. A normal exit with status 141, the number a
        // shell shows for SIGPIPE (128 + 13), would not pass.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << status;
        EXPECT_EQ(said, "");
    }
}

// Sets up four kinds of bad answer: an error from the application, a connection closed without an
// answer, a result of the wrong shape, and an acknowledgement that says no. The first and the last
// give status 1, since the application did answer; the other two give 3.
TEST(CommandLineClient, FailuresAndExitStatuses) {
    App app;
    app.server.fail("selectPane", -32002, "no pane with id X");
    app.server.hangUp("renamePane");
    // This is a well-formed reply with the right id, but its result has "state" where the client
    // needs "status". The client must say that it could not read the answer and not print an empty
    // status.
    app.server.raw("paneStatus", R"({"jsonrpc":"2.0","id":1,"result":{"state":"idle"}})");
    app.server.reply("sendText", {{"ok", false}});

    auto rpc = app.run({"select-pane", "X"});
    EXPECT_EQ(rpc.exitStatus, 1);
    EXPECT_EQ(rpc.standardError, "select-pane failed: no pane with id X\n");
    EXPECT_EQ(rpc.standardOutput, "");

    auto io = app.run({"rename-pane", "X", "n"});
    EXPECT_EQ(io.exitStatus, 3);
    EXPECT_EQ(io.standardError, "rename-pane failed: Kestrune closed the connection before it answered\n");

    auto decode = app.run({"status", "X"});
    EXPECT_EQ(decode.exitStatus, 3);
    EXPECT_EQ(decode.standardError, "status failed: Kestrune's answer could not be read\n");

    // An acknowledgement that says ok false is reported, not taken as success.
    auto refused = app.run({"send", "X", "hi"});
    EXPECT_EQ(refused.exitStatus, 1);
    EXPECT_EQ(refused.standardOutput, "");
    EXPECT_NE(refused.standardError, "");
    auto refusedJSON = app.run({"send", "X", "hi", "--json"});
    EXPECT_EQ(refusedJSON.exitStatus, 1);
    EXPECT_EQ(refusedJSON.standardError, "");
    auto refusal = parseJSON(refusedJSON.standardOutput);
    ASSERT_TRUE(refusal) << refusedJSON.standardOutput;
    // The code is a word here because the client itself reached this verdict from an ok of false.
    // An error sent by the server keeps its number, as the next test shows with -32004.
    EXPECT_EQ((*refusal)["error"]["code"], "refused");

    fs::path missing = testing::makeTempDir("noapp");
    // The first root exists but holds no socket. The second has a folder name of 110 characters,
    // which makes the socket path longer than the 108 bytes a Unix socket address holds on Linux,
    // so it fails before any connection. Both must give the same message and status.
    for (const std::string& root : {missing.string(), missing.string() + "/" + std::string(110, 'r')}) {
        auto r = runProgram("kestrune-cli", {"list"}, {{"KESTRUNE_ROOT", root}});
        EXPECT_EQ(r.exitStatus, 3);
        EXPECT_EQ(r.standardOutput, "");
        EXPECT_EQ(r.standardError, "Kestrune isn't reachable — is it running with automation enabled? (" + root +
                                       "/kestrune.sock)\n");
    }
}

// Every verb, against an app and a daemon that answer every call with an error, and against none:
// the same status with or without --json; the error object on standard output with it, a
// sentence on standard error without it.
TEST(CommandLineClient, EveryVerbFailsWithOneStatusAndAJSONError) {
    // The commands are split at blanks, so no single argument here can contain one.
    // browser-screenshot is not in the list: it refuses --json, which each of these commands is
    // given in turn.
    const char* commands[] = {"list", "capabilities", "launch --profile p", "close-tab T", "select-tab T",
                              "rename-tab T n", "select-pane P", "close-pane P", "rename-pane P n", "send P x",
                              "read-screen P", "status P", "create-browser-pane", "browser-navigate P u",
                              "browser-snapshot P", "browser-click P 1", "browser-type P 1 x", "browser-eval P 1",
                              "ps", "kill P", "stop-all"};
    // These verbs talk to the daemon, so in the unreachable case their message must name the
    // daemon's socket and not the application's.
    const std::set<std::string> daemonVerbs = {"ps", "kill", "stop-all"};
    App app;
    FakeAutomationServer daemon(app.root / "d.sock");
    for (const char* m : {"listWorkspaces", "capabilities", "launchProfile", "closeTab", "selectTab", "renameTab",
                          "selectPane", "closePane", "renamePane", "sendText", "readScreen", "paneStatus",
                          "createBrowserPane", "browserNavigate", "browserSnapshot", "browserClick", "browserType",
                          "browserEval", "browserScreenshot"})
        app.server.fail(m, -32004, "nothing called that");
    // ps, kill and stop-all send these methods. The daemon answers them with the same code and
    // text as the application does, so one expectation fits all verbs.
    for (const char* m : {"hello", "kill", "shutdown"}) daemon.fail(m, -32004, "nothing called that");
    // The folder exists and is empty, so both socket paths built from it lead nowhere.
    const fs::path nowhere = testing::makeTempDir("nowhere");
    std::map<std::string, std::optional<std::string>> reachable = {{"KESTRUNE_REZU_SOCKET", (app.root / "d.sock").string()}};
    std::map<std::string, std::optional<std::string>> unreachable = {{"KESTRUNE_ROOT", nowhere.string()},
                                                                     {"KESTRUNE_REZU_SOCKET", (nowhere / "d.sock").string()}};
    // Gives the error object, or null unless the text is a JSON object whose one member is "error"
    // and holds an object. Null equals none of the expected values, so stray output beside the
    // error makes the check fail.
    auto errorObject = [](const std::string& text) -> Json {
        auto parsed = parseJSON(text);
        if (!parsed || !parsed->is_object() || parsed->size() != 1 || !(*parsed)["error"].is_object()) return nullptr;
        return (*parsed)["error"];
    };
    for (const char* command : commands) {
        std::vector<std::string> args;
        // The last word read reaches the end of the stream and so ends the loop. This needs single
        // words with no blank after the last one: a trailing blank would add an empty argument.
        for (std::istringstream words(command); !words.eof();) {
            std::string word;
            words >> word;
            args.push_back(word);
        }
        const std::string verb = args[0];
        auto human = app.run(args, reachable);
        EXPECT_EQ(human.exitStatus, 1) << verb << human.standardError;
        EXPECT_EQ(human.standardOutput, "") << verb;
        EXPECT_EQ(human.standardError, verb + " failed: nothing called that\n") << verb;

        // The word stays in the list, so the unreachable run below also asks for JSON.
        args.push_back("--json");
        auto json = app.run(args, reachable);
        EXPECT_EQ(json.exitStatus, 1) << verb;
        EXPECT_EQ(json.standardError, "") << verb;
        EXPECT_EQ(errorObject(json.standardOutput), Json({{"code", -32004}, {"message", verb + " failed: nothing called that"}}))
            << verb << json.standardOutput;

        auto gone = app.run(args, unreachable);
        EXPECT_EQ(gone.exitStatus, 3) << verb;
        Json error = errorObject(gone.standardOutput);
        // Reading the message as a string throws when the error is null, so the test stops here
        // with the output shown.
        ASSERT_TRUE(error.is_object()) << verb << gone.standardOutput;
        EXPECT_EQ(error["code"], "unreachable") << verb;
        const std::string socket = daemonVerbs.count(verb) ? (nowhere / "d.sock").string() : (nowhere / "kestrune.sock").string();
        EXPECT_NE(error["message"].get<std::string>().find(socket), std::string::npos) << verb;
    }
}

// The production app's sockets are in the runtime folder under the data folder's name; without
// one, in the data folder itself.
TEST(CommandLineClient, InstanceRootDefaultsToTheSharedRoot) {
    // Two separate folders, so that the folder whose server answers tells which of the two
    // variables was followed.
    fs::path data = testing::makeTempDir("xdg"), run = testing::makeTempDir("run");
    // Each pair holds a value for XDG_RUNTIME_DIR and the folder where the sockets must then be
    // found. The empty optional stands for the variable being unset, and there the data folder
    // takes over.
    for (const auto& [runtime, folder] : {std::pair<std::optional<std::string>, fs::path>{run.string(), run},
                                          std::pair<std::optional<std::string>, fs::path>{std::nullopt, data}}) {
        fs::create_directories(folder / "Kestrune");
        fs::create_directories(folder / "Kestrune-dev");
        // Both instances listen at the same time and differ in their answer, so the printed word
        // tells which one was reached. They belong to one round of the loop and are gone before
        // the next begins.
        FakeAutomationServer production(folder / "Kestrune" / "kestrune.sock");
        FakeAutomationServer development(folder / "Kestrune-dev" / "kestrune.sock");
        production.reply("paneStatus", {{"status", "prod"}});
        development.reply("paneStatus", {{"status", "dev"}});
        // Without KESTRUNE_ROOT the client must reach the server under Kestrune.
        auto unset = runProgram("kestrune-cli", {"status", "P"},
                                {{"KESTRUNE_ROOT", std::nullopt}, {"XDG_DATA_HOME", data.string()}, {"XDG_RUNTIME_DIR", runtime}});
        EXPECT_EQ(unset.standardOutput, "prod\n") << folder;
        // Set but empty is not the same as unset: here the server under Kestrune-dev must answer.
        auto empty = runProgram("kestrune-cli", {"status", "P"},
                                {{"KESTRUNE_ROOT", ""}, {"XDG_DATA_HOME", data.string()}, {"XDG_RUNTIME_DIR", runtime}});
        EXPECT_EQ(empty.standardOutput, "dev\n") << folder;
    }
}

TEST(CommandLineClient, BrowserScreenshotWritesTheImage) {
    App app;
    const std::string png = "\x89PNG\r\n\x1a\nDATA";
    // The Base64 text is 16 characters long and so stands for 12 bytes: the eight of the PNG
    // signature and the four of "DATA". Since these include control characters, the comparison
    // below also shows that the bytes are written unchanged.
    app.server.reply("browserScreenshot", {{"pngBase64", "iVBORw0KGgpEQVRB"}});
    auto ok = app.run({"browser-screenshot", "P", "--out", "shot.png"});
    EXPECT_EQ(ok.exitStatus, 0) << ok.standardError;
    EXPECT_EQ(ok.standardOutput, "shot.png\n");
    EXPECT_EQ(testing::readFile(app.root / "shot.png"), png);

    // The folders on the way to the file do not exist and are not made. The message repeats the
    // path as it was typed and adds the system's reason.
    auto unwritable = app.run({"browser-screenshot", "P", "--out", "no/such/dir/shot.png"});
    EXPECT_EQ(unwritable.exitStatus, 1);
    EXPECT_EQ(unwritable.standardOutput, "");
    EXPECT_EQ(unwritable.standardError, "could not write no/such/dir/shot.png: No such file or directory\n");

    // A line break inside the Base64 text is enough to make it count as no image data. The file
    // must not appear either, so the data has to be judged before the output file is created.
    for (const char* data : {"", "iVBORw0K\nGgpEQVRB"}) {
        app.server.reply("browserScreenshot", {{"pngBase64", data}});
        auto none = app.run({"browser-screenshot", "P", "--out", "empty.png"});
        EXPECT_EQ(none.exitStatus, 1);
        EXPECT_EQ(none.standardError, "browser-screenshot returned no image data\n");
        EXPECT_FALSE(fs::exists(app.root / "empty.png"));
    }
}

// Covers answers that a healthy daemon would hardly give on demand, such as an ended pane with no
// exit code, a refused kill and a shutdown that breaks off.
TEST(CommandLineClient, DaemonVerbsAgainstAFakeDaemon) {
    App app;
    fs::path socket = app.root / "d.sock";
    FakeAutomationServer daemon(socket);
    // Pane B has ended without an exit code and is shown as "exited(?)", while C shows its 137.
    // The size is printed with columns first, so 24 rows and 80 columns become "80x24".
    daemon.reply("hello", {{"protocolVersion", 2},
                           {"daemonPID", 77},
                           {"panes",
                            {{{"paneID", "A"}, {"running", true}, {"pid", 10}, {"spawnedAt", 1.5}, {"rows", 24}, {"cols", 80}},
                             {{"paneID", "B"}, {"running", false}, {"pid", 11}, {"spawnedAt", 2}, {"rows", 30}, {"cols", 100}},
                             {{"paneID", "C"}, {"running", false}, {"pid", 12}, {"spawnedAt", 3}, {"rows", 1}, {"cols", 2},
                              {"exitCode", 137}}}}});
    daemon.reply("kill", {{"ok", false}});
    daemon.hangUp("shutdown");
    // This variable names the daemon's socket directly. The file is called d.sock here, so the
    // client could not find it by the usual name in the root.
    std::map<std::string, std::optional<std::string>> env = {{"KESTRUNE_REZU_SOCKET", socket.string()}};

    auto ps = app.run({"ps"}, env);
    EXPECT_EQ(ps.exitStatus, 0);
    EXPECT_EQ(ps.standardOutput,
              "daemon v2 (pid 77)\n  A  running  pid 10  80x24\n  B  exited(?)  pid 11  100x30\n"
              "  C  exited(137)  pid 12  2x1\n");
    auto psJSON = app.run({"ps", "--json"}, env);
    auto parsed = parseJSON(psJSON.standardOutput);
    ASSERT_TRUE(parsed);
    // The daemon's own epoch (2001) becomes Unix time for scripts.
    EXPECT_EQ((*parsed)["panes"][0]["spawnedAt"], 978307201.5);
    EXPECT_FALSE((*parsed)["panes"][1].contains("exitCode"));

    auto kill = app.run({"kill", "A", "--force", "--json"}, env);
    // --force must arrive as the signal "kill". The whole parameter object is compared, so --json
    // must leave no trace in it.
    EXPECT_EQ(daemon.lastParams(), Json({{"paneID", "A"}, {"signal", "kill"}}));
    // The daemon answered with ok false, so the command fails although the exchange itself went
    // well.
    EXPECT_EQ(kill.exitStatus, 1);
    EXPECT_EQ(kill.standardOutput,
              "{\n  \"error\": {\n    \"code\": \"refused\",\n    \"message\": \"kill failed: kestrune-ptyd refused it\"\n  }\n}\n");

    // A connection that closes during shutdown is not taken as proof that the daemon stopped; the
    // status is 3, as for other lost answers.
    auto stop = app.run({"stop-all"}, env);
    EXPECT_EQ(stop.exitStatus, 3);
    EXPECT_EQ(stop.standardError, "stop-all failed: kestrune-ptyd closed the connection before it answered\n");
}

// The real daemon, started on a scratch socket.
class RealDaemon {
public:
    // Starts the daemon and waits until it answers "hello", so a test that finds ready() true can
    // use the socket at once. A failed start does not end the test here, so each test has to check
    // ready() itself.
    explicit RealDaemon(const fs::path& socket) : socket_(socket.string()) {
        std::string exe = (testing::binDir() / "kestrune-ptyd").string();
        std::vector<char*> argv{exe.data(), const_cast<char*>("--socket"), socket_.data(), nullptr};
        // posix_spawn promises no usable id after a failure, so -1 is put there. Later code must
        // test for it: to kill and waitpid, -1 means any process and not one.
        if (::posix_spawn(&pid_, exe.c_str(), nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
        AutomationClient client(socket_, 2);
        // The socket appears some time after the spawn, hence the repeated calls. With no process
        // the wait is skipped.
        ready_ = pid_ > 0 && testing::waitUntil([&] { return client.call<PTYHelloResult>("hello", NoParams{}).has_value(); });
    }
    ~RealDaemon() {
        // exited() collects a daemon that has already ended, and then nothing may be signalled,
        // since the system can give its id to another process. A daemon still running is killed
        // and waited for, so it outlives no test and leaves no zombie.
        if (pid_ > 0 && !exited()) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool ready() const { return ready_; }
    pid_t pid() const { return pid_; }
    // Asks without waiting whether the daemon has ended, and collects its status when it has. It
    // therefore changes state and can be polled, as the tests do with waitUntil.
    bool exited() {
        // A process can be collected once. A second waitpid would fail, and without this memory
        // the daemon would then look as if it were still running.
        if (reaped_) return true;
        int status = 0;
        // With WNOHANG, waitpid gives 0 while the daemon runs and its id once it has ended.
        reaped_ = ::waitpid(pid_, &status, WNOHANG) == pid_;
        return reaped_;
    }

private:
    std::string socket_;
    pid_t pid_ = -1;
    bool ready_ = false;
    bool reaped_ = false;
};

// Takes a daemon through its whole life by way of the client: listed, asked for an unknown pane,
// stopped, found missing, and started again on the same path.
TEST(CommandLineClient, DaemonVerbsAgainstTheRealDaemon) {
    App app;
    fs::path socket = app.root / "rezu.sock";
    RealDaemon daemon(socket);
    ASSERT_TRUE(daemon.ready());

    // KESTRUNE_REZU_SOCKET empty: the socket in the instance root.
    std::map<std::string, std::optional<std::string>> env = {{"KESTRUNE_REZU_SOCKET", ""}};
    auto ps = app.run({"ps"}, env);
    EXPECT_EQ(ps.exitStatus, 0) << ps.standardError;
    EXPECT_EQ(ps.standardOutput, "daemon v2 (pid " + std::to_string(daemon.pid()) + ") — no panes\n");

    // No pane has this name, so the daemon itself refuses, and its number -32004 passes through
    // into the JSON form below.
    auto kill = app.run({"kill", "ghost"}, env);
    EXPECT_EQ(kill.exitStatus, 1);
    EXPECT_EQ(kill.standardError, "kill failed: no such pane: ghost\n");
    auto killJSON = app.run({"kill", "ghost", "--json"}, env);
    EXPECT_EQ(killJSON.exitStatus, 1);
    EXPECT_EQ(killJSON.standardOutput,
              "{\n  \"error\": {\n    \"code\": -32004,\n    \"message\": \"kill failed: no such pane: ghost\"\n  }\n}\n");

    auto stop = app.run({"stop-all", "--json"}, env);
    EXPECT_EQ(stop.exitStatus, 0) << stop.standardError;
    // This object is expected on one line, unlike the indented answers of the application's verbs.
    EXPECT_EQ(stop.standardOutput, "{\"ok\":true}\n");
    // The answer can arrive before the process has ended, so the exit is waited for. The wait also
    // collects the process, which keeps the destructor from signalling it later.
    EXPECT_TRUE(testing::waitUntil([&] { return daemon.exited(); }));

    // A clean stop leaves no socket behind.
    EXPECT_FALSE(fs::exists(fs::symlink_status(socket)));

    auto gone = app.run({"ps"}, env);
    EXPECT_EQ(gone.exitStatus, 3);
    EXPECT_EQ(gone.standardError, "kestrune-ptyd isn't running (" + socket.string() + ")\n");

    // With the application open, which starts a fresh daemon at once, the user hears so.
    RealDaemon again(socket);
    ASSERT_TRUE(again.ready());
    // The fake application of this test is still listening on its own socket, and that is what
    // makes it count as open. Without --json the client adds the hint about it.
    auto stopped = app.run({"stop-all"}, env);
    EXPECT_EQ(stopped.exitStatus, 0) << stopped.standardError;
    EXPECT_EQ(stopped.standardOutput,
              "all agents stopped, daemon exited; Kestrune is still open and starts a fresh one at once (quit it first to keep the daemon stopped)\n");
    EXPECT_TRUE(testing::waitUntil([&] { return again.exited(); }));
}

// A killed agent: `ps` says how its process ended and names the panes the app knows; `list` and
// `status` say the application's word for it, the same with and without --json.
TEST(CommandLineClient, AKilledAgentKeepsOneStatusWordAndPsNamesIt) {
    App app;
    RealDaemon daemon(app.root / "rezu.sock");
    ASSERT_TRUE(daemon.ready());
    // The test speaks to the daemon directly for starting a pane, while the client under test is
    // used for killing and listing it.
    AutomationClient client((app.root / "rezu.sock").string(), 5);
    // The pane runs a sleep of 600 seconds, long enough not to end by itself during the test. The
    // last two numbers are 24 rows and 80 columns, shown below as "80x24".
    auto spawned = client.call<PTYSpawnResult>("spawn", PTYSpawnParams{"P1", "/bin/sleep", {"600"}, {}, 24, 80});
    ASSERT_TRUE(spawned && spawned->ok);
    Json killed = {{"id", "P1"}, {"name", "tim"}, {"kind", "claude"}, {"status", "stopped"}};
    // The daemon knows nothing of this pane, so it must appear in the output of list but not in
    // that of ps.
    Json other = {{"id", "P2"}, {"kind", "codex"}, {"status", "running"}};
    app.server.reply("listWorkspaces",
                     {{"workspaces",
                       {{{"id", "w"}, {"name", "api"}, {"selected", true},
                         {"tabs", {{{"id", "T1"}, {"name", "Main"}, {"panes", {killed, other}}}}}}}}});

    auto kill = app.run({"kill", "P1"});
    ASSERT_EQ(kill.exitStatus, 0) << kill.standardError;
    auto hello = [&] { return client.call<PTYHelloResult>("hello", NoParams{}); };
    // kill may return before the process has ended, so the test waits until the daemon reports the
    // pane as no longer running. It stays in the daemon's list after its end, which ps depends on.
    ASSERT_TRUE(testing::waitUntil([&] {
        auto h = hello();
        return h && h->panes.size() == 1 && !h->panes[0].running;
    }));
    const auto pane = hello()->panes[0];
    // 143 is 128 + 15, the usual way to write an end by SIGTERM: without --force the process gets
    // the mild signal, and sleep ends on it.
    ASSERT_EQ(pane.exitCode, 143);

    auto ps = app.run({"ps"});
    EXPECT_EQ(ps.exitStatus, 0) << ps.standardError;
    // State, id and size come from the daemon, while the name "tim" at the end comes from the
    // application's answer.
    EXPECT_EQ(ps.standardOutput, "daemon v2 (pid " + std::to_string(daemon.pid()) + ")\n  P1  exited(143)  pid " +
                                     std::to_string(pane.pid) + "  80x24  tim\n");
    auto list = app.run({"list"});
    EXPECT_EQ(list.exitStatus, 0) << list.standardError;
    EXPECT_EQ(list.standardOutput, "* api (no path)\n    Main [T1]: tim [stopped] P1, codex [running] P2\n");
    auto listJSON = app.run({"list", "--json"});
    EXPECT_NE(listJSON.standardOutput.find("\"status\": \"stopped\""), std::string::npos) << listJSON.standardOutput;

    // Every word the application gives, for an ended pane and a live one alike.
    for (const char* word : {"running", "blocked", "done", "failed", "idle", "stopped"}) {
        app.server.reply("paneStatus", {{"status", word}});
        // "TIM" finds the pane named "tim", so names are matched without regard to case.
        for (const char* pane : {"P1", "TIM"}) {
            auto status = app.run({"status", pane});
            EXPECT_EQ(status.exitStatus, 0) << status.standardError;
            EXPECT_EQ(status.standardOutput, std::string(word) + "\n") << pane;
            auto json = Json::parse(app.run({"status", pane, "--json"}).standardOutput, nullptr, false);
            EXPECT_EQ(json.value("status", ""), word) << pane;
        }
    }
}

// A remote workspace's pane runs under its host's daemon, which `kill` does not reach: by id or
// by name it says so, and asks this computer's daemon nothing.
TEST(CommandLineClient, KillOfARemotePaneSaysItStopsLocalPanesOnly) {
    App app;
    // A running daemon without panes is there, so the refusal below cannot come from a daemon that
    // could not be reached.
    RealDaemon daemon(app.root / "rezu.sock");
    ASSERT_TRUE(daemon.ready());
    Json remote = {{"id", "R1"}, {"name", "Far Claude"}, {"kind", "claude"}, {"status", "running"}};
    // The answer has no separate member for the host; the workspace's id and name are all that
    // tells of it.
    app.server.reply("listWorkspaces",
                     {{"workspaces",
                       {{{"id", "remote:h1:/srv/app"}, {"name", "app on h1"}, {"selected", true},
                         {"tabs", {{{"id", "T1"}, {"name", "Main"}, {"panes", {remote}}}}}}}}});
    // The second word finds "Far Claude" in spite of its small letters, and the message repeats
    // the word as it was typed, not the pane's stored name.
    for (const char* word : {"R1", "far claude"}) {
        auto kill = app.run({"kill", word});
        EXPECT_EQ(kill.exitStatus, 1) << word;
        EXPECT_EQ(kill.standardError, "kill failed: " + std::string(word) +
                                          " runs on the remote host of workspace 'app on h1'; kill stops panes of this "
                                          "computer only \u2014 stop it from its pane in the window\n");
    }
    auto json = app.run({"kill", "R1", "--json"});
    EXPECT_EQ(json.exitStatus, 1);
    // The code is the word "refused" and not a number from the daemon: the client decided this
    // itself.
    EXPECT_NE(json.standardOutput.find("\"code\": \"refused\""), std::string::npos) << json.standardOutput;
}

// Every file under a folder with its size and modification time.
std::map<std::string, std::pair<uintmax_t, fs::file_time_type>> snapshot(const fs::path& root) {
    std::map<std::string, std::pair<uintmax_t, fs::file_time_type>> files;
    // The walk goes through subfolders and yields folders and sockets as well as files, so a new
    // socket shows in the result too.
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        std::error_code ec;
        // Folders and sockets have no size of use here and get 0. The error code variants are used
        // so that an entry that vanishes or cannot be read does not throw.
        uintmax_t size = e.is_regular_file(ec) ? e.file_size(ec) : 0;
        // Two snapshots can be compared directly, since the map is ordered by path. The time of a
        // subfolder also changes when something is added to it or removed from it.
        files[e.path().string()] = {size, e.last_write_time(ec)};
    }
    return files;
}

// A mistyped word never acts: every program refuses it with a usage line on standard error and
// status 2, before it calls, starts or changes anything.
// The scripts' steps: values as the shims read them, and a configuration that cannot be read is
// left as it is.
TEST(CommandLineClient, ScriptStepsReadAndEditAsTheScriptsNeed) {
    fs::path dir = testing::makeTempDir("steps");
    // The port is written with a fraction on purpose of the case that expects "4242". The escape
    // in the token is left for the JSON parser to read, while the one in the expected text below
    // is read by the C++ compiler.
    testing::writeFile(dir / "memory.json", R"({"port":4242.0,"token":"t\u00e9k","flag":true,"list":[1],"none":null})");
    struct Case {
        std::vector<std::string> args;
        std::string input, out;
        int status;
    };
    const std::string config = (dir / "memory.json").string();
    // A value that is neither string nor number, a missing file and input that is no JSON all give
    // empty output with status 0, so a script gets an empty word and no failure. json-object takes
    // its words in pairs, so an odd count is a usage error, and "--help" among them is plain data.
    // An unusable port makes reachable answer with 1.
    const Case cases[] = {
        {{"__shim", "json-value", config, "port"}, "", "4242", 0},
        {{"__shim", "json-value", config, "token"}, "", "t\u00e9k", 0},
        {{"__shim", "json-value", config, "flag"}, "", "", 0},
        {{"__shim", "json-value", config, "list"}, "", "", 0},
        {{"__shim", "json-value", config, "none"}, "", "", 0},
        {{"__shim", "json-value", (dir / "missing.json").string(), "port"}, "", "", 0},
        {{"__shim", "member", "id"}, R"({"id":"T-1"})", "T-1", 0},
        {{"__shim", "member", "id"}, "<html>busy</html>", "", 0},
        {{"__shim", "json-object", "a", "x\"y", "b", "--help"}, "", R"({"a":"x\"y","b":"--help"})", 0},
        {{"__shim", "json-object", "odd"}, "", "", 2},
        {{"__shim", "reachable", "0"}, "", "", 1},
        {{"__shim", "reachable", "80x"}, "", "", 1},
        {{"__shim", "nosuch"}, "", "", 2},
    };
    for (const auto& c : cases) {
        // The fourth argument is the program's standard input, from which the member step reads
        // its JSON.
        auto r = runProgram("kestrune-cli", c.args, {}, c.input);
        EXPECT_EQ(r.exitStatus, c.status) << c.args[1] << " " << c.args.back();
        EXPECT_EQ(r.standardOutput, c.out) << c.args[1] << " " << c.args.back();
    }

    // Kimi's servers: added once, beside the user's; a file that is no JSON object stays.
    const fs::path kimi = dir / "mcp.json";
    // The file already has a server of the user's and an unrelated member. Both must come through
    // the edit that adds the kestrune entry.
    testing::writeFile(kimi, R"({"mcpServers":{"mine":{"command":"x"}},"other":1})");
    EXPECT_EQ(runProgram("kestrune-cli", {"__shim", "kimi-config", kimi.string(), "/bin/kestrune-mcp"}).exitStatus, 0);
    auto kept = parseJSON(testing::readFile(kimi));
    ASSERT_TRUE(kept);
    EXPECT_EQ((*kept)["mcpServers"]["mine"]["command"], "x");
    EXPECT_EQ((*kept)["mcpServers"]["kestrune"], Json({{"transport", "stdio"}, {"command", "/bin/kestrune-mcp"}, {"args", Json::array()}}));
    EXPECT_EQ((*kept)["other"], 1);
    // Three ways to be unfit: text that breaks off, an array where an object is needed, and an
    // mcpServers member that is a number. In each case the step must fail and the file must keep
    // its exact text.
    for (const char* broken : {"{\"mcpServers\":", "[1]", "{\"mcpServers\":3}"}) {
        testing::writeFile(kimi, broken);
        auto r = runProgram("kestrune-cli", {"__shim", "kimi-config", kimi.string(), "/bin/kestrune-mcp"});
        EXPECT_EQ(r.exitStatus, 1) << broken;
        EXPECT_EQ(testing::readFile(kimi), broken);
        EXPECT_NE(r.standardError.find("was left as it is"), std::string::npos) << r.standardError;
    }
}

// Puts a live daemon, a live pane and a listening application in the way of wrong command lines,
// so that a command acting in spite of its mistake leaves a mark that can be seen.
TEST(CommandLineClient, MistakesNeverAct) {
    App app;
    RealDaemon daemon(app.root / "rezu.sock");
    ASSERT_TRUE(daemon.ready());
    AutomationClient client((app.root / "rezu.sock").string(), 5);
    // A living process is needed here: a kill or stop-all that acted in spite of its mistake would
    // end it.
    auto spawned = client.call<PTYSpawnResult>(
        "spawn", PTYSpawnParams{"agent", "/bin/sleep", {"600"}, {}, 24, 80});
    ASSERT_TRUE(spawned && spawned->ok);
    // Gives the daemon's whole answer as text, or "none" when it does not answer. One comparison
    // thus notices a pane that ended or was added, and a daemon that stopped or was replaced.
    auto panes = [&] {
        auto hello = client.call<PTYHelloResult>("hello", NoParams{});
        return hello ? toJSON(*hello).dump() : std::string("none");
    };
    const std::string before = panes();
    // Taken once the daemon and its pane are up, so the files made by their start are already part
    // of the picture.
    auto files = snapshot(app.root);
    // Several cases name this socket in a line that is wrong elsewhere. The file must not exist at
    // the end, which shows that a good --socket does not outweigh the mistake.
    const std::string other = (app.root / "other.sock").string();

    struct Case {
        std::string program;
        std::vector<std::string> args;
    };
    // Many of the lines would be valid without one word, such as a send with a misspelt --submit
    // or a kill with --force=yes. The long line count does not fit into 64 bits and must be
    // refused, not cut down. The ptyd cases go through the refusals of that program's parser,
    // among them the same socket given twice.
    const Case cases[] = {
        {"kestrune-cli", {"stop-all", "--dry-run"}},
        {"kestrune-cli", {"stop-all", "now"}},
        {"kestrune-cli", {"kill", "agent", "--force-all"}},
        {"kestrune-cli", {"kill", "agent", "-f"}},
        {"kestrune-cli", {"kill", "agent", "--force=yes"}},
        {"kestrune-cli", {"ps", "--all"}},
        {"kestrune-cli", {"read-screen", "agent", "--lines", "abc"}},
        {"kestrune-cli", {"read-screen", "agent", "--lines", "7x"}},
        {"kestrune-cli", {"read-screen", "agent", "--lines", "1.5"}},
        {"kestrune-cli", {"read-screen", "agent", "--lines", ""}},
        {"kestrune-cli", {"read-screen", "agent", "--lines", "99999999999999999999"}},
        {"kestrune-cli", {"send", "agent", "hi", "--submti"}},
        {"kestrune-ptyd", {"--bogus"}},
        {"kestrune-ptyd", {"--socket"}},
        {"kestrune-ptyd", {"--socket", ""}},
        {"kestrune-ptyd", {"--socket", other, "now"}},
        {"kestrune-ptyd", {"--socket", other, "--socket", other}},
        {"kestrune-ptyd", {"--self-test", "--socket", other}},
        {"kestrune-mcp", {"--bogus"}},
        {"kestrune-mcp", {"serve"}},
        {"Kestrune", {"--bogus"}},
        {"Kestrune", {"notes.txt"}},
        {"Kestrune", {"--screenshot-ui"}},
        {"Kestrune", {"-platform"}},
        {"Kestrune", {"--self-test-menu", "--screenshot-ui"}},
        {"Kestrune", {"--self-test-menu", "--", "x"}},
    };
    // The offscreen platform lets the Qt application start without a display. With
    // KESTRUNE_REZU_SOCKET empty, the daemon's socket is the one in the root, where the live
    // daemon listens.
    std::map<std::string, std::optional<std::string>> env = {
        {"KESTRUNE_ROOT", app.root.string()}, {"KESTRUNE_REZU_SOCKET", ""}, {"QT_QPA_PLATFORM", "offscreen"}};
    for (const auto& c : cases) {
        std::string label = c.program;
        for (const auto& a : c.args) label += " '" + a + "'";
        auto r = testing::runProgram(c.program, c.args, env, std::nullopt, app.root.string());
        EXPECT_EQ(r.exitStatus, 2) << label << "\n" << r.standardError;
        // Nothing may appear on standard output, where a script could take it for a result.
        EXPECT_EQ(r.standardOutput, "") << label;
        EXPECT_NE(r.standardError.find("usage: "), std::string::npos) << label << "\n" << r.standardError;
        // Compared after each case, so a failure names the command that caused it.
        EXPECT_EQ(panes(), before) << label;
    }
    // The checks on files and requests are made once for all the cases. They tell that something
    // acted, but not which command it was.
    EXPECT_FALSE(daemon.exited());
    EXPECT_FALSE(fs::exists(other));
    EXPECT_EQ(snapshot(app.root), files);
    EXPECT_TRUE(app.server.requests().empty());
}

TEST(CommandLineClient, HelpAndVersionNeverAct) {
    App app;
    RealDaemon daemon(app.root / "rezu.sock");
    ASSERT_TRUE(daemon.ready());
    std::map<std::string, std::optional<std::string>> env = {{"KESTRUNE_REZU_SOCKET", ""},
                                                              {"QT_QPA_PLATFORM", "offscreen"}};
    // With the daemon's id in it, this output is later compared word for word, so a daemon
    // replaced in between would be noticed as well.
    auto before = app.run({"ps", "--json"}, env);
    ASSERT_EQ(before.exitStatus, 0) << before.standardError;
    auto files = snapshot(app.root);

    const std::vector<std::string> verbs = {
        "list", "capabilities", "launch", "close-tab", "select-tab", "rename-tab", "select-pane", "close-pane",
        "rename-pane", "send", "read-screen", "status", "create-browser-pane", "browser-navigate",
        "browser-snapshot", "browser-click", "browser-type", "browser-eval", "browser-screenshot", "ps", "kill",
        "stop-all"};
    for (const auto& verb : verbs) {
        // Help wins over the rest of the line: it is given with no other arguments, after words
        // that may be too many for the verb, and beside --json, where it stays plain text. The
        // type of the first list is written out, so the others can be plain braces.
        for (std::vector<std::string> args : {std::vector<std::string>{verb, "--help"}, {verb, "P", "x", "-h"},
                                              {verb, "--json", "--help", "--", "x"}}) {
            auto r = app.run(args, env);
            EXPECT_EQ(r.exitStatus, 0) << verb << r.standardError;
            // rfind with position 0 tests whether the text begins with the given words. The blank
            // after the verb makes sure that the line is for this verb and not for a longer one.
            EXPECT_EQ(r.standardOutput.rfind("usage: kestrune " + verb + " ", 0), 0u) << verb << r.standardOutput;
        }
        auto version = app.run({verb, "P", "--version"}, env);
        EXPECT_EQ(version.exitStatus, 0) << verb;
        EXPECT_EQ(version.standardOutput, "kestrune " KESTRUNE_VERSION "\n");
    }
    // After "--" a dash word is text, not a request for help.
    auto sent = app.run({"send", "P", "--", "--help"}, env);
    // No answer is set up for sendText, so the command's status is left unchecked; what counts is
    // that it printed no help and sent its request.
    EXPECT_NE(sent.standardOutput.rfind("usage:", 0), 0u);
    auto sends = app.server.requests();
    // Exactly one request in the whole test so far: neither the first ps nor the help and version
    // calls of all the verbs reached the application.
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0]["params"]["text"], "--help");

    struct Program {
        std::string name, usageStart;
    };
    // The client is started as kestrune-cli but calls itself kestrune in its help, so the
    // program's name and the expected beginning are kept apart.
    for (const Program& p : {Program{"kestrune-ptyd", "kestrune-ptyd — "}, {"kestrune-mcp", "kestrune-mcp — "},
                             {"Kestrune", "Kestrune — "}, {"kestrune-cli", "kestrune — "}}) {
        for (const char* flag : {"--help", "-h"}) {
            auto r = testing::runProgram(p.name, {flag}, {{"KESTRUNE_ROOT", app.root.string()},
                                                         {"QT_QPA_PLATFORM", "offscreen"}});
            EXPECT_EQ(r.exitStatus, 0) << p.name << flag << r.standardError;
            EXPECT_EQ(r.standardOutput.rfind(p.usageStart, 0), 0u) << p.name << flag << r.standardOutput;
        }
        auto v = testing::runProgram(p.name, {"--version"}, {{"KESTRUNE_ROOT", app.root.string()},
                                                             {"QT_QPA_PLATFORM", "offscreen"}});
        EXPECT_EQ(v.exitStatus, 0) << p.name;
        // The programs put their own name before the version, so it is searched for within the
        // output and not compared as a whole.
        EXPECT_NE(v.standardOutput.find(KESTRUNE_VERSION), std::string::npos) << p.name;
    }

    auto after = app.run({"ps", "--json"}, env);
    // The same text as at the start means the same daemon process with the same panes, after all
    // the help and version calls and the one send.
    EXPECT_EQ(after.standardOutput, before.standardOutput);
    EXPECT_FALSE(daemon.exited());
    EXPECT_EQ(snapshot(app.root), files);
}

}  // namespace
}  // namespace kestrune
