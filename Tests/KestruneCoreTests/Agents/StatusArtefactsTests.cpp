// The status artefacts as files on disk and as the real scripts they are.
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include "Agents/AgentCommandShim.h"
#include "Agents/AgentStatusArtifacts.h"
#include "Agents/AgentStatusFile.h"
#include "Agents/ClaudeHooksSettings.h"
#include "Agents/AgentSessionReport.h"
#include "Agents/CodexHookScript.h"
#include "Agents/CodexNotifyScript.h"
#include "Agents/GrokMCPPreflight.h"
#include "Agents/HouseRules.h"
#include "Agents/OpencodePlugin.h"
#include "Support/JSON.h"
#include "Support/Subprocess.h"
#include "../Git/LoopbackHTTPServer.h"
#include "TestSupport.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using testing::makeTempDir;
using testing::readFile;
using testing::writeFile;

// Starts a program and waits for its result, with ten seconds as the limit unless the caller asks
// for more. A start that fails comes back as a default-constructed result, so tests look at the
// result's fields and need not unwrap an error.
SubprocessResult run(const std::string& exe, std::vector<std::string> args, Environment env,
                     std::optional<std::string> input = std::nullopt,
                     std::chrono::seconds timeout = std::chrono::seconds(10)) {
    SubprocessOptions o;
    o.executable = exe;
    // Arguments and environment arrive by value and are moved on, so a caller can change its own
    // environment map and use it again for the next run.
    o.arguments = std::move(args);
    o.environment = std::move(env);
    o.standardInput = std::move(input);
    o.timeout = timeout;
    auto r = runSubprocess(o);
    return r ? *r : SubprocessResult{};
}

// A folder with the built client as `kestrune`: the scripts find it on PATH as an installed one,
// since no client stands beside the test program.
const fs::path& clientFolder() {
    // Built at the first call and shared by every later one in this process, so the link is made
    // once however many tests ask for an environment.
    static const fs::path folder = [] {
        fs::path f = makeTempDir("client");
        // The built program is called kestrune-cli, but the scripts look for kestrune, so the link
        // supplies that name.
        fs::create_symlink(fs::path(KESTRUNE_BIN_DIR) / "kestrune-cli", f / "kestrune");
        return f;
    }();
    return folder;
}

// Each call gives a fresh map that a test may change freely. The client's folder stands first, so
// its kestrune is found before one in the system folders. No KESTRUNE_ variable is set here, so a
// run with this map unchanged stands for a program outside a pane.
Environment baseEnv() { return {{"PATH", clientFolder().string() + ":/usr/bin:/bin"}, {"HOME", std::getenv("HOME")}}; }

// Follows symbolic links, as stat does. The mask drops the file type but keeps the setuid, setgid
// and sticky bits, so a comparison with 0700 also fails when one of those is set.
mode_t modeOf(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

// Blanks around the word are dropped, but case counts and nothing except a token may follow the
// word.
TEST(AgentStatusFile, ParsesTheStatusWordsOnly) {
    EXPECT_EQ(AgentStatusFile::parse("  done\n"), AgentPane::Status::done);
    EXPECT_EQ(AgentStatusFile::parse("running"), AgentPane::Status::running);
    EXPECT_EQ(AgentStatusFile::parse("\tblocked "), AgentPane::Status::blocked);
    EXPECT_EQ(AgentStatusFile::parse("failed\n"), AgentPane::Status::failed);
    for (const char* other : {"Done", "idle", "", "done done"}) EXPECT_FALSE(AgentStatusFile::parse(other)) << other;
    // The pane's token after the word.
    const std::string token = "0123456789abcdef0123456789abcdef";
    // parseReport splits the text into status and token; a bare word is still a report, with an
    // empty token.
    EXPECT_EQ(AgentStatusFile::parseReport("blocked " + token + "\n"),
              (AgentStatusFile::Report{AgentPane::Status::blocked, token}));
    EXPECT_EQ(AgentStatusFile::parseReport("done"), (AgentStatusFile::Report{AgentPane::Status::done, ""}));
    // Each text breaks one rule: something after the token, two blanks before it, a token of 4
    // characters, one of 129, upper-case hex digits, and the token before the word. The 129
    // letters are valid hex digits, so it is their number that rules them out.
    for (const std::string& other : std::vector<std::string>{"done " + token + " x", "done  " + token, "done 0123",
                                                             "done " + std::string(129, 'a'),
                                                             "done 0123456789ABCDEF0123456789ABCDEF", token + " done"})
        EXPECT_FALSE(AgentStatusFile::parseReport(other)) << other;
}

TEST(AgentStatusArtifacts, ProvisionWritesTwelvePathsInOrderAndRepairsModes) {
    // Neither nested nor the root below it exists yet, so provision has to create the whole chain.
    fs::path root = makeTempDir("root") / "nested" / "root";
    auto first = AgentStatusArtifacts::provision(root, false);
    ASSERT_TRUE(first) << first.error().message;
    std::vector<std::string> expected;
    // The returned list is compared in order as well as in content, so a new artefact has to be
    // added here at the place where provision reports it.
    for (const char* name : {"claude-hooks.json", "approve.sh", "claude-hooks-chat.json", "codex-notify.sh", "codex-hook.sh",
                             "bin/claude",
                             "bin/codex", "bin/opencode", "bin/kimi", "bin/grok", "pane-bashrc", "pane-shrc"})
        expected.push_back((root / name).string());
    EXPECT_EQ(*first, expected);
    EXPECT_TRUE(fs::is_directory(root / "status"));
    ::chmod((root / "bin/codex").c_str(), 0644);
    // bin/codex has just been set to 0644. The second run has to report the same paths and put
    // 0700 back, which the loop over the scripts' modes confirms.
    auto second = AgentStatusArtifacts::provision(root, false);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, *first);
    // Only their user may read them: they name the instance root and its sockets.
    for (const char* script : {"approve.sh", "codex-notify.sh", "codex-hook.sh", "bin/codex", "bin/grok"})
        EXPECT_EQ(modeOf(root / script), 0700u) << script;
    for (const char* settings : {"claude-hooks.json", "claude-hooks-chat.json"}) EXPECT_EQ(modeOf(root / settings), 0600u) << settings;
    // The empty name stands for the root folder itself, as joining it to root adds no further
    // component.
    for (const char* folder : {"", "bin", "status"}) EXPECT_EQ(modeOf(root / folder), 0700u) << folder;

    // With the flag on, the settings carry verbose with the value false; with it off, the key is
    // absent altogether. Going there and back shows that a later run also takes out what an
    // earlier one put in.
    ASSERT_TRUE(AgentStatusArtifacts::provision(root, true));
    EXPECT_EQ(parseJSON(readFile(root / "claude-hooks.json"))->at("verbose"), false);
    ASSERT_TRUE(AgentStatusArtifacts::provision(root, false));
    EXPECT_FALSE(parseJSON(readFile(root / "claude-hooks.json"))->contains("verbose"));

    // A plain file stands where the root folder should be. Provisioning has to report an error and
    // leave that file's content alone.
    fs::path blocked = makeTempDir("file") / "root";
    writeFile(blocked, "a file");
    EXPECT_FALSE(AgentStatusArtifacts::provision(blocked, false));
    EXPECT_EQ(readFile(blocked), "a file");
}

