#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>

#include <QScopeGuard>

#include <fcntl.h>
#include <sys/stat.h>

#include "../Shell/ShellTestApp.h"
#include "Agents/OpencodePlugin.h"
#include "Memory/MemoryServerConfig.h"
#include "Panes/AgentStatusCenter.h"
#include "Support/JSON.h"
#include "Support/Subprocess.h"
#include "TestSupport.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using testing::pumpUntil;

mode_t modeOf(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

struct Scratch {
    Scratch() {
        testing::shellApp();
        base = testing::makeTempDir("center");
        root = base / "instance" / "root";
        memoryConfig = base / "shared" / "memory-server.json";
        plugin = base / "home" / ".config/opencode/plugin/kestrune.js";
    }
    fs::path base, root, memoryConfig, plugin;
    fs::path opencodeConfig() const { return base / "home" / ".config/opencode/opencode.json"; }
    void writeMemoryConfig() const {
        testing::writeFile(memoryConfig, encodeJSON(Json{{"port", 4567}, {"token", "secret-token-0123456789"}, {"dbPath", "/m.db"}}));
    }
};

// The start writes nothing of opencode's, even with opencode installed and a memory server set up;
// its first launch writes the plugin and its configuration privately, and a later launch leaves the
// plugin as it finds it.
TEST(AgentStatusCenter, OpencodeFilesAreWrittenAtItsFirstLaunchNotAtTheStart) {
    Scratch s;
    s.writeMemoryConfig();
    AgentStatusCenter center(s.root, s.memoryConfig, s.plugin);
    EXPECT_EQ(center.opencodeConfigURL, s.opencodeConfig());
    ASSERT_TRUE(center.start());
    EXPECT_EQ(modeOf(s.root), 0700u);
    EXPECT_EQ(modeOf(center.statusDirectory), 0700u);
    EXPECT_TRUE(fs::exists(center.hooksSettingsURL));
    EXPECT_FALSE(fs::exists(s.base / "home" / ".config/opencode"));
    EXPECT_FALSE(center.hasOpencodePlugin());
    EXPECT_TRUE(center.isWatching());
    EXPECT_TRUE(center.start());  // a second start keeps the one watch

    ASSERT_TRUE(center.installOpencode());
    EXPECT_EQ(testing::readFile(s.plugin), OpencodePlugin::body);
    EXPECT_EQ(modeOf(s.opencodeConfig()), 0600u);
    EXPECT_EQ(modeOf(s.opencodeConfig().parent_path()), 0700u);
    EXPECT_EQ(modeOf(s.plugin.parent_path()), 0700u);
    // opencode starts our memory bridge: the file names neither the server's port nor its token.
    Json config = Json::parse(testing::readFile(s.opencodeConfig()));
    EXPECT_EQ(config["mcp"]["memory"],
              Json({{"command", Json::array({(testing::binDir() / "kestrune-mcp").string(), "--memory", s.memoryConfig.string()})},
                    {"type", "local"}}));
    EXPECT_EQ(config.dump().find("secret-token-0123456789"), std::string::npos);

    testing::writeFile(s.plugin, "// the user's own edit\n");
    ASSERT_TRUE(center.installOpencode());
    EXPECT_EQ(testing::readFile(s.plugin), "// the user's own edit\n");
}

TEST(AgentStatusCenter, AMalformedOpencodeFileIsLeftAloneAndStatusesStillArrive) {
    Scratch s;
    s.writeMemoryConfig();
    testing::writeFile(s.opencodeConfig(), "{ not json");
    testing::LogCapture logs;
    AgentStatusCenter center(s.root, s.memoryConfig, s.plugin);
    std::vector<std::pair<std::string, AgentPane::Status>> statuses;
    center.onStatus = [&](const std::string& id, AgentPane::Status st) { statuses.emplace_back(id, st); };
    ASSERT_TRUE(center.start());
    ASSERT_TRUE(center.installOpencode());
    EXPECT_EQ(testing::readFile(s.opencodeConfig()), "{ not json");
    EXPECT_EQ(logs.matching("AgentStatusCenter: opencode configuration left unchanged: ").size(), 1u);
    EXPECT_TRUE(fs::exists(s.plugin));

    testing::writeFile(center.statusDirectory / "pane-a", "blocked " + center.statusToken("pane-a") + "\n");
    ASSERT_TRUE(pumpUntil([&] { return !statuses.empty(); }, std::chrono::seconds(5)));
    EXPECT_EQ(statuses[0], std::make_pair(std::string("pane-a"), AgentPane::Status::blocked));
    EXPECT_TRUE(center.hookCoveredPanes().count("pane-a"));
    center.stop();
    EXPECT_FALSE(fs::exists(center.statusDirectory / "pane-a"));
}

TEST(AgentStatusCenter, StatusFilesWrittenBeforeTheStartAndUnknownOrEmptyWords) {
    Scratch s;
    AgentStatusCenter center(s.root, s.memoryConfig, s.plugin);
    testing::writeFile(center.statusDirectory / "one", "done " + center.statusToken("one") + "\n");
    testing::writeFile(center.statusDirectory / "two", "running " + center.statusToken("two"));
    testing::writeFile(center.statusDirectory / "odd", "Done");
    testing::writeFile(center.statusDirectory / "empty", "");
    std::map<std::string, AgentPane::Status> seen;
    center.onStatus = [&](const std::string& id, AgentPane::Status st) { seen[id] = st; };
    ASSERT_TRUE(center.start());
    EXPECT_EQ(seen, (std::map<std::string, AgentPane::Status>{{"one", AgentPane::Status::done},
                                                               {"two", AgentPane::Status::running}}));
    EXPECT_FALSE(fs::exists(center.statusDirectory / "odd"));
    EXPECT_TRUE(fs::exists(center.statusDirectory / "empty"));
    // Without a memory-server configuration an opencode launch writes the plugin alone.
    ASSERT_TRUE(center.installOpencode());
    EXPECT_FALSE(fs::exists(s.opencodeConfig()));
    EXPECT_TRUE(fs::exists(s.plugin));
}

// An agent that reports often rewrites its one file: the watch keeps each file it read while it
// runs and removes it when it stops. Every word written arrives, and a file written again after
// it was read is never removed unread.
TEST(AgentStatusCenter, FilesReadAreKeptUntilTheWatchStopsAndNeverRemovedUnread) {
    Scratch s;
    AgentStatusCenter center(s.root, s.memoryConfig, s.plugin);
    using S = AgentPane::Status;
    std::vector<S> seen;
    center.onStatus = [&](const std::string&, S st) { seen.push_back(st); };
    ASSERT_TRUE(center.start());
    const fs::path busy = center.statusDirectory / "busy";
    const std::vector<S> words{S::running, S::done, S::running, S::blocked, S::done};
    for (size_t i = 0; i < words.size(); ++i) {
        testing::writeFile(busy, std::string(wireName(words[i])) + " " + center.statusToken("busy"));
        ASSERT_TRUE(pumpUntil([&] { return seen.size() == i + 1; })) << "word " << i;
        EXPECT_TRUE(fs::exists(busy));
    }
    EXPECT_EQ(seen, words);
    center.stop();
    EXPECT_FALSE(fs::exists(busy)) << "a read file outlives the watch";

    // Read and kept; written again, in place, before its removal: the new word stays to be read.
    const fs::path file = center.statusDirectory / "again";
    testing::writeFile(file, "running " + center.statusToken("again"));
    auto first = AgentStatusCenter::collectStatusFiles(center.statusDirectory, {"again"}, false);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_TRUE(fs::exists(file));
    testing::writeFile(file, "done " + center.statusToken("again"));
    const timespec later[2] = {{0, UTIME_OMIT}, {std::time(nullptr) + 5, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), later, 0), 0);  // a later write, whatever the clock's grain
    EXPECT_FALSE(AgentStatusCenter::removeIfUnchanged(file, first[0].file));
    auto second = AgentStatusCenter::collectStatusFiles(center.statusDirectory, {"again"}, false);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].status, S::done);
    EXPECT_TRUE(AgentStatusCenter::removeIfUnchanged(file, second[0].file));
    EXPECT_FALSE(fs::exists(file));
}

