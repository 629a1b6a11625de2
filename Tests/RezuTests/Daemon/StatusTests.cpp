// Status files written by real artefacts reach a subscribeStatus client of the real daemon.
#include <fstream>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Agents/OpencodePlugin.h"
#include "DaemonClient.h"
#include "TestSupport.h"

namespace kestrune::testing {
namespace {

using namespace std::chrono_literals;

// Fake agents: claude runs its Stop hook from the --settings file, codex runs its notify
// program with a finished-turn payload; both print their arguments first.
const char* kFakeClaude = R"(#!/bin/sh
echo "claude-args: $*"
settings=""
while [ $# -gt 0 ]; do
  [ "$1" = "--settings" ] && settings="$2"
  shift
done
[ -n "$settings" ] || exit 9
hook=$(/usr/bin/python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["hooks"]["Stop"][0]["hooks"][0]["command"])' "$settings")
/bin/sh -c "$hook"
)";

const char* kFakeCodex = R"(#!/bin/sh
echo "codex-args: $*"
notify=""
while [ $# -gt 0 ]; do
  case "$2" in notify=*) [ "$1" = "-c" ] && notify="${2#notify=}" ;; esac
  shift
done
[ -n "$notify" ] || exit 9
program=$(/usr/bin/python3 -c 'import ast,sys; print(ast.literal_eval(sys.argv[1])[0])' "$notify")
"$program" '{"type":"agent-turn-complete"}'
)";

Json subscribe(Connection& c, const std::string& dir) { return c.call("subscribeStatus", {{"dir", dir}}); }

std::optional<Json> statusLine(Connection& c) {
    auto line = c.line();
    if (!line) return std::nullopt;
    auto parsed = parseJSON(*line);
    if (!parsed) return std::nullopt;
    return *parsed;
}

TEST(StatusArtefacts, FakeAgentsStartedThroughTheShimsReportDoneToASubscriber) {
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.started());
    auto root = daemon.folder();
    Connection control(daemon.socket());
    Json provisioned = control.call("provision");
    ASSERT_EQ(provisioned["result"]["paths"].size(), 12u) << provisioned;

    auto fakeBin = makeTempDir("fakebin");
    writeFile(fakeBin / "claude", kFakeClaude, true);
    writeFile(fakeBin / "codex", kFakeCodex, true);

    Connection subscriber(daemon.socket());
    ASSERT_EQ(subscribe(subscriber, (root / "status").string())["result"]["ok"], true);

    for (const std::string agent : {"claude", "codex"}) {
        Json env = {{"PATH", (root / "bin").string() + ":" + fakeBin.string() + ":/usr/bin:/bin"},
                    {"KESTRUNE_STATUS_DIR", (root / "status").string()},
                    {"KESTRUNE_PANE_ID", "pane-" + agent},
                    {"KESTRUNE_CLAUDE_SETTINGS", (root / "claude-hooks.json").string()},
                    {"KESTRUNE_CODEX_NOTIFY", (root / "codex-notify.sh").string()}};
        control.call("spawn", spawnParams("pane-" + agent, "/bin/zsh", {"-fc", agent + " hello"}, env));
    }
    std::set<std::string> delivered;
    for (int i = 0; i < 2; ++i) {
        auto line = statusLine(subscriber);
        ASSERT_TRUE(line) << "no status line";
        EXPECT_EQ((*line)["status"], "done") << *line;
        delivered.insert((*line)["paneID"].get<std::string>());
    }
    EXPECT_EQ(delivered, (std::set<std::string>{"pane-claude", "pane-codex"}));
    EXPECT_FALSE(std::filesystem::exists(root / "status" / "pane-claude"));

    // The shim put the settings in front of the user's own arguments.
    Connection replay(daemon.socket());
    replay.call("attach", {{"paneID", "pane-claude"}, {"replay", true}});
    EXPECT_NE(replay.readUntil("hello").find("claude-args: --settings " + (root / "claude-hooks.json").string() + " hello"),
              std::string::npos);
}