// Uses lstat, so a symbolic link yields its own inode and not that of its target. The test below
// compares these numbers before and after a run to see whether a file was replaced.
ino_t inodeOf(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_ino;
}

// Every start provisions: files that already hold what they should are left as they are, and
// only a changed, re-moded or replaced one is written again.
TEST(AgentStatusArtifacts, ProvisionRewritesOnlyWhatChanged) {
    fs::path root = makeTempDir("root") / "root";
    auto first = AgentStatusArtifacts::provision(root, false);
    ASSERT_TRUE(first) << first.error().message;
    // The state after the first run, by path: the inode shows whether a file was replaced, the
    // text is what a repair has to restore.
    std::map<std::string, ino_t> inodes;
    std::map<std::string, std::string> texts;
    for (const auto& path : *first) {
        inodes[path] = inodeOf(path);
        texts[path] = readFile(path);
    }
    ASSERT_TRUE(AgentStatusArtifacts::provision(root, false));
    for (const auto& path : *first) EXPECT_EQ(inodeOf(path), inodes[path]) << path << " was rewritten unchanged";

    const std::string hooks = (root / "claude-hooks.json").string(), approve = (root / "approve.sh").string(),
                      shim = (root / "bin/kimi").string(), notify = (root / "codex-notify.sh").string();
    // Four files are now spoiled, each in a different way: another length, another mode, other
    // bytes of the same length, and a link in place of a file. A check that skipped one of these
    // properties would leave one of the four unrepaired.
    writeFile(hooks, texts[hooks] + " ");  // one byte more
    ::chmod(approve.c_str(), 0755);        // same bytes, wider mode
    {
        // Same length, other bytes.
        std::string changed = texts[shim];
        // Choosing between x and y makes the last byte differ whatever it was, at an unchanged
        // length. With the mode set to 0700 again below, nothing but the content gives the change
        // away.
        changed.back() = changed.back() == 'x' ? 'y' : 'x';
        writeFile(shim, changed, true);
        ::chmod(shim.c_str(), 0700);
    }
    // The link's target has the right text and the right mode, so a check that follows links would
    // find nothing to repair.
    fs::path elsewhere = makeTempDir("target") / "notify.sh";
    writeFile(elsewhere, texts[notify], true);
    ::chmod(elsewhere.c_str(), 0700);
    fs::remove(notify);
    fs::create_symlink(elsewhere, notify);  // a link to the right text is still no file of ours

    ASSERT_TRUE(AgentStatusArtifacts::provision(root, false));
    for (const auto& path : {hooks, approve, shim, notify}) {
        EXPECT_EQ(readFile(path), texts[path]) << path;
        // The link must have given way to a regular file of its own, even though reading through
        // it would have produced the right text.
        EXPECT_FALSE(fs::is_symlink(path)) << path;
    }
    EXPECT_EQ(modeOf(approve), 0700u);
    EXPECT_EQ(readFile(elsewhere), texts[notify]);
    for (const auto& path : *first) {
        // Repairing four files must not touch the rest, so the others keep the inodes they had
        // after the first run.
        if (path != hooks && path != approve && path != shim && path != notify) {
            EXPECT_EQ(inodeOf(path), inodes[path]) << path;
        }
    }

    // Another verbosity changes the settings' text: they are written again.
    ASSERT_TRUE(AgentStatusArtifacts::provision(root, true));
    EXPECT_NE(readFile(hooks), texts[hooks]);
}

TEST(ClaudeHooksSettings, StatusHooksChatApprovalAndGuardedCommand) {
    Json plain = *parseJSON(ClaudeHooksSettings::settingsJSON(false, std::nullopt));
    // The five events are listed by name in the next test; this count is for settings made without
    // an approval script.
    EXPECT_EQ(plain["hooks"].size(), 5u);
    EXPECT_FALSE(plain.contains("verbose"));
    // Passing a script path adds the PreToolUse hook that asks for approval. The apostrophe in the
    // path is there to test the shell quoting.
    Json chat = *parseJSON(ClaudeHooksSettings::settingsJSON(false, std::string("/a/it's/approve.sh")));
    Json pre = chat["hooks"]["PreToolUse"][0];
    EXPECT_EQ(pre["matcher"], "*");
    EXPECT_EQ(pre["hooks"][0]["timeout"], 600);
    std::string command = pre["hooks"][0]["command"];
    // Inside single quotes an apostrophe cannot be escaped, so the quoting closes the string, adds
    // an escaped apostrophe and opens a new string.
    EXPECT_EQ(command, "'/a/it'\\''s/approve.sh'");
    // A real shell reads the quoted text back: printf prints the original path, so the quoting
    // yields one word with nothing lost or expanded.
    EXPECT_EQ(run("/bin/sh", {"-c", "printf %s " + command}, baseEnv()).standardOutput, "/a/it's/approve.sh");

    // The hook writes the word, and writes nothing (successfully) outside a pane.
    auto dir = makeTempDir("status");
    std::string stop = plain["hooks"]["Stop"][0]["hooks"][0]["command"];
    auto env = baseEnv();
    // Neither the status folder nor the pane id is set yet, so the hook has nowhere to write. It
    // must still exit with 0, or each turn of a claude run outside a pane would end in a failing
    // hook.
    EXPECT_EQ(run("/bin/sh", {"-c", stop}, env).exitStatus, 0);
    EXPECT_TRUE(fs::is_empty(dir));
    env["KESTRUNE_STATUS_DIR"] = dir.string();
    env["KESTRUNE_PANE_ID"] = "p";
    EXPECT_EQ(run("/bin/sh", {"-c", stop}, env).exitStatus, 0);
    // The file is named after the pane id and holds the bare word, without a line end, as long as
    // no token is set.
    EXPECT_EQ(readFile(dir / "p"), "done");
    env["KESTRUNE_STATUS_TOKEN"] = "00ff00ff00ff00ff";
    EXPECT_EQ(run("/bin/sh", {"-c", stop}, env).exitStatus, 0);
    // The second report takes the place of the first; had it been appended, the text would begin
    // with done twice.
    EXPECT_EQ(readFile(dir / "p"), "done 00ff00ff00ff00ff");
}