// A report written before the user's input changed the pane's status (a turn's end read after
// the next turn was submitted, a question's after its answer) is dropped whenever it is read;
// a turn's start, and whatever is written after the input, still arrive.
TEST(AgentStatusCenter, AReportWrittenBeforeTheInputThatFollowedItIsDropped) {
    Scratch s;
    AgentStatusCenter center(s.root, s.memoryConfig, s.plugin);
    std::map<std::string, AgentPane::Status> seen;  // the folder's order is no order
    center.onStatus = [&](const std::string& id, AgentPane::Status st) { seen.emplace(id, st); };
    ASSERT_TRUE(center.start());
    center.stop();  // drained by hand below, at the moments the test picks
    // Written at a given time, as the program's hook or notify would have written it then.
    const auto write = [&](const std::string& pane, const std::string& word, std::chrono::seconds fromNow) {
        const fs::path file = center.statusDirectory / pane;
        testing::writeFile(file, word + " " + center.statusToken(pane));
        const auto at = std::chrono::system_clock::now() + fromNow;
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
        const timespec times[2] = {{time_t(ns / 1000000000), long(ns % 1000000000)}, {time_t(ns / 1000000000), long(ns % 1000000000)}};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    };
    using S = AgentPane::Status;
    write("late-done", "done", std::chrono::seconds(-5));
    write("late-question", "blocked", std::chrono::seconds(-5));
    write("started", "running", std::chrono::seconds(-5));
    write("untouched", "done", std::chrono::seconds(-5));
    for (const char* pane : {"late-done", "late-question", "started"}) center.inputChangedStatus(pane);
    center.drainStatusFiles();
    EXPECT_EQ(seen, (std::map<std::string, S>{{"started", S::running}, {"untouched", S::done}}));
    EXPECT_TRUE(center.isHookCovered("late-done")) << "the program still reports for itself";

    seen.clear();
    write("late-done", "done", std::chrono::seconds(5));
    write("late-question", "blocked", std::chrono::seconds(5));
    center.drainStatusFiles();
    EXPECT_EQ(seen, (std::map<std::string, S>{{"late-done", S::done}, {"late-question", S::blocked}}));
}