TEST(StatusSubscription, DeliversStatusWordsOnceAndLeavesEverythingElse) {
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.started());
    auto dir = daemon.folder() / "status" / "nested";  // created by the subscription
    Connection c(daemon.socket());
    ASSERT_EQ(subscribe(c, dir.string())["result"]["ok"], true);
    ASSERT_TRUE(std::filesystem::is_directory(dir));

    writeFile(dir / "empty", "");
    writeFile(dir / "garbage", "idle");
    writeFile(dir / "p-1", "  running\n");
    auto first = statusLine(c);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, Json({{"paneID", "p-1"}, {"status", "running"}}));
    EXPECT_FALSE(std::filesystem::exists(dir / "p-1"));
    EXPECT_TRUE(std::filesystem::exists(dir / "empty"));
    EXPECT_EQ(readFile(dir / "garbage"), "idle");

    writeFile(dir / "empty", "blocked");
    auto second = statusLine(c);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, Json({{"paneID", "empty"}, {"status", "blocked"}}));

    // After the client leaves, files stay where they are.
    c.close();
    std::this_thread::sleep_for(200ms);
    writeFile(dir / "later", "done");
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(std::filesystem::exists(dir / "later"));
}

// A program writes its next word in place a moment after its last (opencode's done follows its
// running by milliseconds): whenever the daemon took the word before, the next one still comes.
TEST(StatusSubscription, AWordWrittenInPlaceRightAfterTheLastStillComes) {
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.started());
    auto dir = daemon.folder() / "status";
    Connection c(daemon.socket());
    ASSERT_EQ(subscribe(c, dir.string())["result"]["ok"], true);
    const std::string file = (dir / "p-1").string();
    const auto writeInPlace = [&](std::string_view word) {
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, word.data(), word.size()), ssize_t(word.size()));
        ::close(fd);
    };
    for (int turn = 0; turn < 2000; ++turn) {
        ASSERT_NO_FATAL_FAILURE(writeInPlace("running"));
        ASSERT_NO_FATAL_FAILURE(writeInPlace("done"));
        const std::string told = c.readUntil("\"done\"", std::chrono::seconds(10));
        ASSERT_NE(told.find("\"done\""), std::string::npos) << "turn " << turn << ": its done never came, only:\n" << told;
    }
}

// A program that opened its file just before the daemon took it writes its next word into the
// file taken: that word comes too.
TEST(StatusSubscription, AWordWrittenThroughAFileOpenedBeforeItWasTakenStillComes) {
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.started());
    auto dir = daemon.folder() / "status";
    Connection c(daemon.socket());
    ASSERT_EQ(subscribe(c, dir.string())["result"]["ok"], true);
    const std::string file = (dir / "p-1").string();
    for (const char* next : {"done", "blocked", "failed"}) {
        SCOPED_TRACE(next);
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "running", 7), 7);
        std::string told = c.readUntil("\"running\"", std::chrono::seconds(10));
        ASSERT_NE(told.find("\"running\""), std::string::npos) << told;
        const std::string word = next;
        ASSERT_EQ(::ftruncate(fd, 0), 0);
        ASSERT_EQ(::pwrite(fd, word.data(), word.size(), 0), ssize_t(word.size()));
        ::close(fd);
        told = c.readUntil("\"" + word + "\"", std::chrono::seconds(10));
        EXPECT_NE(told.find("\"" + word + "\""), std::string::npos) << "only:\n" << told;
    }
    // However many words, the folder keeps at most one file per pane.
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) left.push_back(entry.path().filename().string());
    EXPECT_LE(left.size(), 1u);
}

int threadsOf(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
    return -1;
}

