/*
 * Runs agent panes from launch to exit against the real daemon, with shell scripts standing in for
 * the agents and a loopback HTTP server for the memory server. A test sets up the services, the
 * pane and the memory configuration first, then calls appeared() on the controller, which starts
 * the launch. From there the test plays the owner of the pane: it feeds statuses back through
 * setPane and types into the TerminalHost. Results are read from the host's screen and status,
 * from the args- and env- files the scripts write, and from the requests the loopback server has
 * recorded. Work finishes asynchronously, so a result is awaited with pumpUntil before it is
 * checked.
 */
#include <QTest>
#include <gtest/gtest.h>
#include <QScopeGuard>
#include <atomic>
#include <future>

#include "../../KestruneCoreTests/Git/LoopbackHTTPServer.h"
#include "AgentPanesTestSupport.h"
#include "Agents/OpencodePlugin.h"
#include "Memory/MemoryServerConfig.h"
#include "Panes/AgentStatusCenter.h"
#include "Panes/ResumeRequestCenter.h"
#include "Panes/SkillNoticeCenter.h"
#include "Support/AppPaths.h"
#include "Support/JSON.h"
#include "Support/LoginShell.h"
#include "Support/Paths.h"

#include <sys/stat.h>

namespace kestrune {
namespace {

using K = AgentPane::Kind;
using Status = TerminalHost::Status;
using testing::pumpUntil;
namespace fs = std::filesystem;

// Holds what the controllers refer to: the services, the hosts and the vectors their callbacks
// fill. The tests keep controllers as locals, so these members outlive them.
class AgentSessionTest : public testing::AgentPaneTest {
protected:
    // The base goes first: it puts the fake agents on the login PATH and clears FAKE_EXIT,
    // FAKE_HOLD and FAKE_QUICK, so a test may set one of them and leave it set.
    void SetUp() override {
        AgentPaneTest::SetUp();
        workspace = testing::makeTempDir("ws");
    }
    // The memory configuration sits at one fixed path shared by the tests. Left in place, it would
    // point the next test at the port of a server that is gone, and the cached reachability answer
    // could do the same.
    void TearDown() override {
        std::filesystem::remove(MemoryServerConfig::defaultURL());
        MemoryServerConfig::resetReachabilityCache();
        AgentPaneTest::TearDown();
    }
    // Builds a controller as the application would, but on the fixture's own services and host.
    // Two calls with the same id share one TerminalHost, which is how a test imitates a rebuilt
    // view. The statuses and tasks of all controllers in a test land in the same two vectors, in
    // the order they are told.
    std::unique_ptr<AgentPaneController> controller(const std::string& id, K kind, bool autoStart = true) {
        auto c = std::make_unique<AgentPaneController>(pane(id, kind), hosts.host(QString::fromStdString(id)));
        c->services = &services;
        c->workspacePath = workspace.string();
        c->autoStart = autoStart;
        c->callbacks.onStatusChange = [this](AgentPane::Status s) { reported.push_back(s); };
        c->callbacks.onMemoryTaskChange = [this](const std::optional<PaneMemoryTask>& t) { tasks.push_back(t); };
        return c;
    }
    // Makes the loopback server the configured memory server by writing its port and a fixed token
    // where the application looks for them. It has to run before appeared(), and the cache is
    // reset so that an answer found earlier is not used for this server.
    void useMemoryServer(testing::LoopbackHTTPServer& server) {
        testing::writeFile(MemoryServerConfig::defaultURL(),
                           encodeJSON(Json{{"port", server.port()}, {"token", "token-0123456789abcdef"}, {"dbPath", "/tmp/m.db"}}));
        MemoryServerConfig::resetReachabilityCache();
    }
    // Collects the JSON bodies sent to one exact path, oldest first. The method is not compared,
    // so a path must be used for one kind of request for the counts in the tests to mean anything.
    static std::vector<Json> bodies(const testing::LoopbackHTTPServer& server, const std::string& path) {
        std::vector<Json> out;
        for (const auto& r : server.requests())
            if (r.path() == path) out.push_back(Json::parse(r.body));
        return out;
    }