// A turn's end hands over the session it ran in before its status, so the turn's reply is read
// from that session; a report left from before the start still arrives, a half-written one not;
// one without the pane's token (another pane's, or none) is dropped and said in the log.
TEST(AgentStatusCenter, SessionReportsArriveBeforeTheirTurnsStatus) {
    Scratch s;
    testing::LogCapture logs;
    AgentStatusCenter center(s.root, s.memoryConfig, s.plugin);
    std::vector<std::string> events;
    center.onStatus = [&](const std::string& id, AgentPane::Status st) {
        events.push_back(id + " " + std::string(wireName(st)));
    };
    center.onSessionReport = [&](const std::string& id, const std::string& report) {
        events.push_back(id + " session " + report);
    };
    testing::writeFile(center.sessionDirectory / "early", center.statusToken("early") + "\n{}");
    testing::writeFile(center.sessionDirectory / ".early.123", "{");
    testing::writeFile(center.sessionDirectory / "forged", center.statusToken("early") + "\n{\"session_id\":\"x\"}");
    testing::writeFile(center.sessionDirectory / "bare", "{\"session_id\":\"x\"}");
    ASSERT_TRUE(center.start());
    EXPECT_EQ(events, std::vector<std::string>{"early session {}"});
    EXPECT_TRUE(fs::exists(center.sessionDirectory / ".early.123"));
    EXPECT_FALSE(fs::exists(center.sessionDirectory / "forged"));
    EXPECT_EQ(logs.matching("AgentStatusCenter: dropped a session report for pane forged: it carries another pane's token").size(), 1u);
    EXPECT_EQ(logs.matching("AgentStatusCenter: dropped a session report for pane bare: it carries no pane token").size(), 1u);
    for (const auto& line : logs.matching("AgentStatusCenter: dropped a session report"))
        EXPECT_EQ(line.find(center.statusToken("early")), std::string::npos) << line;

    SubprocessOptions o;
    o.executable = center.codexNotifyURL.string();
    const std::string payload = R"({"type":"agent-turn-complete","thread-id":"t-1"})";
    o.arguments = {payload};
    Environment env = center.environment("pane-a", std::nullopt, std::nullopt, false);
    env["PATH"] = "/usr/bin:/bin";
    o.environment = env;
    ASSERT_TRUE(runSubprocess(o));
    ASSERT_TRUE(pumpUntil([&] { return events.size() == 3; }, std::chrono::seconds(5))) << events.size();
    EXPECT_EQ(events[1], "pane-a session " + payload);
    EXPECT_EQ(events[2], "pane-a done");
    EXPECT_FALSE(fs::exists(center.sessionDirectory / "pane-a"));
}