// Claude runs Notification for its questions and as an idle reminder after a turn (which writes
// nothing: an interrupted turn's pane is idle and stays so), and StopFailure instead of Stop when
// a turn ends in an API error.
TEST(ClaudeHooksSettings, NotificationTypesAndFailedTurnsWriteTheirWords) {
    Json plain = *parseJSON(ClaudeHooksSettings::settingsJSON(false, std::nullopt));
    std::vector<std::string> events;
    for (const auto& [event, entries] : plain["hooks"].items()) events.push_back(event);
    // The expected names are in alphabetical order, which is how nlohmann's default object type
    // walks its keys, whatever order the settings were put together in.
    EXPECT_EQ(events, (std::vector<std::string>{"Notification", "SessionStart", "Stop", "StopFailure", "UserPromptSubmit"}));
    struct Case {
        const char* event;
        std::string input;
        std::optional<std::string> written;
    };
    // The notification type decides, with or without a blank after the colon. A message that
    // merely mentions idle_prompt still counts as blocked when its type is permission_prompt, and
    // a notification without a type is taken for a question. An empty written value means that no
    // status file may appear.
    const std::vector<Case> cases{
        {"Notification", R"({"hook_event_name": "Notification", "notification_type": "permission_prompt"})", "blocked"},
        {"Notification", R"({"hook_event_name":"Notification","notification_type":"elicitation_dialog"})", "blocked"},
        {"Notification", R"({"hook_event_name":"Notification","message":"Claude needs your permission"})", "blocked"},
        {"Notification", R"({"notification_type":"idle_prompt","message":"Claude is waiting for your input"})", std::nullopt},
        {"Notification", R"({"hook_event_name": "Notification", "notification_type": "idle_prompt"})", std::nullopt},
        {"Notification", R"({"notification_type":"auth_success"})", std::nullopt},
        {"Notification", R"({"message":"mentions idle_prompt","notification_type":"permission_prompt"})", "blocked"},
        {"StopFailure", R"({"hook_event_name":"StopFailure","error":"server_error"})", "failed"},
        {"UserPromptSubmit", R"({"prompt":"x"})", "running"},
    };
    for (const auto& c : cases) {
        // Each case gets a new folder, so a file left by an earlier case cannot be mistaken for
        // this one's output.
        auto dir = makeTempDir("status");
        auto env = baseEnv();
        env["KESTRUNE_STATUS_DIR"] = dir.string();
        env["KESTRUNE_PANE_ID"] = "p";
        // Takes the command out of the generated settings and runs that, so the test covers the
        // text claude would run and not a copy of it.
        std::string command = plain["hooks"][c.event][0]["hooks"][0]["command"];
        EXPECT_EQ(run("/bin/sh", {"-c", command}, env, c.input).exitStatus, 0) << c.input;
        if (c.written)
            EXPECT_EQ(readFile(dir / "p"), *c.written) << c.input;
        else
            EXPECT_FALSE(fs::exists(dir / "p")) << c.input;
    }
    // A failed turn's event (as claude sends it) is kept beside the status file, under a dot
    // name no status reader takes; its word carries the pane's token as every report does.
    {
        auto dir = makeTempDir("status");
        auto env = baseEnv();
        env["KESTRUNE_STATUS_DIR"] = dir.string();
        env["KESTRUNE_PANE_ID"] = "p";
        env["KESTRUNE_STATUS_TOKEN"] = "00ff00ff00ff00ff";
        const std::string event = readFile(testing::fixturesDir() / "Agents" / "claude-stop-failure.json");
        std::string failure = plain["hooks"]["StopFailure"][0]["hooks"][0]["command"];
        EXPECT_EQ(run("/bin/sh", {"-c", failure}, env, event).exitStatus, 0);
        EXPECT_EQ(readFile(dir / "p"), "failed 00ff00ff00ff00ff");
        // The note holds the event byte for byte, in the same folder as the status file but under
        // the name failureNoteName gives for the pane.
        EXPECT_EQ(readFile(dir / ClaudeHooksSettings::failureNoteName("p")), event);
        // Without the pane's variables the same command has no folder for either file and still
        // has to succeed.
        EXPECT_EQ(run("/bin/sh", {"-c", failure}, baseEnv(), event).exitStatus, 0) << "outside a pane";
    }
    // Outside a pane the question writes nothing, and succeeds.
    std::string ask = plain["hooks"]["Notification"][0]["hooks"][0]["command"];
    EXPECT_EQ(run("/bin/sh", {"-c", ask}, baseEnv(), std::string("{}")).exitStatus, 0);
}

// Each program's own report of its session lands whole as the pane's file in the session folder,
// after the pane's token, with nothing on standard output (claude adds a SessionStart hook's
// output to the conversation); codex's title side request reports none; outside a pane nothing
// is written.
TEST(AgentSessionReport, HooksHandTheirReportOverWhole) {
    Json plain = *parseJSON(ClaudeHooksSettings::settingsJSON(false, std::nullopt));
    const std::string start = plain["hooks"]["SessionStart"][0]["hooks"][0]["command"];
    auto root = makeTempDir("codex");
    // The scripts are written straight from their bodies, marked executable, so this test does not
    // depend on provisioning.
    writeFile(root / "notify.sh", CodexNotifyScript::body, true);
    writeFile(root / "codex-hook.sh", CodexHookScript::body, true);
    const std::string notify = (root / "notify.sh").string(), codexHook = (root / "codex-hook.sh").string();
    const std::string codexStart =
        R"({"session_id":"01a2bbf8-011b","hook_event_name":"SessionStart","source":"startup","model":"gpt-test"})";
    const std::string claudeInput = R"({"session_id":"c-1","hook_event_name":"SessionStart","source":"startup"})";
    const std::string token = "0123456789abcdef0123456789abcdef";
    const std::string turn = R"({"type":"agent-turn-complete","thread-id":"t-1","input-messages":["hi"]})";
    // The fixed opening of codex's title request, completed to a whole prompt. The script has to
    // recognise this turn and file nothing for it.
    const std::string title = R"({"type":"agent-turn-complete","thread-id":"t-2","input-messages":[")" +
                              std::string(AgentSessionReport::codexTitlePrompt) + R"( of at most 8 words"]})";
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string input;
        std::optional<std::string> report;
    };
    // The reports arrive in two ways: the claude hook and codex-hook.sh read standard input, while
    // notify.sh gets its payload as an argument, which is why its input is empty. codex-hook.sh
    // files the event only when called with session; the same event under running leaves the
    // folder empty.
    for (const Case& c : std::vector<Case>{{"claude", {"-c", start}, claudeInput, claudeInput},
                                           {"codex start", {codexHook, "session"}, codexStart, codexStart},
                                           {"codex prompt", {codexHook, "running"}, codexStart, std::nullopt},
                                           {"codex turn", {notify, turn}, "", turn},
                                           {"codex title", {notify, title}, "", std::nullopt},
                                           {"codex approval", {notify, R"({"type":"approval"})"}, "", std::nullopt}}) {
        auto status = makeTempDir("status"), sessions = makeTempDir("sessions");
        auto env = baseEnv();
        env["KESTRUNE_STATUS_DIR"] = status.string();
        env["KESTRUNE_SESSION_DIR"] = sessions.string();
        env["KESTRUNE_PANE_ID"] = "p";
        env["KESTRUNE_STATUS_TOKEN"] = token;
        // One call serves both kinds of case: the shell gets either -c with a command text, or the
        // path of a script followed by that script's arguments.
        auto r = run("/bin/sh", c.args, env, c.input);
        EXPECT_EQ(r.exitStatus, 0) << c.what;
        EXPECT_EQ(r.standardOutput, "") << c.what;
        std::vector<std::string> names;
        // Listing the whole folder, instead of looking for the pane's file, also catches a
        // temporary file left behind.
        for (const auto& e : fs::directory_iterator(sessions)) names.push_back(e.path().filename().string());
        if (c.report) {
            EXPECT_EQ(names, std::vector<std::string>{"p"}) << c.what;
            const std::string text = readFile(sessions / "p");
            // The filed text is the token, one line end, then the report unchanged, with no line
            // end added after it.
            EXPECT_EQ(text, token + "\n" + *c.report) << c.what;
            // Reading the file back with parseFiled ties the format the scripts write to the one
            // the application's reader expects.
            auto filed = AgentSessionReport::parseFiled(text);
            EXPECT_EQ(filed.token, token) << c.what;
            EXPECT_EQ(filed.report, *c.report) << c.what;
        } else {
            EXPECT_TRUE(names.empty()) << c.what;
        }
        // With the status folder still set but no session folder, the hook has to carry on and
        // succeed.
        env.erase("KESTRUNE_SESSION_DIR");
        EXPECT_EQ(run("/bin/sh", c.args, env, c.input).exitStatus, 0) << c.what;
    }
}