    // Creates a host the first time its id is asked for and owns it from then on. The map holds
    // pointers, so a host stays where it is while others are added.
    struct Hosts {
        std::map<QString, std::unique_ptr<TerminalHost>> byID;
        TerminalHost* host(const QString& id) {
            // Looking up an unknown id inserts a null pointer, which the next line fills.
            auto& h = byID[id];
            if (!h) h = std::make_unique<TerminalHost>(id);
            return h.get();
        }
    } hosts;
    // A copy, so a test can replace one of the functions without changing the shared services for
    // the tests after it.
    AgentPaneServices services = AgentPaneServices::shared();
    std::filesystem::path workspace;
    std::vector<AgentPane::Status> reported;
    // An empty entry says that the pane has no task: after a close, or when none could be created.
    std::vector<std::optional<PaneMemoryTask>> tasks;
};

// Agents reach the memory server through the bridge, which reads its port and token when it
// asks: neither is in an agent's command line, environment or configuration file.
TEST_F(AgentSessionTest, AgentsAreGivenTheMemoryBridgeNeverTheTokenOrThePort) {
    // No routes are given: this test looks only at what the agents are started with, and needs no
    // task from the server.
    testing::LoopbackHTTPServer server(testing::routes({}));
    useMemoryServer(server);
    const std::string port = std::to_string(server.port());
    ::setenv("FAKE_QUICK", "1", 1);
    auto c = controller("codex-pane", K::codex);
    c->appeared();
    // The script writes its env and args files before it prints this line, so both are complete
    // once it is on the screen.
    ASSERT_TRUE(waitForScreen(*c->host(), "codex (fake) started:"));
    ASSERT_TRUE(pumpUntil([&] { return std::filesystem::exists(agentLog / "env-codex-pane"); }));
    auto env = childEnvironment("codex-pane");
    EXPECT_EQ(env.count("KESTRUNE_MEMORY_AUTHORIZATION"), 0u);
    // Looks through the value of each variable, since the token would be just as exposed under
    // another name.
    for (const auto& [name, value] : env) EXPECT_EQ(value.find("token-0123456789abcdef"), std::string::npos) << name;
    std::string args = testing::readFile(agentLog / "args-codex-pane");
    const std::string bridge = (testing::binDir() / "kestrune-mcp").string();
    EXPECT_NE(args.find("mcp_servers.memory.command=\"" + bridge + "\""), std::string::npos) << args;
    // The bridge is handed the path of the configuration file and nothing read from it.
    EXPECT_NE(args.find("mcp_servers.memory.args=[\"--memory\",\"" + MemoryServerConfig::defaultURL().string() + "\"]"),
              std::string::npos) << args;
    EXPECT_EQ(args.find("token-0123456789abcdef"), std::string::npos) << args;
    // The port is sought with a colon before it, as in an address; its bare digits might also turn
    // up in a temporary path.
    EXPECT_EQ(args.find(":" + port), std::string::npos) << args;

    auto claude = controller("claude-pane", K::claude);
    claude->appeared();
    ASSERT_TRUE(waitForScreen(*claude->host(), "claude (fake) started:"));
    ASSERT_TRUE(pumpUntil([&] { return std::filesystem::exists(agentLog / "env-claude-pane"); }));
    EXPECT_EQ(childEnvironment("claude-pane").count("KESTRUNE_MEMORY_AUTHORIZATION"), 0u);
    std::string claudeArgs = testing::readFile(agentLog / "args-claude-pane");
    const auto at = claudeArgs.find("--mcp-config=");
    ASSERT_NE(at, std::string::npos) << claudeArgs;
    // 13 is the length of "--mcp-config=". The script logs one argument per line, so the value
    // ends at the next newline: for "--mcp-config=/a/b" at 0 the newline is at 17, and 17 - 0 - 13
    // leaves the 4 characters of "/a/b".
    const std::string file = claudeArgs.substr(at + 13, claudeArgs.find('\n', at) - at - 13);
    auto document = parseJSON(testing::readFile(file));
    ASSERT_TRUE(document) << file;
    // The whole entry is compared, so an added key, such as an environment holding the token,
    // would fail here too.
    EXPECT_EQ((*document)["mcpServers"]["memory"],
              Json({{"args", Json::array({"--memory", MemoryServerConfig::defaultURL().string()})},
                    {"command", bridge},
                    {"type", "stdio"}}));
}

// Two reports are told apart here: what the controller says of the process through its callback,
// and what the agent itself writes to the status folder, which AgentStatusCenter passes on. The
// two CLAUDE variables are set as if Kestrune had been started from inside a Claude session.
TEST_F(AgentSessionTest, AnAgentRunsWithTheExactEnvironmentAndReportsItsStatuses) {
    ::setenv("CLAUDE_CODE_ENTRYPOINT", "cli", 1);
    ::setenv("CLAUDECODE", "1", 1);
    std::vector<std::pair<std::string, AgentPane::Status>> hookStatuses;
    auto& center = AgentStatusCenter::shared();
    center.onStatus = [&](const std::string& id, AgentPane::Status s) { hookStatuses.emplace_back(id, s); };
    ASSERT_TRUE(center.start());

    auto c = controller("env-pane", K::claude);
    // pane() is copied, changed and handed back with setPane. This comes before appeared(),
    // because the summary becomes the last argument of the launch.
    AgentPane p = c->pane();
    p.taskSummary = "say hi";
    c->setPane(p);
    c->appeared();
    TerminalHost& host = *c->host();
    ASSERT_TRUE(waitForScreen(host, "claude (fake) started: --settings"));
    // The exact list, one argument per line. The "--" ends the options, so a task that starts with
    // a dash is still taken as text. There is no memory argument because this test configures no
    // memory server.
    EXPECT_EQ(testing::readFile(agentLog / "args-env-pane"), "--settings\n" + center.hooksSettingsURL.string() + "\n--\nsay hi\n");
    ::unsetenv("CLAUDE_CODE_ENTRYPOINT");
    ::unsetenv("CLAUDECODE");
    EXPECT_EQ(host.status(), Status::running());
    EXPECT_EQ(reported, std::vector<AgentPane::Status>{AgentPane::Status::running});

    auto env = childEnvironment("env-pane");
    EXPECT_EQ(env["KESTRUNE_PANE_ID"], "env-pane");
    EXPECT_EQ(env["KESTRUNE_STATUS_DIR"], center.statusDirectory.string());
    EXPECT_EQ(env["KESTRUNE_ROOT"], AppPaths::instanceRoot().string());
    EXPECT_EQ(env["KESTRUNE_PANE_NAME"], "claude");
    EXPECT_EQ(env["TERM"], "xterm-256color");
    EXPECT_EQ(env["COLORTERM"], "truecolor");
    // Both were set in this process while the pane was launched, so their absence shows that they
    // are dropped on the way to the agent.
    EXPECT_EQ(env.count("CLAUDE_CODE_ENTRYPOINT"), 0u);
    EXPECT_EQ(env.count("CLAUDECODE"), 0u);
    // This controller was given no tabID, and the variable is left out rather than set to an empty
    // value.
    EXPECT_EQ(env.count("KESTRUNE_TAB_ID"), 0u);
    EXPECT_EQ(env["PWD"], workspace.string());

    // The script writes "running" and later "done" to the same file. The first has to be picked up
    // before the line is sent, or the second could replace it unseen.
    EXPECT_TRUE(pumpUntil([&] { return !hookStatuses.empty(); }));
    host.sendText("ok", true);
    ASSERT_TRUE(waitForScreen(host, "claude got: ok"));
    ASSERT_TRUE(pumpUntil([&] { return host.status() == Status::exited(0); }));
    // The program's end is no finished turn: the pane is at rest; its hook's own word is told as it came.
    EXPECT_EQ(reported.back(), AgentPane::Status::idle);
    EXPECT_TRUE(pumpUntil([&] { return hookStatuses.size() >= 2; }));
    EXPECT_EQ(hookStatuses.front(), std::make_pair(std::string("env-pane"), AgentPane::Status::running));
    EXPECT_EQ(hookStatuses.back(), std::make_pair(std::string("env-pane"), AgentPane::Status::done));
    EXPECT_TRUE(center.hookCoveredPanes().count("env-pane"));
    // The callback refers to a vector local to this test, while the center is shared and lives on.
    center.onStatus = nullptr;
}

// The start leaves opencode's folder alone; launching an opencode pane writes the plugin, and a
// second launch leaves it as it is. The opencode launched is on PATH only through ~/.profile, as
// an npm prefix of a bash user's is, which the application itself may not have resolved yet.
TEST_F(AgentSessionTest, AnOpencodePaneLaunchWritesThePluginTheStartDoesNot) {
    auto& center = AgentStatusCenter::shared();
    const fs::path folder = center.opencodeConfigURL.parent_path();
    // With the folder gone beforehand, its absence after start() can only mean that start() did
    // not create it.
    fs::remove_all(folder);
    ::setenv("PATH", "/usr/bin:/bin", 1);
    // The guard runs on a failed assertion as well, which returns from the test early; a PATH cut
    // down to the system folders would otherwise stay for later tests.
    auto restore = qScopeGuard([&] {
        ::setenv("PATH", savedPath.c_str(), 1);
        fs::remove_all(folder);
    });
    ASSERT_TRUE(center.start());
    EXPECT_FALSE(fs::exists(folder));

    for (const char* id : {"oc-first", "oc-second"}) {
        auto c = controller(id, K::opencode);
        c->appeared();
        ASSERT_TRUE(waitForScreen(*c->host(), "opencode (fake) started"));
        if (std::string(id) == "oc-first") {
            EXPECT_EQ(testing::readFile(center.opencodePluginURL), OpencodePlugin::body);
            // The marker takes the place of the plugin's text. If the second launch wrote the file
            // again, the marker would be gone.
            testing::writeFile(center.opencodePluginURL, "// kept\n");
        } else {
            EXPECT_EQ(testing::readFile(center.opencodePluginURL), "// kept\n");
        }
    }
}

// The fake agent is still waiting for a line when the restart is asked for, so there is a live
// process to end first. Each launch under this pane id overwrites the same args file, which is why
// its content shows which launch came last.
TEST_F(AgentSessionTest, RestartFromSessionWaitsForTheOldProcessThenResumes) {
    auto c = controller("restart", K::claude);
    c->appeared();
    TerminalHost& host = *c->host();
    ASSERT_TRUE(waitForScreen(host, "claude (fake) started"));
    c->restartFromSession("sess-42");
    ASSERT_TRUE(pumpUntil([&] { return testing::readFile(agentLog / "args-restart").find("--resume\nsess-42") != std::string::npos; }));
    EXPECT_TRUE(pumpUntil([&] { return host.status() == Status::running(); }));

    // The action layer's resume request goes the same way, and is consumed.
    ResumeRequestCenter::shared().setRequest("restart", "sess-7");
    // Checked without pumping events: the controller takes the request during setRequest itself.
    EXPECT_TRUE(ResumeRequestCenter::shared().requests().empty());
    ASSERT_TRUE(pumpUntil([&] { return testing::readFile(agentLog / "args-restart").find("--resume\nsess-7") != std::string::npos; }));
    EXPECT_TRUE(pumpUntil([&] { return host.status() == Status::running(); }));
    // No controller exists for this pane, so its request stays in the center. It is removed by
    // hand because the center is shared with other tests.
    ResumeRequestCenter::shared().setRequest("another-pane", "x");
    EXPECT_EQ(ResumeRequestCenter::shared().requests().size(), 1u);
    ResumeRequestCenter::shared().removeRequest("another-pane");
}

// With FAKE_QUICK and FAKE_EXIT=3 the agent starts, prints its line and exits with 3 at once,
// without waiting for input. The resume state goes from resuming to failed, and the banner then
// stops offering the resume that has just failed.
TEST_F(AgentSessionTest, AnAutomaticResumeThatEndsAtOnceOffersAFreshStart) {
    services.sessionRecord = [](const std::string& id) {
        AgentSessionRecord r;
        r.id = id;
        r.sessionID = "old-session";
        return std::optional<AgentSessionRecord>(r);
    };
    std::vector<LaunchRecord> launches;
    services.recordLaunch = [&](const LaunchRecord& r) { launches.push_back(r); };
    ::setenv("FAKE_QUICK", "1", 1);
    ::setenv("FAKE_EXIT", "3", 1);
    AgentLaunchProfile profile = defaultLaunchProfile(K::claude);
    profile.resumePolicy = AgentLaunchProfile::ResumePolicy::autoResume;
    // autoStart is off, so the launch that follows comes from the resume policy of the profile
    // alone.
    auto c = controller("resume", K::claude, false);
    c->launchProfile = profile;
    c->appeared();
    EXPECT_EQ(c->resumeState().kind, AgentPaneController::ResumeState::Kind::resuming);
    ASSERT_TRUE(pumpUntil([&] { return c->host()->status() == Status::exited(3); }));
    EXPECT_NE(testing::readFile(agentLog / "args-resume").find("--resume\nold-session"), std::string::npos);
    EXPECT_EQ(c->resumeState().kind, AgentPaneController::ResumeState::Kind::failed);
    EXPECT_TRUE(c->resumeBannerVisible());
    EXPECT_EQ(c->resumeBannerText(), "Resume failed");
    EXPECT_FALSE(c->resumeBannerShowsResume());
    // The attempt is recorded as a launch although it failed, and it is marked as a resume; the
    // fresh start below adds a second record that is not.
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_TRUE(launches[0].resuming);
    EXPECT_EQ(launches[0].cwd, workspace.string());

    ::unsetenv("FAKE_QUICK");
    ::unsetenv("FAKE_EXIT");
    // The two variables are cleared before this call, so the fresh agent stays at its prompt and
    // the running status lasts long enough to be seen.
    c->startFresh();
    EXPECT_EQ(c->resumeState(), AgentPaneController::ResumeState::none());
    ASSERT_TRUE(pumpUntil([&] { return c->host()->status() == Status::running(); }));
    EXPECT_FALSE(c->resumeBannerVisible());
    ASSERT_EQ(launches.size(), 2u);
    EXPECT_FALSE(launches[1].resuming);
}

// Shown as a chat, a pane whose profile resumes by itself starts no terminal agent behind the
// chat (which would then read as running in the terminal): the offer waits, unseen, for the
// terminal form, and shows there.
TEST_F(AgentSessionTest, AnAutomaticResumeWaitsBehindAChatForTheTerminalForm) {
    services.sessionRecord = [](const std::string& id) {
        AgentSessionRecord r;
        r.id = id;
        r.sessionID = "old-session";
        return std::optional<AgentSessionRecord>(r);
    };
    bool chat = true;
    // Captures the local by reference. Setting chat to false further down changes the answer the
    // controller gets the next time it asks, with no notification in between.
    services.chatOverride = [&chat](const std::string&) { return std::optional<bool>(chat); };
    AgentLaunchProfile profile = defaultLaunchProfile(K::claude);
    profile.resumePolicy = AgentLaunchProfile::ResumePolicy::autoResume;
    auto c = controller("behind-chat", K::claude, false);
    c->launchProfile = profile;
    c->appeared();
    // Gives a launch that was merely queued the chance to run, so the checks below do not pass
    // just because they came too early.
    QCoreApplication::processEvents();
    EXPECT_EQ(c->host()->status(), Status::idle());
    EXPECT_FALSE(fs::exists(agentLog / "args-behind-chat"));
    EXPECT_EQ(c->resumeState(), AgentPaneController::ResumeState::offered());
    EXPECT_FALSE(c->resumeBannerVisible());
    chat = false;
    EXPECT_TRUE(c->resumeBannerVisible());
    c->resumeSession();
    ASSERT_TRUE(pumpUntil([&] { return testing::readFile(agentLog / "args-behind-chat").find("--resume\nold-session") != std::string::npos; }));
}

// Follows one task through its life: created before the process starts, named to the agent in its
// arguments, announced to the owner, and closed with the fields it was created from.
TEST_F(AgentSessionTest, TheMemoryTaskIsCreatedBeforeTheLaunchAndClosedOnce) {
    testing::LoopbackHTTPServer server(testing::routes({
        {"POST /launch-task", [](const testing::RecordedRequest&) { return testing::json(200, R"({"id":"task-1"})"); }},
        {"POST /launch-task/task-1/close", [](const testing::RecordedRequest&) { return testing::json(200, "{}"); }},
        {"POST " + MemoryServerConfig::paneRuntimeStatusPath("mem"),
         [](const testing::RecordedRequest&) { return testing::json(200, "{}"); }},
    }));
    useMemoryServer(server);
    auto c = controller("mem", K::codex);
    c->tabID = "tab-1";
    c->appeared();
    // True right after appeared(): the request to create the task is still out, and the process
    // waits for it.
    EXPECT_TRUE(c->isPreparingLaunch());
    TerminalHost& host = *c->host();
    ASSERT_TRUE(waitForScreen(host, "codex (fake) started"));
    EXPECT_EQ(c->memoryTaskID(), "task-1");
    ASSERT_EQ(tasks.size(), 1u);
    ASSERT_TRUE(tasks[0]);
    EXPECT_EQ(*tasks[0], (PaneMemoryTask{"task-1", "codex in " + workspace.string(), workspace.string(), "tab-1",
                                        "codex", "codex"}));
    auto created = bodies(server, "/launch-task");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0]["pane_id"], "mem");
    EXPECT_NE(testing::readFile(agentLog / "args-mem").find("Kestrune already created active memory task \"task-1\"."),
              std::string::npos);