// A plugin an earlier release wrote is replaced at a launch; any other text in its place is the
// user's and stays as it is.
TEST(AgentStatusCenter, AnEarlierPluginIsReplacedTheUsersIsKept) {
    Scratch s;
    AgentStatusCenter center(s.root, s.memoryConfig, s.plugin);
    for (const auto& earlier : OpencodePlugin::earlierBodies()) {
        testing::writeFile(s.plugin, earlier);
        ASSERT_TRUE(center.installOpencode());
        EXPECT_EQ(testing::readFile(s.plugin), OpencodePlugin::body);
    }
    std::string changed = OpencodePlugin::earlierBodies().back();
    changed += "// mine\n";
    for (const std::string& mine : {changed, std::string("export const Mine = async () => ({});\n"), std::string()}) {
        testing::writeFile(s.plugin, mine);
        ASSERT_TRUE(center.installOpencode());
        EXPECT_EQ(testing::readFile(s.plugin), mine);
    }
}

// The shared center follows XDG_CONFIG_HOME (the test program's points into its scratch folder).
TEST(AgentStatusCenter, OpencodeFolderFollowsXDGConfigHome) {
    ASSERT_NE(std::getenv("XDG_CONFIG_HOME"), nullptr);
    fs::path config = std::getenv("XDG_CONFIG_HOME");
    EXPECT_EQ(AgentStatusCenter::shared().opencodePluginURL, config / "opencode/plugin/kestrune.js");
    EXPECT_EQ(AgentStatusCenter::shared().opencodeConfigURL, config / "opencode/opencode.json");
}

TEST(AgentStatusCenter, ShellExportsAreSortedAndQuoted) {
    Scratch s;
    AgentStatusCenter center(s.root, s.memoryConfig, s.plugin);
    std::string text = center.shellExports("p", {{"KESTRUNE_PANE_ID", "it's"}});
    EXPECT_NE(text.find("KESTRUNE_PANE_ID='it'\\''s'"), std::string::npos) << text;
    EXPECT_LT(text.find("KESTRUNE_CLAUDE_SETTINGS="), text.find("KESTRUNE_PANE_ID="));
    EXPECT_EQ(text.find("export"), std::string::npos);
    // Run by a shell, the agent is looked up behind the shims on that shell's own search path.
    const std::string path = "/login/bin:/usr/bin:/bin";
    SubprocessOptions o;
    o.executable = "/bin/sh";
    o.arguments = {"-c", center.shellExports("p", {}) + " /bin/sh -c 'printf %s \"$PATH\"'"};
    o.environment = Environment{{"PATH", path}};
    auto ran = runSubprocess(o);
    ASSERT_TRUE(ran);
    EXPECT_EQ(ran->standardOutput, center.commandShimDirectory.string() + ":" + path);
    // The pane's token reaches the program, never the command line.
    EXPECT_EQ(text.find(center.statusToken("p")), std::string::npos) << text;
    o.arguments = {"-c", center.shellExports("p", {}) + " /bin/sh -c 'printf %s \"$KESTRUNE_STATUS_TOKEN\"'"};
    ran = runSubprocess(o);
    ASSERT_TRUE(ran);
    EXPECT_EQ(ran->standardOutput, center.statusToken("p"));
}

}  // namespace
}  // namespace kestrune