// A report's first line is its token only when it has a token's shape; otherwise it carries none
// and the whole text is the report, which the reader then drops.
TEST(AgentSessionReport, ReadsTheTokenLineOfAFiledReport) {
    // Thirty-two lower-case hex digits make a valid token; the same length in upper case, further
    // down, does not.
    const std::string token(32, 'a');
    struct Case {
        std::string text, token, report;
    };
    // A token counts only with a line end after it, so the token alone is all report. When the
    // first line is refused, it stays in the report together with its line end, so nothing of the
    // text is lost.
    for (const auto& c : std::vector<Case>{{token + "\n{\"session_id\":\"c\"}", token, "{\"session_id\":\"c\"}"},
                                           {token + "\n", token, ""},
                                           {"\n{}", "", "\n{}"},
                                           {"{\"session_id\":\"c\"}", "", "{\"session_id\":\"c\"}"},
                                           {std::string(32, 'A') + "\n{}", "", std::string(32, 'A') + "\n{}"},
                                           {"0123\n{}", "", "0123\n{}"},
                                           {token, "", token}}) {
        auto filed = AgentSessionReport::parseFiled(c.text);
        EXPECT_EQ(filed.token, c.token) << c.text;
        EXPECT_EQ(filed.report, c.report) << c.text;
    }
}

TEST(AgentSessionReport, NamesOnlyThePanesOwnSession) {
    using K = AgentPane::Kind;
    // The two blanks before the prompt show that leading blanks do not hide a title request.
    const std::string titleTurn = R"({"type":"agent-turn-complete","thread-id":"t-2","input-messages":["  )" +
                                  std::string(AgentSessionReport::codexTitlePrompt) + R"( of at most 8 words"]})";
    struct Case {
        K kind;
        std::string report;
        std::optional<std::string> id;
    };
    // Each kind has its own key: session_id for claude, thread-id or session_id for codex,
    // sessionID for opencode, while kimi's report gives no id. An id with a slash, a dot or a
    // blank is refused, and so is an empty one, a number or one of 129 characters. The title
    // prompt matters only at the start of the message, so a turn that quotes it after other words
    // keeps its id.
    const std::vector<Case> cases{
        {K::claude, R"({"session_id":"0f3c-AB_9","source":"resume"})", "0f3c-AB_9"},
        {K::claude, R"({"session_id":"../../etc/passwd"})", std::nullopt},
        {K::claude, R"({"session_id":"a b"})", std::nullopt},
        {K::claude, R"({"session_id":""})", std::nullopt},
        {K::claude, R"({"session_id":7})", std::nullopt},
        {K::claude, R"({"session_id":")" + std::string(129, 'a') + R"("})", std::nullopt},
        {K::claude, R"({"session_id":"c-1")", std::nullopt},  // cut short
        {K::claude, R"(["session_id"])", std::nullopt},
        {K::codex, R"({"type":"agent-turn-complete","thread-id":"t-1","turn-id":"u","input-messages":["hi"]})", "t-1"},
        {K::codex, titleTurn, std::nullopt},
        {K::codex, R"({"type":"agent-turn-complete","thread-id":"t-1","input-messages":["say: Generate a concise, single-line task title"]})", "t-1"},
        {K::codex, R"({"type":"approval-requested","thread-id":"t-1"})", std::nullopt},
        {K::codex, R"({"type":"agent-turn-complete"})", std::nullopt},
        {K::codex, R"({"session_id":"c-1","hook_event_name":"SessionStart"})", "c-1"},
        {K::claude, R"({"type":"agent-turn-complete","thread-id":"t-1"})", std::nullopt},
        {K::kimi, R"({"session_id":"c-1"})", std::nullopt},
        {K::opencode, R"({"sessionID":"ses_3f1aB9"})", "ses_3f1aB9"},
        {K::opencode, R"({"sessionID":"ses_1/../x"})", std::nullopt},
        {K::opencode, R"({"session_id":"ses_1"})", std::nullopt},
        {K::claude, R"({"sessionID":"ses_1"})", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(AgentSessionReport::sessionID(c.kind, c.report), c.id) << c.report;
    // The turn is still parsed and its thread id is available; sessionID is what holds the id back
    // when isTitleTurn is set.
    auto title = AgentSessionReport::codexTurnComplete(titleTurn);
    ASSERT_TRUE(title);
    EXPECT_TRUE(title->isTitleTurn);
    EXPECT_EQ(title->threadID, "t-2");
}

TEST(CodexNotifyScript, TurnsPayloadsIntoWords) {
    auto root = makeTempDir("codex");
    writeFile(root / "notify.sh", CodexNotifyScript::body, true);
    struct Case {
        std::string payload;
        std::optional<std::string> written;
    };
    // The type decides, not words elsewhere in the payload: a finished turn with an approval key
    // is done, and a title request writes nothing even though its prompt speaks of a permission
    // check. A type the script does not know leaves the status as it was.
    for (const Case& c : std::vector<Case>{{R"({"type":"agent-turn-complete","approval":1})", "done"},
                                           {R"({"type":"exec-approval-request"})", "blocked"},
                                           {R"({"type":"other"})", std::nullopt},
                                           // The title side request, also for a prompt that names approvals.
                                           {R"({"type":"agent-turn-complete","thread-id":"t2","turn-id":"u2","input-messages":["Generate a concise, single-line task title of at most 36 characters.\n\nUser prompt:\nadd a permission check"],"last-assistant-message":"Add permission check"})",
                                            std::nullopt},
                                           // A turn whose prompt quotes it is the pane's own.
                                           {R"({"type":"agent-turn-complete","thread-id":"t1","input-messages":["say \"Generate a concise, single-line task title\""]})",
                                            "done"}}) {
        auto dir = makeTempDir("s");
        auto env = baseEnv();
        env["KESTRUNE_STATUS_DIR"] = dir.string();
        env["KESTRUNE_PANE_ID"] = "p";
        // The script is started directly and not through sh, so its first line and its executable
        // bit are tested too.
        EXPECT_EQ(run((root / "notify.sh").string(), {c.payload}, env).exitStatus, 0);
        if (c.written)
            EXPECT_EQ(readFile(dir / "p"), *c.written) << c.payload;
        else
            EXPECT_FALSE(fs::exists(dir / "p")) << c.payload;
    }
    // An argument that is not JSON, outside a pane, must not make the notifier fail.
    EXPECT_EQ(run((root / "notify.sh").string(), {"agent-turn-complete"}, baseEnv()).exitStatus, 0);
}

