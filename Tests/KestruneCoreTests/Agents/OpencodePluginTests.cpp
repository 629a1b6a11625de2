// The opencode status plugin run by node as opencode loads it (an ES module), fed the events
// opencode sends: what lands in the pane's status file after each one.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Agents/OpencodePlugin.h"
#include "Support/Subprocess.h"
#include "TestSupport.h"

namespace kestrune {
namespace {
namespace opencodeplugin {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::makeTempDir;
using testing::readFile;
using testing::writeFile;

// Calls every factory the module exports, as opencode does, and hands each event to its hooks;
// after each event prints what the status file holds ("-": nothing) and removes it.
const char* const driver = R"JS(
import { readFileSync, rmSync, existsSync } from "node:fs";
const module = await import(process.argv[2]);
const hooks = [];
for (const factory of Object.values(module)) hooks.push(await factory({}));
const events = JSON.parse(readFileSync(process.argv[3], "utf8"));
const file = (process.env.KESTRUNE_STATUS_DIR || "/nonexistent") + "/" + (process.env.KESTRUNE_PANE_ID || "none");
const out = [];
for (const event of events) {
  for (const h of hooks) await h.event({ event });
  out.push(existsSync(file) ? readFileSync(file, "utf8") : "-");
  rmSync(file, { force: true });
}
console.log(out.join(","));
)JS";

class OpencodePluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        node = subprocess::findExecutable("node");
        ASSERT_TRUE(node) << "node is not installed (scripts/setup installs it)";
        writeFile(dir / "kestrune.mjs", OpencodePlugin::body);
        writeFile(dir / "driver.mjs", driver);
    }
    // The words written, one per event.
    std::string run(const json& events, std::map<std::string, std::string> env = {}) {
        writeFile(dir / "events.json", events.dump());
        if (!env.count("KESTRUNE_STATUS_DIR")) env["KESTRUNE_STATUS_DIR"] = (dir / "status").string();
        if (!env.count("KESTRUNE_PANE_ID")) env["KESTRUNE_PANE_ID"] = "pane-1";
        env["PATH"] = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
        fs::create_directories(dir / "status");
        SubprocessOptions o;
        o.executable = *node;
        o.arguments = {(dir / "driver.mjs").string(), (dir / "kestrune.mjs").string(), (dir / "events.json").string()};
        o.environment = env;
        o.timeout = std::chrono::seconds(60);
        auto ran = runSubprocess(o);
        EXPECT_TRUE(ran) << ran.error().message;
        SubprocessResult r = ran ? *ran : SubprocessResult{};
        EXPECT_EQ(r.exitStatus, 0) << r.standardError;
        std::string out = r.standardOutput;
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }

    std::optional<std::string> node;
    fs::path dir = makeTempDir("opencode-plugin");
};

json status(const std::string& type, const std::string& session = "s1") {
    return {{"type", "session.status"}, {"properties", {{"sessionID", session}, {"status", {{"type", type}}}}}};
}
json event(const std::string& type, json properties) { return {{"type", type}, {"properties", std::move(properties)}}; }
json idle(const std::string& session = "s1") { return event("session.idle", {{"sessionID", session}}); }
json asked(const std::string& id, const std::string& session = "s1") {
    return event("permission.asked", {{"id", id}, {"sessionID", session}, {"permission", "bash"}, {"patterns", {"touch x"}}});
}
json replied(const std::string& id, const std::string& session = "s1") {
    return event("permission.replied", {{"sessionID", session}, {"requestID", id}, {"reply", "once"}});
}
// An answer as opencode updates it: at work, completed, or with the error that ended it.
json answer(const std::string& id, bool completed = false, const std::string& error = "", const std::string& session = "s1") {
    json info = {{"id", id}, {"sessionID", session}, {"role", "assistant"}, {"parentID", "u1"}, {"time", {{"created", 1}}}};
    if (completed || !error.empty()) info["time"]["completed"] = 2;
    if (!error.empty()) info["error"] = {{"name", error}, {"data", {{"message", "Aborted"}}}};
    return event("message.updated", {{"sessionID", session}, {"info", info}});
}
json error(const std::string& name, const std::string& session = "s1") {
    return event("session.error", {{"sessionID", session}, {"error", {{"name", name}, {"data", {{"message", "x"}}}}}});
}