    // The controller learns the pane's status from its owner, so the test passes "running" in
    // before the exit and "done" after it.
    AgentPane p = c->pane();
    p.status = AgentPane::Status::running;
    c->setPane(p);
    host.sendText("bye", true);
    ASSERT_TRUE(pumpUntil([&] { return host.status() == Status::exited(0); }));
    p.status = AgentPane::Status::done;
    c->setPane(p);
    EXPECT_TRUE(pumpUntil([&] { return !bodies(server, "/launch-task/task-1/close").empty(); }));
    // The exit and the "done" status could each lead to a close. The wait gives a second request
    // time to arrive before exactly one is demanded.
    QTest::qWait(300);
    auto closes = bodies(server, "/launch-task/task-1/close");
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0], (Json{{"title", "codex in " + workspace.string()}, {"body", "Finished in Kestrune"},
                               {"status", "done"}, {"summary", "Finished in Kestrune"},
                               {"project", workspace.string()}, {"workspace", workspace.string()},
                               {"pane_id", "mem"}, {"pane_name", "codex"}, {"tab_id", "tab-1"}, {"agent", "codex"}}));
    // The running status is told once it has stood.
    std::vector<Json> runtime;
    // The bodies are assigned inside the condition, so the ones that ended the wait are the ones
    // checked below.
    ASSERT_TRUE(pumpUntil([&] { return !(runtime = bodies(server, MemoryServerConfig::paneRuntimeStatusPath("mem"))).empty(); }));
    EXPECT_EQ(runtime[0]["status"], "active");
    EXPECT_EQ(runtime[0]["summary"], "Running in Kestrune");
    EXPECT_FALSE(c->memoryTaskID());
    EXPECT_FALSE(tasks.back());
}