// codex's hooks hand the status word over, read the event from standard input and answer codex
// nothing on standard output, which it would take for the hook's decision.
TEST(CodexHookScript, WritesItsWordAndAnswersNothing) {
    auto root = makeTempDir("codex-hook");
    writeFile(root / "codex-hook.sh", CodexHookScript::body, true);
    // Only the three known words reach the file. An unknown or empty word is dropped quietly, with
    // exit status 0, so codex sees no failing hook.
    for (const auto& [word, written] : std::vector<std::pair<std::string, std::optional<std::string>>>{
             {"running", "running"}, {"blocked", "blocked"}, {"done", "done"}, {"idle", std::nullopt}, {"", std::nullopt}}) {
        auto dir = makeTempDir("s");
        auto env = baseEnv();
        env["KESTRUNE_STATUS_DIR"] = dir.string();
        env["KESTRUNE_PANE_ID"] = "p";
        // After -c the shell takes the next arguments as $0 and $1, here the script's path and the
        // word, so neither needs quoting in the command. The script is last in the pipe, so its
        // exit status is the one that comes back.
        auto result = run("/bin/sh", {"-c", "printf '%s' '{\"hook_event_name\":\"Stop\"}' | \"$0\" \"$1\"",
                                      (root / "codex-hook.sh").string(), word},
                          env);
        EXPECT_EQ(result.exitStatus, 0) << word;
        EXPECT_EQ(result.standardOutput, "") << word;
        if (written)
            EXPECT_EQ(readFile(dir / "p"), *written) << word;
        else
            EXPECT_FALSE(fs::exists(dir / "p")) << word;
    }
    // In a pane the word carries the pane's token, without which the app drops it.
    auto dir = makeTempDir("s");
    auto env = baseEnv();
    env["KESTRUNE_STATUS_DIR"] = dir.string();
    env["KESTRUNE_PANE_ID"] = "p";
    env["KESTRUNE_STATUS_TOKEN"] = "00ff00ff00ff00ff";
    EXPECT_EQ(run((root / "codex-hook.sh").string(), {"blocked"}, env, std::string("{}")).exitStatus, 0);
    EXPECT_EQ(readFile(dir / "p"), "blocked 00ff00ff00ff00ff");
    // The reader has to accept what the script wrote; asserting it here also keeps the next line
    // from dereferencing an empty result.
    ASSERT_TRUE(AgentStatusFile::parseReport(readFile(dir / "p")));
    EXPECT_EQ(AgentStatusFile::parseReport(readFile(dir / "p"))->token, "00ff00ff00ff00ff");
}

TEST(AgentCommandShim, FindsTheRealProgramPastItselfAndAddsOnlyMissingSettings) {
    auto root = makeTempDir("shim");
    ASSERT_TRUE(AgentStatusArtifacts::provision(root, false));
    // A second name for the shim's folder. The shim must recognise its own folder by what it is
    // and not by how PATH spells it, or it would find itself through the link and start itself
    // again.
    auto link = makeTempDir("link") / "bin";
    fs::create_directory_symlink(root / "bin", link);
    auto env = baseEnv();
    // Only the shim's own folder, twice: a codex this machine has installed does not count.
    env["PATH"] = (root / "bin").string() + ":" + link.string();
    auto missing = run((root / "bin/codex").string(), {}, env);
    // 127 is the status a shell gives for a command it cannot find, so callers see the same result
    // as without a shim.
    EXPECT_EQ(missing.exitStatus, 127);
    EXPECT_NE(missing.standardError.find("Kestrune: codex not found outside " + (root / "bin").string()), std::string::npos)
        << missing.standardError;

    auto fake = makeTempDir("fake");
    writeFile(fake / "codex", "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done\nexit 3\n", true);
    env["PATH"] = (root / "bin").string() + ":" + fake.string() + ":" + env["PATH"];
    env["KESTRUNE_CODEX_NOTIFY"] = "/n/codex-notify.sh";
    env["KESTRUNE_QUIET_AGENTS"] = "1";
    auto added = run((root / "bin/codex").string(), {"exec", "hi"}, env);
    EXPECT_EQ(added.exitStatus, 3);
    // The added settings come first and the user's own arguments follow unchanged and in order.
    EXPECT_EQ(added.standardOutput, "[-c][notify=['/n/codex-notify.sh']][-c][hide_agent_reasoning=true][exec][hi]");
    auto kept = run((root / "bin/codex").string(), {"-c", "hide_agent_reasoning=false"}, env);
    // The user has set hide_agent_reasoning, so that one is not added a second time and their
    // false stands; notify is missing and is still added.
    EXPECT_EQ(kept.standardOutput, "[-c][notify=['/n/codex-notify.sh']][-c][hide_agent_reasoning=false]");
}