// Subscribers are served on the daemon's own loop, each with its own output buffer: they cost no
// thread, and one that reads nothing while its folder floods holds up neither another subscriber
// nor a request. Its folder waits while its unread output is full; nothing is lost or repeated.
TEST(StatusSubscription, SubscribersCostNoThreadAndASlowOneOnlySlowsItself) {
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.started());
    auto root = daemon.folder() / "status";
    Connection control(daemon.socket());
    ASSERT_EQ(control.call("hello")["result"]["protocolVersion"].is_number(), true);
    const int threads = threadsOf(daemon.pid());
    ASSERT_GT(threads, 0);

    std::vector<std::unique_ptr<Connection>> idle;
    for (int i = 0; i < 20; ++i) {
        idle.push_back(std::make_unique<Connection>(daemon.socket()));
        ASSERT_EQ(subscribe(*idle.back(), (root / ("idle-" + std::to_string(i))).string())["result"]["ok"], true);
    }
    EXPECT_EQ(threadsOf(daemon.pid()), threads);

    Connection slow(daemon.socket());
    ASSERT_EQ(subscribe(slow, (root / "flood").string())["result"]["ok"], true);
    constexpr int files = 8000;  // about 2 MB of lines: past the socket's buffers and the cap
    auto name = [](int i) { return "p" + std::string(240, 'x') + std::to_string(10000 + i); };
    for (int i = 0; i < files; ++i) writeFile(root / "flood" / name(i), "running");

    Connection fast(daemon.socket());
    ASSERT_EQ(subscribe(fast, (root / "fast").string())["result"]["ok"], true);
    writeFile(root / "fast" / "f-1", "done");
    auto line = statusLine(fast);
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, Json({{"paneID", "f-1"}, {"status", "done"}}));
    EXPECT_EQ(control.call("hello")["result"]["protocolVersion"].is_number(), true);
    EXPECT_EQ(threadsOf(daemon.pid()), threads);

    // Words not yet taken; a dot name is none (a word said is kept under one).
    const auto wordsWaiting = [&] {
        size_t waiting = 0;
        for (const auto& entry : std::filesystem::directory_iterator(root / "flood"))
            waiting += entry.is_regular_file() && entry.path().filename().string().front() != '.';
        return waiting;
    };
    EXPECT_GT(wordsWaiting(), 0u) << "the slow subscriber's folder was drained past its cap";

    std::set<std::string> delivered;
    for (int i = 0; i < files; ++i) {
        auto got = statusLine(slow);
        ASSERT_TRUE(got) << "after " << i << " lines";
        EXPECT_TRUE(delivered.insert((*got)["paneID"].get<std::string>()).second) << *got;
    }
    EXPECT_EQ(delivered.size(), size_t(files));
    EXPECT_EQ(wordsWaiting(), 0u);
}