// An agent whose status flips many times costs the server one request, the status it settles
// on; one that keeps flipping has its latest told every few seconds; a status like the one the
// server took costs none; one it failed to take is sent again.
TEST_F(AgentSessionTest, TheMemoryServerHearsEachPanesSettledRuntimeStatusAndNoRepeat) {
    // Atomic because the server's handler reads it while the test changes it.
    std::atomic<bool> refuse{false};
    testing::LoopbackHTTPServer server(testing::routes({
        {"POST " + MemoryServerConfig::paneRuntimeStatusPath("rt"),
         [&](const testing::RecordedRequest&) { return testing::json(refuse ? 500 : 200, "{}"); }},
    }));
    useMemoryServer(server);
    auto c = controller("rt", K::codex);
    c->appeared();
    ASSERT_TRUE(waitForScreen(*c->host(), "codex (fake) started"));
    auto runtime = [&] { return bodies(server, MemoryServerConfig::paneRuntimeStatusPath("rt")); };
    auto set = [&](AgentPane::Status s) {
        AgentPane p = c->pane();
        p.status = s;
        c->setPane(p);
    };
    // Waits for an exact number of requests and for the status of the newest. One request too many
    // makes it fail, just as one too few does.
    auto last = [&](const std::string& status, size_t count) {
        return pumpUntil([&] {
            auto r = runtime();
            return r.size() == count && r.back()["status"] == status;
        });
    };
    // Twenty changes in a row with no pause: i = 0 sets running and i = 19, being odd, sets
    // blocked. The single request must carry that last one.
    for (int i = 0; i < 20; ++i) set(i % 2 ? AgentPane::Status::blocked : AgentPane::Status::running);
    ASSERT_TRUE(last("blocked", 1));
    EXPECT_EQ(runtime()[0]["summary"], "Blocked waiting for input");

    // Back to blocked through done (which tells the runtime nothing): blocked is what the server
    // holds, so only the next running is sent.
    set(AgentPane::Status::done);
    set(AgentPane::Status::blocked);
    set(AgentPane::Status::running);
    ASSERT_TRUE(last("active", 2));

    // A refused request is still recorded by the server, so it counts as the third. The server did
    // not take "blocked", so setting blocked again is no repeat and goes out as the fourth.
    refuse = true;
    set(AgentPane::Status::blocked);
    ASSERT_TRUE(last("blocked", 3));
    refuse = false;
    set(AgentPane::Status::done);
    set(AgentPane::Status::blocked);
    ASSERT_TRUE(last("blocked", 4));

    // Turns starting and ending for longer than the longest wait: told meanwhile, not at each
    // turn: at most once every five seconds, and once more where a turn stood for two seconds
    // (a busy machine's stall between two turns).
    const auto flipping = std::chrono::steady_clock::now();
    // The time of the latest flip; a gap of two seconds or more before the next one is counted in
    // stood.
    auto turned = flipping;
    size_t stood = 0, turns = 0;
    auto flipped = [&] { return std::chrono::steady_clock::now() - flipping; };
    // Runs for at least 6.5 seconds, past the five-second wait, and then on to 20 seconds at most
    // while the fifth request has not come.
    while (flipped() < std::chrono::milliseconds(6500) || (runtime().size() < 5 && flipped() < std::chrono::seconds(20))) {
        set(turns++ % 2 ? AgentPane::Status::done : AgentPane::Status::running);
        if (std::chrono::steady_clock::now() - turned >= std::chrono::seconds(2)) ++stood;
        turned = std::chrono::steady_clock::now();
        QTest::qWait(100);
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(flipped()).count();
    const auto told = runtime();
    ASSERT_GE(told.size(), 5u);
    // Index 4 is the first request of this loop, after the four above. It can only be "active",
    // because the other status used here, done, is not sent to the runtime path.
    EXPECT_EQ(told[4]["status"], "active");
    // The four earlier requests are taken off. After 6.5 seconds with no stall the limit is 6 / 5
    // + 0 + 1 = 2 requests, however many turns there were.
    EXPECT_LE(told.size() - 4, size_t(seconds / 5) + stood + 1) << turns << " turns";
}

// No status is passed in through setPane here, so the exit code alone decides that the task is
// closed as abandoned. The pane is reported idle, as it is after an exit with 0.
TEST_F(AgentSessionTest, AFailedExitAbandonsTheTaskAndReportsIdle) {
    testing::LoopbackHTTPServer server(testing::routes({
        {"POST /launch-task", [](const testing::RecordedRequest&) { return testing::json(200, R"({"id":"t-9"})"); }},
        {"POST /launch-task/t-9/close", [](const testing::RecordedRequest&) { return testing::json(200, "{}"); }},
    }));
    useMemoryServer(server);
    ::setenv("FAKE_EXIT", "1", 1);
    auto c = controller("fail", K::claude);
    c->appeared();
    ASSERT_TRUE(waitForScreen(*c->host(), "claude (fake) started"));
    c->host()->sendText("x", true);
    ASSERT_TRUE(pumpUntil([&] { return c->host()->status() == Status::exited(1); }));
    EXPECT_EQ(reported.back(), AgentPane::Status::idle);
    EXPECT_TRUE(pumpUntil([&] { return !bodies(server, "/launch-task/t-9/close").empty(); }));
    auto closes = bodies(server, "/launch-task/t-9/close");
    EXPECT_EQ(closes[0]["status"], "abandoned");
    EXPECT_EQ(closes[0]["body"], "Stopped before completion in Kestrune");
}

// The request gives up after 1.5 s, before the 3-second bound of the launch is reached: the
// agent starts while the server still holds its answer.
TEST_F(AgentSessionTest, ASlowMemoryServerDelaysTheLaunchAtMostThreeSecondsAndOneProcessStarts) {
    // Holds the server's answer back until the test lets it go, so the launch has to proceed
    // without it.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> answered{false};
    testing::LoopbackHTTPServer server(testing::routes({
        {"POST /launch-task",
         [released, &answered](const testing::RecordedRequest&) {
             // The bound keeps the handler from waiting for good if the release does not come.
             released.wait_for(std::chrono::minutes(2));
             answered = true;
             return testing::json(200, R"({"id":"late"})");
         }},
    }));
    // Declared after the server and so destroyed before it: a failed assertion still frees the
    // handler before the server is torn down. The check is needed because setting a promise twice
    // throws.
    auto answer = qScopeGuard([&] {
        if (released.wait_for(std::chrono::seconds(0)) != std::future_status::ready) release.set_value();
    });
    useMemoryServer(server);
    auto c = controller("slow", K::claude);
    QElapsedTimer timer;
    timer.start();
    c->appeared();
    c->startSession(std::nullopt);  // refused while the task is being created
    ASSERT_TRUE(waitForScreen(*c->host(), "claude (fake) started"));
    // Slightly under the 1.5 seconds of the request, to leave room for timer rounding.
    EXPECT_GE(timer.elapsed(), 1400);
    EXPECT_FALSE(answered);
    EXPECT_FALSE(c->memoryTaskID());
    // The owner is told once, with an empty task, that the launch goes on without one.
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_FALSE(tasks[0]);
    // The late answer changes nothing.
    release.set_value();
    ASSERT_TRUE(pumpUntil([&] { return answered.load(); }));
    QTest::qWait(500);
    EXPECT_FALSE(c->memoryTaskID());
    std::string args = testing::readFile(agentLog / "args-slow");
    // Without a task id to name, the agent is given this instruction instead.
    EXPECT_NE(args.find("MEMORY PREFLIGHT REQUIRED"), std::string::npos);
    EXPECT_EQ(args.find("late"), std::string::npos);
    std::string log = testing::readFile(std::filesystem::path(PTYDaemonSupervisor::shared().socketPath()).parent_path() / "rezu.log");
    // The first and the last match are at the same place unless the line occurs more than once, as
    // it would if the refused start had spawned a second process.
    EXPECT_EQ(log.find("spawned pane slow"), log.rfind("spawned pane slow"));
}

// The pane goes away between the request and its answer. By then the server has created the task,
// so it has to be closed even though no agent ran.
TEST_F(AgentSessionTest, ClosingThePaneDuringTaskCreationLaunchesNothingAndAbandonsTheTask) {
    testing::LoopbackHTTPServer server(testing::routes({
        {"POST /launch-task", [](const testing::RecordedRequest&) { return testing::json(200, R"({"id":"t-2"})"); }},
        {"POST /launch-task/t-2/close", [](const testing::RecordedRequest&) { return testing::json(200, "{}"); }},
    }));
    useMemoryServer(server);
    bool present = true;
    auto c = controller("gone", K::claude);
    // Reads the local by reference, so the controller finds the pane gone when it asks after the
    // answer has arrived.
    c->callbacks.isPresent = [&] { return present; };
    c->appeared();
    present = false;
    EXPECT_TRUE(pumpUntil([&] { return !bodies(server, "/launch-task/t-2/close").empty(); }));
    auto closes = bodies(server, "/launch-task/t-2/close");
    EXPECT_EQ(closes[0]["status"], "abandoned");
    EXPECT_EQ(closes[0]["body"], "Closed in Kestrune before completion");
    EXPECT_EQ(closes[0]["project"], workspace.string());
    EXPECT_EQ(c->host()->status(), Status::idle());
    // The script writes this file as soon as it runs, so its absence shows that no agent was
    // started.
    EXPECT_FALSE(std::filesystem::exists(agentLog / "args-gone"));
}

TEST_F(AgentSessionTest, KimiGetsItsTaskTypedOnceItsScreenSettles) {
    auto c = controller("kimi-1", K::kimi);
    c->promptPollInterval = std::chrono::milliseconds(300);
    AgentPane p = c->pane();
    // The blanks and the newline around the text are trimmed before it is typed: the agent reads
    // "build it".
    p.taskSummary = "  build it \n";
    c->setPane(p);
    c->appeared();
    EXPECT_TRUE(c->promptDeliveryRunning());
    TerminalHost& host = *c->host();
    ASSERT_TRUE(waitForScreen(host, "kimi got: build it"));
    // The mark is kept on the host and not on the controller. The second controller below has the
    // same id, so it gets the same host and finds the task already delivered.
    EXPECT_TRUE(host.postLaunchPromptDelivered);
    EXPECT_FALSE(c->promptDeliveryRunning());

    // A rebuilt view does not type it again.
    auto again = controller("kimi-1", K::kimi);
    again->setPane(p);
    again->appeared();
    EXPECT_FALSE(again->promptDeliveryRunning());

    // Other agents never poll.
    auto codex = controller("codex-1", K::codex);
    // The lambda is called on the spot to build the changed copy of the pane in one expression.
    codex->setPane([&] { AgentPane q = codex->pane(); q.taskSummary = "task"; return q; }());
    codex->appeared();
    EXPECT_FALSE(codex->promptDeliveryRunning());
}

// A shell given a task (a palette launch of "plain shell here") types it at its prompt as one
// line and leaves running it to the user.
TEST_F(AgentSessionTest, AShellTypesItsTaskAsOneLineWithoutRunningIt) {
    auto c = controller("shell-task", K::terminal);
    c->promptPollInterval = std::chrono::milliseconds(300);
    AgentPane p = c->pane();
    // The newline becomes a space when the text is typed; sent as it is, it would run the first
    // line. The sums tell typed text from output, since 42 and 56 appear only once a shell has
    // worked them out.
    p.taskSummary = "echo $((6*7))\necho $((7*8))";
    c->setPane(p);
    c->appeared();
    EXPECT_TRUE(c->promptDeliveryRunning());
    TerminalHost& host = *c->host();
    ASSERT_TRUE(waitForScreen(host, "echo $((6*7)) echo $((7*8))"));
    ASSERT_TRUE(pumpUntil([&] { return host.postLaunchPromptDelivered; }));
    EXPECT_FALSE(screenShows(host, "42"));
    // An empty text with the submit flag presses Enter on the line already there. The shell then
    // runs one echo whose arguments are 42, the word echo and 56.
    host.sendText("", true);
    EXPECT_TRUE(waitForScreen(host, "42 echo 56"));
}

TEST_F(AgentSessionTest, SkillNoticesReachAnIdleAgentAndAreDroppedWhenItStarts) {
    auto& notices = SkillNoticeCenter::shared();
    auto c = controller("skills", K::claude);
    // Queued before the agent exists; the launch drops it, so nothing is pending once the agent is
    // up.
    notices.enqueue("skills", "s1", "Early", true, std::nullopt);
    c->appeared();
    TerminalHost& host = *c->host();
    ASSERT_TRUE(waitForScreen(host, "claude (fake) started"));
    EXPECT_FALSE(notices.hasPending("skills"));

    AgentPane p = c->pane();
    p.status = AgentPane::Status::running;
    c->setPane(p);
    notices.enqueue("skills", "s2", "Later", true, std::nullopt);
    EXPECT_TRUE(notices.hasPending("skills"));
    p.status = AgentPane::Status::idle;
    c->setPane(p);
    // Delivery happens within setPane when the status turns idle, so the queue is empty with no
    // wait.
    EXPECT_FALSE(notices.hasPending("skills"));
    // The fake agent reads the notice as its one line of input and echoes it, which proves that it
    // was typed and submitted.
    ASSERT_TRUE(waitForScreen(host, "claude got: "));
    EXPECT_NE(host.readScreen(200).find("Later"), std::string::npos) << host.readScreen(200);
}


// The euro sign is three bytes in UTF-8, E2 82 AC, written here in octal as 342 202 254. The sleep
// parts the first two from the third, so they come in separate reads; decoding each read alone
// would spoil the character. This test uses a host directly, without a controller.
TEST_F(AgentSessionTest, ATranscriptLineKeepsACharacterSplitAcrossTwoReads) {
    testing::LoopbackHTTPServer server(testing::routes(
        {{"POST /session-message", [](const testing::RecordedRequest&) { return testing::json(200, "{}"); }}}));
    useMemoryServer(server);
    TerminalHost host("utf8");
    host.start({"/bin/sh", {"-c", "printf 'price \\342\\202'; sleep 0.5; printf '\\254 ok\\n'; read x"}, "sh"}, {},
               TerminalTranscriptContext{"utf8", std::nullopt, "utf8", std::nullopt, std::nullopt, "terminal"});
    ASSERT_TRUE(waitForScreen(host, " ok"));
    ASSERT_TRUE(pumpUntil([&] { return !bodies(server, "/session-message").empty(); }));
    EXPECT_EQ(bodies(server, "/session-message")[0]["content"], "price \xE2\x82\xAC ok");
}

// Once opencode has been launched from Kestrune (its plugin is there), a shell pane's start keeps
// the memory entry current for an opencode typed in it; before that it touches nothing of opencode's.
TEST_F(AgentSessionTest, ATerminalPaneMergesTheMemoryEntryButRecordsNoLaunchAndNoTask) {
    testing::LoopbackHTTPServer server(testing::routes({}));
    useMemoryServer(server);
    std::vector<LaunchRecord> launches;
    services.recordLaunch = [&](const LaunchRecord& r) { launches.push_back(r); };
    const auto& center = AgentStatusCenter::shared();
    const auto& opencode = center.opencodeConfigURL;
    // The plugin file is what tells the controller that opencode has been launched from Kestrune,
    // so the first shell has to start without it.
    fs::remove(center.opencodePluginURL);
    auto removePlugin = qScopeGuard([&] { fs::remove(center.opencodePluginURL); });
    testing::writeFile(opencode, R"({"theme":"dark"})");
    auto before = controller("shell-before", K::terminal);
    before->appeared();
    ASSERT_TRUE(pumpUntil([&] { return before->host()->status() == Status::running(); }));
    // Compared as text and not as JSON, so even a rewrite with the same content would show.
    EXPECT_EQ(testing::readFile(opencode), R"({"theme":"dark"})");

    testing::writeFile(center.opencodePluginURL, "// launched before\n");
    auto c = controller("shell", K::terminal);
    c->appeared();
    // A terminal pane creates no task, so there is no answer to wait for before the launch.
    EXPECT_FALSE(c->isPreparingLaunch());
    ASSERT_TRUE(pumpUntil([&] { return c->host()->status() == Status::running(); }));
    Json merged = Json::parse(testing::readFile(opencode));
    EXPECT_EQ(merged["theme"], "dark");
    EXPECT_TRUE(merged["mcp"].contains("memory"));
    struct stat st {};
    ASSERT_EQ(::stat(opencode.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(launches.empty());
    EXPECT_TRUE(bodies(server, "/launch-task").empty());
    EXPECT_TRUE(tasks.empty());
}

// A bash user whose agent is in ~/.local/bin, on PATH only through ~/.profile: the agent pane
// finds and starts it, and a terminal pane is their shell as a login, interactive shell.
TEST_F(AgentSessionTest, ABashUserGetsTheirShellAndTheAgentTheirProfileFinds) {
    // The test depends on bash reading ~/.profile when it is a login shell, which other shells
    // need not do.
    if (fs::path(loginshell::userShell()).filename() != "bash") GTEST_SKIP() << "the test user's shell is not bash";
    // Takes the folder of fake agents off the login PATH first, so that the claude started below
    // is the one in ~/.local/bin.
    testing::setLoginPATH(savedPath);
    testing::writeFile(paths::home() / ".local/bin/claude", testing::fakeAgentScript("claude"), true);
    testing::writeFile(paths::home() / ".profile", "PATH=\"$HOME/.local/bin:$PATH\"\nexport PATH\n");
    auto agent = controller("profiled", K::claude);
    agent->appeared();
    EXPECT_TRUE(waitForScreen(*agent->host(), "claude (fake) started"));

    auto shell = controller("shell", K::terminal);
    shell->appeared();
    ASSERT_TRUE(pumpUntil([&] { return shell->host()->status() == Status::running(); }));
    // Expanded only by the shell that runs it: the typed line itself never shows these texts. An
    // interactive shell that has read the login files.
    shell->host()->sendText("echo \"shell:$0\"; case $-:$PATH: in *i*:$HOME/.local/bin:*) echo \"login-$((40+2))\";; esac", true);
    EXPECT_TRUE(waitForScreen(*shell->host(), "shell:" + loginshell::userShell()));
    // Printed when $- contains an i, the sign of an interactive shell, and PATH holds ~/.local/bin
    // as a whole entry. The colons put around $PATH let the pattern match an entry at either end
    // as well.
    EXPECT_TRUE(waitForScreen(*shell->host(), "login-42"));
}

TEST_F(AgentSessionTest, TheStopButtonAbandonsTheTaskAndStopsTheAgent) {
    testing::LoopbackHTTPServer server(testing::routes({
        {"POST /launch-task", [](const testing::RecordedRequest&) { return testing::json(200, R"({"id":"t-5"})"); }},
        {"POST /launch-task/t-5/close", [](const testing::RecordedRequest&) { return testing::json(200, "{}"); }},
    }));
    useMemoryServer(server);
    auto c = controller("stopper", K::claude);
    c->appeared();
    ASSERT_TRUE(waitForScreen(*c->host(), "claude (fake) started"));
    // The label names what the next press does, so it changes once the agent has exited.
    EXPECT_EQ(c->startStopLabel(), "Stop agent");
    c->startStop();
    // Only the kind is compared, because the exit code of a stopped agent is not what this test is
    // about.
    ASSERT_TRUE(pumpUntil([&] { return c->host()->status().kind == Status::Kind::exited; }));
    EXPECT_EQ(c->startStopLabel(), "Start agent");
    ASSERT_TRUE(pumpUntil([&] { return !bodies(server, "/launch-task/t-5/close").empty(); }));
    QTest::qWait(300);
    auto closes = bodies(server, "/launch-task/t-5/close");
    ASSERT_EQ(closes.size(), 1u);  // the exit that follows closes nothing more
    EXPECT_EQ(closes[0]["status"], "abandoned");
    // The same text as for a closed pane. An agent that fails by itself is closed with "Stopped
    // before completion in Kestrune" instead.
    EXPECT_EQ(closes[0]["body"], "Closed in Kestrune before completion");
}

}  // namespace
}  // namespace kestrune