// A memory server on loopback that opens launch tasks with the given id; the shim runs as it is.
TEST(AgentCommandShim, ClosesItsMemoryTaskAndGivesGrokTheMemoryBridge) {
    auto root = makeTempDir("shim-memory");
    ASSERT_TRUE(AgentStatusArtifacts::provision(root, false));
    // A grok that starts its memory bridge as the configuration says and reports what /proc
    // shows of it: the command line anyone can read, and the environment only its owner can.
    auto fake = makeTempDir("fake-grok");
    // The raw string needs its own delimiter, because the Python text contains a closing
    // parenthesis followed by a quote, which would end a plain one. The probe runs in place of the
    // bridge and prints its own command line, so the bridge's arguments are seen as /proc would
    // show them.
    writeFile(fake / "grok", R"PY(#!/usr/bin/python3
import json, os, subprocess, sys, tomllib
servers = tomllib.load(open(os.path.expanduser("~/.grok/config.toml"), "rb"))["mcp_servers"]
bridge = servers["memory"]
env = dict(os.environ, **bridge.get("env", {}))
probe = "import sys; sys.stdout.buffer.write(open('/proc/self/cmdline', 'rb').read())"
cmdline = subprocess.run([sys.executable, "-c", probe, bridge["command"], *bridge["args"]], env=env,
                         capture_output=True).stdout.decode()
print(json.dumps({"cmdline": cmdline.split("\0"), "auth": env.get("KESTRUNE_MEMORY_AUTHORIZATION", ""),
                  "automation": servers["kestrune"]["command"]}))
)PY",
              true);
    struct Case {
        std::string id;
        bool closed;
    };
    // The id goes into the path of the close request. The first one uses the punctuation that is
    // accepted; the second would climb out of /launch-task, so no close request may be sent for
    // it.
    for (const Case& c : std::vector<Case>{{"T-1.a:b_2", true}, {"../x", false}}) {
        testing::LoopbackHTTPServer memory([&](const testing::RecordedRequest& r) {
            if (r.method == "POST" && r.target == "/launch-task") return testing::json(200, "{\"id\":\"" + c.id + "\"}");
            // Every other request, the close among them, gets an empty object, so the id is handed
            // out only for the opening call.
            return testing::json(200, "{}");
        });
        auto home = makeTempDir("shim-home");
        // Without a copy in ~/.local/bin (an installed tree on PATH) the server is found on PATH.
        const bool copied = !c.closed;
        // Tying the copy to the case covers both ways of finding kestrune-mcp in two runs: with a
        // copy the full path is expected in the configuration, without one the bare name.
        if (copied) writeFile(home / ".local/bin/kestrune-mcp", "#!/bin/sh\n", true);
        // The port is chosen when the loopback server starts, so the file is written afresh for
        // each case.
        writeFile(home / "memory-server.json",
                  "{\"port\":" + std::to_string(memory.port()) + ",\"token\":\"s3cret-tok\"}");
        // Lookalikes of the servers are no servers: both are added, below the user's own text.
        const std::string mine = "# mine\n# [mcp_servers.kestrune]\n[mcp_servers.kestrune-old]\ncommand = \"old\"\n";
        writeFile(home / ".grok/config.toml", mine);
        auto env = baseEnv();
        env["HOME"] = home.string();
        env["KESTRUNE_MEMORY_CONFIG"] = (home / "memory-server.json").string();
        env["PATH"] = (root / "bin").string() + ":" + fake.string() + ":" + env["PATH"];
        // Several client and curl starts: generous on a loaded machine.
        auto r = run((root / "bin/grok").string(), {}, env, std::nullopt, std::chrono::seconds(60));
        ASSERT_EQ(r.exitStatus, 0) << r.standardError;

        std::vector<std::string> closes;
        for (const auto& request : memory.requests())
            if (request.target.ends_with("/close")) {
                closes.push_back(request.target);
                // The close has to carry the token from the configuration file, since the server
                // is addressed with it as a bearer token.
                EXPECT_EQ(request.header("Authorization"), "Bearer s3cret-tok");
                EXPECT_EQ(parseJSON(request.body).value()["status"], "done") << request.body;
            }
        // Comparing whole lists rules out a second close as well as a missing one; for the refused
        // id the list has to be empty.
        EXPECT_EQ(closes, c.closed ? std::vector<std::string>{"/launch-task/" + c.id + "/close"} : std::vector<std::string>{})
            << c.id;

        auto seen = parseJSON(r.standardOutput);
        ASSERT_TRUE(seen && seen->is_object()) << r.standardOutput;
        const std::vector<std::string> cmdline = (*seen)["cmdline"].get<std::vector<std::string>>();
        // Grok starts our bridge, which reads the server's port and token when it asks: neither is
        // in its configuration, its bridge's command line or its environment.
        for (const auto& word : cmdline) EXPECT_EQ(word.find("s3cret"), std::string::npos) << word;
        const std::string server = copied ? (home / ".local/bin/kestrune-mcp").string() : "kestrune-mcp";
        // The slice below steps back four places from the end, so the list must have at least that
        // many entries.
        ASSERT_GE(cmdline.size(), 4u);
        // The kernel ends each argument with a zero byte, so splitting on it leaves an empty last
        // entry. The range stops one short of the end to skip that and takes the three words
        // before it.
        EXPECT_EQ(std::vector<std::string>(cmdline.end() - 4, cmdline.end() - 1),
                  (std::vector<std::string>{server, "--memory", (home / "memory-server.json").string()}));
        EXPECT_EQ((*seen)["auth"], "");
        EXPECT_EQ((*seen)["automation"], server);
        const std::string config = readFile(home / ".grok/config.toml");
        EXPECT_EQ(config.find("s3cret"), std::string::npos) << config;
        // The port may not be written down either, as it belongs to the running server and the
        // bridge reads it from the memory configuration.
        EXPECT_EQ(config.find(std::to_string(memory.port())), std::string::npos) << config;
        // The user's text must still be the beginning of the file, byte for byte, comments
        // included.
        EXPECT_EQ(config.rfind(mine, 0), 0u);
    }
}