TEST(StatusSubscription, ANewSubscriberIsToldEachPanesLastStatusFirst) {
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.started());
    auto dir = daemon.folder() / "status";
    Connection control(daemon.socket());
    Connection first(daemon.socket());
    ASSERT_EQ(subscribe(first, dir.string())["result"]["ok"], true);

    // A fake agent that asks for approval and waits; another that works and then finishes.
    Json env = {{"KESTRUNE_STATUS_DIR", dir.string()}, {"PATH", "/usr/bin:/bin"}};
    env["KESTRUNE_PANE_ID"] = "pane-blocked";
    control.call("spawn", spawnParams("pane-blocked", "/bin/sh",
                                      {"-c", "printf blocked > \"$KESTRUNE_STATUS_DIR/$KESTRUNE_PANE_ID\"; sleep 30"}, env));
    auto blocked = statusLine(first);
    ASSERT_TRUE(blocked);
    EXPECT_EQ(*blocked, Json({{"paneID", "pane-blocked"}, {"status", "blocked"}}));
    writeFile(dir / "pane-done", "running");
    ASSERT_TRUE(statusLine(first));
    writeFile(dir / "pane-done", "done\n");
    auto done = statusLine(first);
    ASSERT_TRUE(done);
    EXPECT_EQ((*done)["status"], "done");

    // The app goes away; a word written meanwhile waits in the folder.
    first.close();
    std::this_thread::sleep_for(200ms);
    writeFile(dir / "pane-later", "done");

    Connection second(daemon.socket());
    ASSERT_EQ(subscribe(second, dir.string())["result"]["ok"], true);
    std::vector<Json> lines;
    for (int i = 0; i < 3; ++i) {
        auto line = statusLine(second);
        ASSERT_TRUE(line) << "line " << i;
        lines.push_back(*line);
    }
    EXPECT_EQ(lines[0], Json({{"paneID", "pane-blocked"}, {"status", "blocked"}, {"replayed", true}}));
    EXPECT_EQ(lines[1], Json({{"paneID", "pane-done"}, {"status", "done"}, {"replayed", true}}));
    EXPECT_EQ(lines[2], Json({{"paneID", "pane-later"}, {"status", "done"}}));
    // A replayed line still reads as a plain status line.
    auto decoded = decodeJSON<PTYStatusLine>(lines[0]);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->status, "blocked");
    EXPECT_TRUE(decoded->replayed);
    second.close();

    // A pane the daemon closed is not replayed any more; the others keep their last word.
    EXPECT_EQ(control.call("close", {{"paneID", "pane-blocked"}})["result"]["ok"], true);
    Connection third(daemon.socket());
    ASSERT_EQ(subscribe(third, dir.string())["result"]["ok"], true);
    std::set<std::string> replayed;
    for (int i = 0; i < 2; ++i) {
        auto line = statusLine(third);
        ASSERT_TRUE(line);
        EXPECT_EQ((*line)["replayed"], true) << *line;
        replayed.insert((*line)["paneID"].get<std::string>());
    }
    EXPECT_EQ(replayed, (std::set<std::string>{"pane-done", "pane-later"}));
    // Nor does anything of it stay in the folder.
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        EXPECT_EQ(entry.path().filename().string().find("pane-blocked"), std::string::npos) << entry.path();
}

// A subscriber that names the session folder gets each session report the hooks move in, once
// and whole, before the status words; a hook's hidden file on its way in, and anything not a
// regular file, stay; a report too long to be one goes unsent.
TEST(StatusSubscription, SessionReportsComeOnceAndWholeWithTheStatusWords) {
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.started());
    const auto status = daemon.folder() / "status", sessions = daemon.folder() / "sessions";
    std::filesystem::create_directories(sessions);

    // A subscriber that names no session folder gets none, and leaves them where they are.
    Connection plain(daemon.socket());
    ASSERT_EQ(subscribe(plain, (status / "other").string())["result"]["ok"], true);
    writeFile(sessions / "p-0", "{}");
    writeFile(status / "other" / "p-0", "running");
    auto word = statusLine(plain);
    ASSERT_TRUE(word);
    EXPECT_EQ(*word, Json({{"paneID", "p-0"}, {"status", "running"}}));
    EXPECT_TRUE(std::filesystem::exists(sessions / "p-0"));
    std::filesystem::remove(sessions / "p-0");

    const std::string report = "0123456789abcdef0123456789abcdef\n{\"session_id\":\"s-1\",\"note\":\"caf\u00e9\"}";
    writeFile(sessions / "early", report);
    writeFile(sessions / ".early.77", "{");
    writeFile(sessions / "huge", std::string(300 << 10, 'x'));
    ASSERT_EQ(::mkfifo((sessions / "fifo").c_str(), 0600), 0);
    writeFile(status / "early", "done");
    Connection c(daemon.socket());
    ASSERT_EQ(c.call("subscribeStatus", {{"dir", status.string()}, {"sessionDir", sessions.string()}})["result"]["ok"], true);
    auto first = statusLine(c), second = statusLine(c);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, Json({{"paneID", "early"}, {"status", ""}, {"session", report}}));
    EXPECT_EQ(*second, Json({{"paneID", "early"}, {"status", "done"}}));
    EXPECT_FALSE(std::filesystem::exists(sessions / "early"));
    EXPECT_FALSE(std::filesystem::exists(sessions / "huge"));
    EXPECT_TRUE(std::filesystem::exists(sessions / ".early.77"));
    EXPECT_TRUE(std::filesystem::exists(sessions / "fifo"));

    // As a hook hands one over: written under a hidden name, then moved in.
    writeFile(sessions / ".p-2.9", "{\"session_id\":\"s-2\"}");
    std::filesystem::rename(sessions / ".p-2.9", sessions / "p-2");
    auto moved = statusLine(c);
    ASSERT_TRUE(moved);
    EXPECT_EQ(*moved, Json({{"paneID", "p-2"}, {"status", ""}, {"session", "{\"session_id\":\"s-2\"}"}}));
}