TEST_F(OpencodePluginTest, EventsBecomeTheWordsOfThePanesTurn) {
    struct Case {
        const char* name;
        json events;
        std::string words;
    };
    const std::vector<Case> cases = {
        {"a turn", {status("busy"), event("message.part.updated", {{"sessionID", "s1"}}), status("busy"), status("idle"), idle()},
         "running,-,running,-,done"},
        {"a retry is work", {status("busy"), status("retry"), status("busy"), status("retry")}, "running,running,running,running"},
        // The question stands over the busy status that may come after it; answered, work goes on.
        {"a question", {status("busy"), asked("p1"), status("busy"), replied("p1"), idle()}, "running,blocked,-,running,done"},
        {"two questions", {asked("p1"), asked("p2"), replied("p1"), replied("p2")}, "blocked,blocked,-,running"},
        // Interrupted: the idle after it (sent twice) ends no finished turn; the next turn counts.
        {"an interrupt", {status("busy"), error("MessageAbortedError"), status("idle"), idle(), idle(), status("busy"), idle()},
         "running,-,-,-,-,running,done"},
        // At times opencode tells an interrupt only on the answer it cut off, before its idle; an
        // earlier turn's answer told again is no interrupt of this one.
        {"an interrupt told on its answer alone",
         {status("busy"), answer("m1"), answer("m1", false, "MessageAbortedError"), status("idle"), idle(), status("busy"), idle()},
         "running,-,-,-,-,running,done"},
        {"an earlier answer's abort", {status("busy"), answer("m0", true, "MessageAbortedError"), answer("m1"), answer("m1", true), idle()},
         "running,-,-,-,done"},
        {"an interrupt at a question", {asked("p1"), error("MessageAbortedError"), idle(), status("busy")}, "blocked,-,-,running"},
        {"a question refused", {status("busy"), asked("p1"),
                                event("permission.replied", {{"sessionID", "s1"}, {"requestID", "p1"}, {"reply", "reject"}}),
                                status("idle"), idle(), status("busy"), idle()},
         "running,blocked,running,-,-,running,done"},
        // opencode may say idle twice for one end: the second is no turn of its own, which would
        // read as a done after the failure. The next turn's end is told again.
        {"a failure ends the turn, once", {status("busy"), error("APIError"), idle(), status("idle"), idle(), status("busy"), idle()},
         "running,-,done,-,-,running,done"},
        {"a turn's end told twice", {status("busy"), idle(), idle(), status("retry"), status("busy"), idle(), idle()},
         "running,done,-,running,running,done,-"},
        // Stopped while it waits out a retry, opencode tells no error: the idle is the user's stop.
        {"an interrupt while retrying", {status("busy"), status("retry"), status("idle"), idle(), status("busy"), idle()},
         "running,running,-,-,running,done"},
        {"a give-up after its retries", {status("busy"), status("retry"), status("retry"), error("APIError"), idle()},
         "running,running,running,-,done"},
        {"a failure in a helper is its parent's to tell", {event("session.created", {{"info", {{"id", "s2"}, {"parentID", "s1"}}}}),
                                                        error("APIError", "s2"), idle("s2")}, "-,-,-"},
        // A helper agent's session works and rests inside its parent's turn; its question is the user's.
        {"a helper session",
         {status("busy"), event("session.created", {{"sessionID", "s2"}, {"info", {{"id", "s2"}, {"parentID", "s1"}}}}),
          status("busy", "s2"), asked("p1", "s2"), replied("p1", "s2"), idle("s2"), idle()},
         "running,-,-,blocked,running,-,done"},
        {"what is no event",
         {nullptr, 5, json::object(), {{"type", 5}}, {{"type", "session.status"}}, {{"type", "session.status"}, {"properties", 3}},
          event("session.status", {{"status", nullptr}}), event("permission.updated", json::object()), event("tool.execute", json::object()),
          event("session.start", json::object())},
         "-,-,-,-,-,-,-,-,-,-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(c.events), c.words);
    }
}

// The session the pane is in goes to its session file, token first, for its resume: the one
// created or resumed (its first status), never a helper's; a switch to another is told again.
TEST_F(OpencodePluginTest, TheSessionThePaneIsInGoesToItsSessionFile) {
    const fs::path sessions = dir / "sessions";
    fs::create_directories(sessions);
    struct Case {
        const char* name;
        json events;
        std::optional<std::string> session;
    };
    const json helper = event("session.created", {{"sessionID", "ses_h"}, {"info", {{"id", "ses_h"}, {"parentID", "ses_a"}}}});
    const std::vector<Case> cases = {
        {"a new session", {event("session.created", {{"info", {{"id", "ses_a"}}}}), status("busy", "ses_a"), idle("ses_a")}, "ses_a"},
        // A resumed session is created before the plugin loads: its first turn names it.
        {"a resumed session", {status("busy", "ses_r"), idle("ses_r")}, "ses_r"},
        {"a helper's is not the pane's", {status("busy", "ses_a"), helper, status("busy", "ses_h"), idle("ses_h")}, "ses_a"},
        {"a switch to another", {status("busy", "ses_a"), idle("ses_a"), event("session.created", {{"info", {{"id", "ses_b"}}}})},
         "ses_b"},
        {"no session named", {event("session.status", {{"status", {{"type", "busy"}}}}), idle("")}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(sessions);
        fs::create_directories(sessions);
        run(c.events, {{"KESTRUNE_SESSION_DIR", sessions.string()}, {"KESTRUNE_STATUS_TOKEN", "tok-1"}});
        if (!c.session) {
            EXPECT_FALSE(fs::exists(sessions / "pane-1"));
        } else {
            EXPECT_EQ(readFile(sessions / "pane-1"), "tok-1\n" + json({{"sessionID", *c.session}}).dump());
        }
        // Nothing half-written is left beside it.
        size_t files = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(sessions)) ++files;
        EXPECT_EQ(files, c.session ? 1u : 0u);
    }
}

// A failed turn leaves its error beside the done that ends it, in the program's words.
TEST_F(OpencodePluginTest, AFailureLeavesItsError) {
    json failure = event("session.error", {{"sessionID", "s1"},
                                           {"error", {{"name", "APIError"}, {"data", {{"message", "Internal server error"}, {"statusCode", 500}}}}}});
    EXPECT_EQ(run({status("busy"), failure}), "running,-");
    EXPECT_EQ(json::parse(readFile(dir / "status" / ".pane-1.failed")), json({{"error", "Internal server error (HTTP 500)"}}));
    fs::remove(dir / "status" / ".pane-1.failed");
    EXPECT_EQ(run({error("MessageAbortedError"), event("session.error", {{"sessionID", "s1"}, {"error", "odd"}})}), "-,-");
    EXPECT_EQ(json::parse(readFile(dir / "status" / ".pane-1.failed")), json({{"error", "error"}}));
}

// A retry leaves opencode's words and its attempt beside the word; work again, an error or a
// stop removes them.
TEST_F(OpencodePluginTest, ARetryLeavesItsWordsWhileItLasts) {
    const fs::path note = dir / "status" / ".pane-1.retry";
    const json retry = event("session.status", {{"sessionID", "s1"},
                                                {"status", {{"type", "retry"}, {"attempt", 4}, {"message", "Internal server error"},
                                                            {"next", 1767000000000}}}});
    for (const json& after : {status("busy"), error("APIError"), idle()}) {
        SCOPED_TRACE(after.dump());
        EXPECT_EQ(run({status("busy"), retry}), "running,running");
        EXPECT_EQ(json::parse(readFile(note)), json({{"message", "Internal server error"}, {"attempt", 4}}));
        run({status("busy"), retry, after});
        EXPECT_FALSE(fs::exists(note));
    }
}

// The word carries the pane's token when it has one; without a pane or a folder nothing is written,
// and a folder that is gone fails no event.
TEST_F(OpencodePluginTest, WritesOnlyWhereThePaneSays) {
    EXPECT_EQ(run(json::array({idle()}), {{"KESTRUNE_STATUS_TOKEN", "0123456789abcdef0123"}}), "done 0123456789abcdef0123");
    EXPECT_EQ(run({status("busy"), idle()}, {{"KESTRUNE_PANE_ID", ""}}), "-,-");
    EXPECT_EQ(run({status("busy"), idle()}, {{"KESTRUNE_STATUS_DIR", (dir / "gone").string()}}), "-,-");
}

}  // namespace opencodeplugin
}  // namespace
}  // namespace kestrune