// Typed in a shell pane, opencode's first launch through the shim writes the status plugin as the
// application would; a later launch replaces a plugin an earlier release wrote and leaves any
// other text there.
TEST(AgentCommandShim, OpencodeWritesItsPluginAtTheFirstLaunchOnly) {
    auto root = makeTempDir("shim-opencode");
    ASSERT_TRUE(AgentStatusArtifacts::provision(root, false));
    auto fake = makeTempDir("fake-opencode");
    writeFile(fake / "opencode", "#!/bin/sh\nexit 0\n", true);
    auto home = makeTempDir("shim-opencode-home");
    auto env = baseEnv();
    env["HOME"] = home.string();
    // No such file exists, so the launch also has to work without a memory server.
    env["KESTRUNE_MEMORY_CONFIG"] = (home / "none.json").string();
    env["PATH"] = (root / "bin").string() + ":" + fake.string() + ":" + env["PATH"];
    const fs::path plugin = home / ".config/opencode/plugin/kestrune.js";
    auto r = run((root / "bin/opencode").string(), {}, env, std::nullopt, std::chrono::seconds(60));
    ASSERT_EQ(r.exitStatus, 0) << r.standardError;
    EXPECT_EQ(readFile(plugin), OpencodePlugin::body);
    // The folders did not exist before the launch, so these modes are the ones the shim gave them.
    EXPECT_EQ(modeOf(plugin.parent_path()), 0700u);
    EXPECT_EQ(modeOf(home / ".config/opencode"), 0700u);
    // Writing the plugin must not bring an opencode configuration into being as a side effect.
    EXPECT_FALSE(fs::exists(home / ".config/opencode/opencode.json"));

    // Each earlier body is put back in turn, so an upgrade from any text in that list is covered.
    // A changed plugin body therefore needs its predecessor in the list, or a user's old copy
    // would be taken for their own.
    for (const auto& earlier : OpencodePlugin::earlierBodies()) {
        writeFile(plugin, earlier);
        r = run((root / "bin/opencode").string(), {}, env, std::nullopt, std::chrono::seconds(60));
        ASSERT_EQ(r.exitStatus, 0) << r.standardError;
        EXPECT_EQ(readFile(plugin), OpencodePlugin::body) << earlier;
    }
    // The user's: their own plugin, or ours with a word changed.
    std::string changed = OpencodePlugin::earlierBodies().front();
    // Both words have six characters with their quotes, so the length stays the same. One changed
    // word is enough to make the text the user's own.
    changed.replace(changed.find("\"done\""), 6, "\"idle\"");
    // The empty string is a case too: a plugin file the user has emptied is left empty and not
    // filled again.
    for (const std::string& mine : {std::string("// edited\n"), changed, std::string()}) {
        writeFile(plugin, mine);
        r = run((root / "bin/opencode").string(), {}, env, std::nullopt, std::chrono::seconds(60));
        ASSERT_EQ(r.exitStatus, 0) << r.standardError;
        EXPECT_EQ(readFile(plugin), mine);
    }
    // After all these launches the plugin is the sole entry in its folder, so no temporary or
    // backup copy stays behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(plugin.parent_path()), fs::directory_iterator()), 1);
}

TEST(GrokMCPPreflight, FindsServersOnlyWhereTheDocumentConfiguresThem) {
    struct Case {
        std::string toml;
        bool present;
    };
    // The same server can be written as a table header, a dotted key, an entry below mcp_servers,
    // an inline table or a quoted key, and each counts. The name in a comment, in a string, under
    // another table or as part of a longer name does not.
    for (const Case& c : std::vector<Case>{{"[mcp_servers.kestrune]\n", true},
                                           {"mcp_servers.kestrune.command = \"x\"", true},
                                           {"[mcp_servers]\n  kestrune = { command = \"x\" }", true},
                                           {"mcp_servers = { kestrune = {} }", true},
                                           {"[mcp_servers.\"kestrune\"]", true},
                                           // What a line scan took for a configured server.
                                           {"# [mcp_servers.kestrune]\n", false},
                                           {"[mcp_servers.kestrune-old]\ncommand = \"x\"", false},
                                           {"kestrune = { command = \"x\" }", false},
                                           {"[profile]\nkestrune = 1", false},
                                           {"note = \"mcp_servers.kestrune\"", false},
                                           {"kestruneX = 1", false}}) {
        auto present = GrokMCPPreflight::isPresent("kestrune", c.toml);
        // The outer result says whether the document could be parsed, the inner value whether the
        // server is there, so the first is asserted before the second is read.
        ASSERT_TRUE(present) << c.toml;
        EXPECT_EQ(*present, c.present) << c.toml;
    }
    auto broken = GrokMCPPreflight::isPresent("kestrune", "a = 1\nb = =\n");
    ASSERT_FALSE(broken);
    // The message begins with the line of the mistake, here the second, where a value is missing
    // after the equals sign.
    EXPECT_EQ(broken.error().rfind("line 2: ", 0), 0u) << broken.error();
}

TEST(GrokMCPPreflight, AddsMissingServersAndKeepsTheUsersText) {
    // The quote inside the token tests the escaping in TOML, where it has to appear with a
    // backslash.
    const std::vector<GrokMCPPreflight::Server> servers{GrokMCPPreflight::automation("/h/.local/bin/kestrune-mcp"),
                                                        GrokMCPPreflight::memory("http://127.0.0.1:1/mcp", "to\"ken")};
    // Each block is set off by an empty line and the text ends with a line end; the leading line
    // end is there even when the document was empty.
    const std::string blocks = "\n" + GrokMCPPreflight::block(servers[0]) + "\n\n" + GrokMCPPreflight::block(servers[1]) + "\n";
    auto once = GrokMCPPreflight::merged("", servers);
    ASSERT_TRUE(once);
    EXPECT_EQ(*once, blocks);
    // A second merge finds both servers present and returns the text unchanged, so repeated
    // launches do not make the file grow.
    EXPECT_EQ(*GrokMCPPreflight::merged(*once, servers), *once);
    // The token goes to the bridge's environment, never into its arguments.
    EXPECT_NE(once->find("\"--header\", \"Authorization:${KESTRUNE_MEMORY_AUTHORIZATION}\"]\n"
                         "env = { KESTRUNE_MEMORY_AUTHORIZATION = \"Bearer to\\\"ken\" }"),
              std::string::npos)
        << *once;

    struct Case {
        std::string existing, expected;
    };
    // This text has no line end after its last line. The merge has to supply one, or the first
    // added table would run on from the old command.
    const std::string kept = "# mine\nmodel = \"m\" # why\n\n# [mcp_servers.kestrune]\n[mcp_servers.kestrune-old]\ncommand = \"old\"";
    for (const Case& c : std::vector<Case>{
             // Comments, order and the lookalikes stay; the servers come after them.
             {kept, kept + "\n" + blocks},
             // One already there is left as it is.
             {"[mcp_servers.memory]\ncommand = \"mine\"\n",
              "[mcp_servers.memory]\ncommand = \"mine\"\n\n" + GrokMCPPreflight::block(servers[0]) + "\n"},
             // An inline table is closed to later tables: the servers go inside it.
             {"mcp_servers = { other = { command = \"é\" } } # tools\n",
              "mcp_servers = { other = { command = \"é\" } , kestrune = { command = \"/h/.local/bin/kestrune-mcp\" } , memory = "
              "{ command = \"npx\", args = [\"-y\", \"mcp-remote\", \"http://127.0.0.1:1/mcp\", \"--header\", "
              "\"Authorization:${KESTRUNE_MEMORY_AUTHORIZATION}\"], env = { KESTRUNE_MEMORY_AUTHORIZATION = "
              "\"Bearer to\\\"ken\" } } } # tools\n"}}) {
        auto result = GrokMCPPreflight::merged(c.existing, servers);
        ASSERT_TRUE(result) << c.existing << result.error();
        // The whole document is compared, so a lost comment, a moved line or a changed blank in
        // the user's part would show.
        EXPECT_EQ(*result, c.expected);
    }
    // A document that does not parse, or where no server can be added, is left alone.
    for (const char* refused : {"[mcp_servers\n", "mcp_servers = 1\n", "[[mcp_servers]]\nname = \"a\"\n"})
        EXPECT_FALSE(GrokMCPPreflight::merged(refused, servers)) << refused;
}