// opencode's plugin keeps a retry's note beside the word that says its turn goes on, and a failed
// turn's error beside the done that ends it: each word carries its pane's notes. A retry note
// stays (the plugin removes it); a failure goes with the end it tells of, never with work going
// on. Only the pane's own notes, regular files of a bounded size in UTF-8, are read.
TEST(StatusSubscription, AWordCarriesTheNotesItsProgramKeptBesideIt) {
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.started());
    const auto dir = daemon.folder() / "status";
    Connection c(daemon.socket());
    ASSERT_EQ(subscribe(c, dir.string())["result"]["ok"], true);
    const std::string retry = R"({"message":"Internal server error","attempt":2})";
    const std::string failure = R"J({"error":"Internal server error (HTTP 500)"})J";
    auto next = [&] {
        auto line = statusLine(c);
        return line ? *line : Json();
    };

    writeFile(dir / ".p-1.retry", retry);
    writeFile(dir / ".p-1.failed", failure);
    writeFile(dir / "p-1", "running");
    EXPECT_EQ(next(), Json({{"paneID", "p-1"}, {"status", "running"}, {"retry", retry}}));
    EXPECT_TRUE(std::filesystem::exists(dir / ".p-1.retry"));
    EXPECT_TRUE(std::filesystem::exists(dir / ".p-1.failed")) << "taken while the turn goes on";
    std::filesystem::remove(dir / ".p-1.retry");
    writeFile(dir / "p-1", "done");
    EXPECT_EQ(next(), Json({{"paneID", "p-1"}, {"status", "done"}, {"failure", failure}}));
    EXPECT_FALSE(std::filesystem::exists(dir / ".p-1.failed"));
    writeFile(dir / "p-1", "done");
    EXPECT_EQ(next(), Json({{"paneID", "p-1"}, {"status", "done"}})) << "told twice";

    // Another pane's notes, and notes that are none: the word comes alone.
    writeFile(dir / ".p-2.retry", retry);
    writeFile(dir / ".p-3.failed", std::string(65 << 10, 'x'));
    writeFile(dir / ".p-4.failed", "{\"error\":\"\xff\"}");
    ASSERT_EQ(::mkfifo((dir / ".p-5.retry").c_str(), 0600), 0);
    auto outside = makeTempDir("outside");
    writeFile(outside / "secret", failure);
    std::filesystem::create_symlink(outside / "secret", dir / ".p-6.failed");
    for (const std::string pane : {"p-1", "p-3", "p-4", "p-5", "p-6"}) {
        writeFile(dir / pane, pane == "p-5" ? "running" : "failed");
        EXPECT_EQ(next(), Json({{"paneID", pane}, {"status", pane == "p-5" ? "running" : "failed"}})) << pane;
    }
    EXPECT_TRUE(std::filesystem::exists(outside / "secret"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / ".p-6.failed"));
    EXPECT_TRUE(std::filesystem::exists(dir / ".p-2.retry"));

    // A new subscriber is told the last words again, without notes of the time they were told.
    Connection later(daemon.socket());
    ASSERT_EQ(subscribe(later, dir.string())["result"]["ok"], true);
    for (int i = 0; i < 5; ++i) {
        auto line = statusLine(later);
        ASSERT_TRUE(line);
        EXPECT_FALSE(line->contains("retry") || line->contains("failure")) << *line;
    }
}