TEST(ApprovalHookScript, DeniesWithoutAnApplicationOrAPane) {
    auto root = makeTempDir("approve");
    ASSERT_TRUE(AgentStatusArtifacts::provision(root, false));
    auto env = baseEnv();
    // Nothing listens below this folder, so the script has a pane but no application to ask.
    env["KESTRUNE_ROOT"] = (root / "no-app").string();
    env["KESTRUNE_PANE_ID"] = "p";
    // Claude takes exit status 2 from a PreToolUse hook as a refusal, so the tool does not run
    // when nobody could be asked.
    EXPECT_EQ(run((root / "approve.sh").string(), {}, env, std::string("{}")).exitStatus, 2);
    // Now the root is given but the pane id is gone, and the script has to refuse here as well.
    env["KESTRUNE_ROOT"] = root.string();
    env.erase("KESTRUNE_PANE_ID");
    EXPECT_EQ(run((root / "approve.sh").string(), {}, env, std::string("{}")).exitStatus, 2);
}

// An automation socket that answers one agentApproval request with `decision`; the request line.
std::string answerOneApproval(const fs::path& socketPath, const std::string& decision, const std::function<void()>& client) {
    int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The address was zeroed and the last byte is left out of the copy, so the path stays
    // terminated. A path longer than sun_path would be cut, so the temporary folder has to be
    // short enough.
    std::strncpy(addr.sun_path, socketPath.c_str(), sizeof(addr.sun_path) - 1);
    EXPECT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ::listen(server, 1);
    std::string request;
    // The client blocks until it has its answer, so the answering side needs a thread of its own.
    // The socket is already listening at this point, so the client cannot connect too early.
    std::thread serve([&] {
        int c = ::accept(server, nullptr, nullptr);
        // A request is one line of JSON. Reading byte by byte stops right at the line end, which
        // is not kept in the returned text.
        char ch;
        while (::read(c, &ch, 1) == 1 && ch != '\n') request += ch;
        std::string reply = "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"decision\":\"" + decision + "\"}}\n";
        [[maybe_unused]] ssize_t n = ::write(c, reply.data(), reply.size());
        ::close(c);
    });
    client();
    // The client has to connect once, as the thread waits in accept until then. Joining also makes
    // the request text readable here without a lock. The socket's file is removed below because
    // bind fails on a path that exists, and the same path serves the next call.
    serve.join();
    ::close(server);
    ::unlink(socketPath.c_str());
    return request;
}

TEST(ApprovalHookScript, AsksTheApplicationAndPrintsItsDecisionAsClaudeReadsIt) {
    auto root = makeTempDir("ask");
    ASSERT_TRUE(AgentStatusArtifacts::provision(root, false));
    auto env = baseEnv();
    env["KESTRUNE_ROOT"] = root.string();
    env["KESTRUNE_PANE_ID"] = "pane-7";
    // The quotes in the name have to be escaped in the JSON the script prints, and the expected
    // reasons contain them.
    env["USER"] = "tester \"q\"";
    std::string payload = R"({"tool_name":"Bash","tool_input":{"command":"ls"}})";
    // Each answer is a decision claude reads from the hook's output, with its reason; a word the
    // client does not know denies.
    const struct {
        const char* word;
        const char* decision;
        const char* reason;
    } cases[] = {{"allowOnce", "allow", "Allowed in Kestrune by tester \"q\""},
                 {"allowForSession", "allow", "Allowed in Kestrune by tester \"q\""},
                 {"deny", "deny", "Denied in Kestrune by tester \"q\""},
                 {"maybe", "deny", "Denied in Kestrune by tester \"q\""}};
    for (const auto& c : cases) {
        SubprocessResult ran;
        // The lambda stores its result in ran, which is complete by the time the helper returns,
        // since it calls the client on this thread.
        std::string request = answerOneApproval(root / "kestrune.sock", c.word, [&] {
            ran = run((root / "approve.sh").string(), {}, env, payload);
        });
        // A refusal also ends with 0 here: once the application has answered, the decision is in
        // the output and not in the exit status.
        EXPECT_EQ(ran.exitStatus, 0) << c.word;
        Json params = parseJSON(request)->at("params");
        // The tool's input travels as one string of compact JSON and not as a nested object, which
        // lets it be cut at a fixed length.
        EXPECT_EQ(params, Json({{"paneID", "pane-7"}, {"tool", "Bash"}, {"detail", "{\"command\":\"ls\"}"}}));
        auto printed = parseJSON(ran.standardOutput);
        ASSERT_TRUE(printed) << c.word << ": " << ran.standardOutput;
        // The whole object is compared, so an extra key would fail as well. The unknown word maybe
        // ends in deny, so a new answer from the application refuses until the client knows it.
        EXPECT_EQ(*printed, Json({{"hookSpecificOutput",
                                   {{"hookEventName", "PreToolUse"},
                                    {"permissionDecision", c.decision},
                                    {"permissionDecisionReason", c.reason}}}}))
            << c.word;
    }
    // A long tool input travels cut to exactly 2000 characters.
    std::string longPayload = R"({"tool_name":"Write","tool_input":{"content":")" + std::string(5000, 'x') + "\"}}";
    SubprocessResult allowed;
    std::string request = answerOneApproval(root / "kestrune.sock", "allowForSession", [&] {
        allowed = run((root / "approve.sh").string(), {}, env, longPayload);
    });
    EXPECT_EQ(allowed.exitStatus, 0);
    std::string detail = parseJSON(request)->at("params").at("detail");
    // The opening of the object takes 12 of the characters, so 1988 of the 5000 x are left. The
    // cut falls inside the string, so the detail is no longer valid JSON and is checked as plain
    // text.
    EXPECT_EQ(detail.size(), 2000u);
    EXPECT_EQ(detail.substr(0, 12), "{\"content\":\"");
}

TEST(HouseRules, FourParagraphsWithTheToolNames) {
    const std::string& t = HouseRules::text;
    EXPECT_EQ(t.rfind("Kestrune house rules, for every agent in this environment:", 0), 0u);
    EXPECT_EQ(t.back(), '.');
    size_t empty = 0;
    // The search goes on behind the two line ends just found. Three such breaks separate four
    // paragraphs.
    for (size_t i = t.find("\n\n"); i != std::string::npos; i = t.find("\n\n", i + 2)) ++empty;
    EXPECT_EQ(empty, 3u);
    // The rules mention these tools by name, so renaming one means changing the text too.
    for (const char* tool : {"kestrune_merge", "kestrune_create_pr", "kestrune_branch_status", "kestrune_screenshot_pane"})
        EXPECT_NE(t.find(tool), std::string::npos) << tool;
}

}  // namespace
}  // namespace kestrune