// The plugin opencode loads is written where this user's opencode reads its plugins only when a
// client asks for it, and over none of the user's own.
TEST(Provision, WritesOpencodesPluginWhenAskedAndNeverOverTheUsersOwn) {
    const auto config = makeTempDir("config");
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    const std::string was = saved ? saved : "";
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    DaemonProcess daemon;
    if (saved) ::setenv("XDG_CONFIG_HOME", was.c_str(), 1);
    ASSERT_TRUE(daemon.started());
    const auto plugin = config / "opencode" / "plugin" / "kestrune.js";
    Connection control(daemon.socket());
    Json plain = control.call("provision");
    EXPECT_EQ(plain["result"]["paths"].size(), 12u) << plain;
    EXPECT_FALSE(std::filesystem::exists(config / "opencode")) << "written unasked";

    struct Case {
        const char* name;
        std::optional<std::string> before;
        bool ours;
    };
    const std::string users = "export const Mine = async () => ({});\n";
    for (const Case& k : {Case{"none", std::nullopt, true}, Case{"earlier", OpencodePlugin::earlierBodies().front(), true},
                          Case{"this one", OpencodePlugin::body, true}, Case{"the user's", users, false}}) {
        SCOPED_TRACE(k.name);
        std::filesystem::remove_all(config / "opencode");
        if (k.before) writeFile(plugin, *k.before);
        Json answer = control.call("provision", {{"opencodePlugin", true}});
        ASSERT_TRUE(answer.contains("result")) << answer;
        const auto& paths = answer["result"]["paths"];
        EXPECT_EQ(paths.size(), k.ours ? 13u : 12u) << answer;
        if (k.ours) { EXPECT_EQ(paths.back(), plugin.string()); }
        EXPECT_EQ(readFile(plugin), k.ours ? OpencodePlugin::body : users);
        if (!k.before) {
            struct stat st {};
            ASSERT_EQ(::stat((config / "opencode").c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0700u);
        }
    }
}

TEST(StatusSubscription, RefusesFoldersOutsideTheArtefactRootAndBadParams) {
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.started());
    auto outside = makeTempDir("outside");
    writeFile(outside / "victim", "done");
    for (const std::string& dir : {outside.string(), (daemon.folder() / "status" / ".." / ".." / "x").string(),
                                   std::string("relative/status"), daemon.folder().string()}) {
        Connection c(daemon.socket());
        Json answer = subscribe(c, dir);
        EXPECT_EQ(answer["error"]["code"], -32000) << dir << " " << answer;
        EXPECT_EQ(answer["error"]["message"], "cannot watch status dir: " + dir);
        EXPECT_TRUE(c.readsEOF(2s));
    }
    EXPECT_TRUE(std::filesystem::exists(outside / "victim"));
    // A session folder outside the root too: nothing of the subscription is served.
    writeFile(outside / "session-victim", "{}");
    Connection sessions(daemon.socket());
    Json answer = sessions.call("subscribeStatus", {{"dir", (daemon.folder() / "status").string()}, {"sessionDir", outside.string()}});
    EXPECT_EQ(answer["error"]["message"], "cannot watch session dir: " + outside.string()) << answer;
    EXPECT_TRUE(sessions.readsEOF(2s));
    EXPECT_TRUE(std::filesystem::exists(outside / "session-victim"));
    Connection bad(daemon.socket());
    EXPECT_EQ(bad.call("subscribeStatus", {{"folder", "x"}})["error"]["message"], "invalid subscribeStatus params");
}

}  // namespace
}  // namespace kestrune::testing
