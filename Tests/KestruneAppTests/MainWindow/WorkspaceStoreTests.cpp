/*
 * Checks that a workspace state survives a save and load through throwaway defaults, and that a
 * load reconciles the saved panes with the processes a real daemon still runs. The daemon tests
 * save first, then start kestrune-ptyd on a private socket, spawn shells under the saved pane IDs,
 * wait until the live list is as wanted, and only then load. Store and daemon meet through
 * KESTRUNE_REZU_SOCKET, which belongs to the whole process, so whoever sets it also unsets it.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "Automation/AutomationClient.h"
#include "MainWindow/WorkspaceStore.h"
#include "Support/UserDefaults.h"
#include "TestSupport.h"
#include "Workspace/WorkspaceStateStorage.h"

// POSIX leaves this declaration to the program. Handing it to posix_spawn lets the daemon inherit
// the socket variable set just before.
extern char** environ;

namespace kestrune {
namespace {

// The pointers lead into the state's own panes, so callers can edit through them, but adding or
// removing a space, tab or pane may leave them dangling.
std::vector<AgentPane*> allPanes(WorkspaceState& state) {
    std::vector<AgentPane*> out;
    for (auto& s : state.spaces)
        for (auto& t : s.tabs)
            for (auto& p : t.panes) out.push_back(&p);
    return out;
}

// The real daemon on a short private socket, named through the environment as the app does.
class ScratchDaemon {
public:
    ScratchDaemon() {
        // A writable array, because mkdtemp replaces the X's in place. The folder sits directly in
        // /tmp since a Unix socket path may hold only about a hundred bytes.
        char tmpl[] = "/tmp/krn-ws-XXXXXX";
        folder_ = ::mkdtemp(tmpl);
        socket_ = (folder_ / "rezu.sock").string();
        ::setenv("KESTRUNE_REZU_SOCKET", socket_.c_str(), 1);
        std::string exe = (testing::binDir() / "kestrune-ptyd").string();
        // The entries point into exe and socket_, which both outlive the posix_spawn call; the
        // null pointer ends the list.
        std::vector<char*> argv = {exe.data(), const_cast<char*>("--socket"), socket_.data(), nullptr};
        ::posix_spawn(&pid_, exe.c_str(), nullptr, nullptr, argv.data(), environ);
        AutomationClient client(socket_, 5);
        // posix_spawn returns before the daemon listens, so hello is repeated until one is
        // answered. Running out of time fails nothing here; the first spawn then reports it.
        testing::waitUntil([&] { return client.rawCall(R"({"jsonrpc":"2.0","id":1,"method":"hello","params":{}})").has_value(); },
                           std::chrono::seconds(10));
    }
    ~ScratchDaemon() {
        (void)AutomationClient(socket_, 5).rawCall(R"({"jsonrpc":"2.0","id":1,"method":"shutdown","params":{}})");
        // Polling with WNOHANG also reaps the child once it exits. After five seconds it is killed
        // and waited for, so no zombie stays behind and the folder is removed only when the daemon
        // is gone.
        if (!testing::waitUntil([&] { return ::waitpid(pid_, nullptr, WNOHANG) == pid_; }, std::chrono::seconds(5))) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::unsetenv("KESTRUNE_REZU_SOCKET");
        std::filesystem::remove_all(folder_);
    }
    // A failed ASSERT leaves only this helper; the calling test goes on.
    void spawn(const std::string& paneID, const std::vector<std::string>& args) {
        Json params = {{"paneID", paneID}, {"executable", "/bin/sh"}, {"args", args},
                       {"env", {{"PATH", "/usr/bin:/bin"}, {"TERM", "xterm-256color"}}},
                       {"initialRows", 24}, {"initialCols", 80}};
        Json request = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "spawn"}, {"params", params}};
        auto reply = AutomationClient(socket_, 5).rawCall(encodeJSON(request));
        ASSERT_TRUE(reply);
        ASSERT_EQ(reply->find("\"error\""), std::string::npos) << *reply;
    }
    const std::string& socket() const { return socket_; }

private:
    std::filesystem::path folder_;
    std::string socket_;
    pid_t pid_ = -1;
};

TEST(WorkspaceStore, AbsentOrDamagedStateGivesTheSampleState) {
    auto defaults = UserDefaults::throwaway();
    EXPECT_FALSE(WorkspaceStore::hasSavedState(*defaults));
    EXPECT_EQ(WorkspaceStore::load(*defaults), WorkspaceState::preview());

    defaults->setData(WorkspaceStateStorage::defaultsKey, "\x01garbage");
    // Presence alone counts as saved state, even when the data cannot be read.
    EXPECT_TRUE(WorkspaceStore::hasSavedState(*defaults));
    EXPECT_EQ(WorkspaceStore::load(*defaults), WorkspaceState::preview());
    EXPECT_EQ(defaults->data(WorkspaceStateStorage::defaultsKey), "\x01garbage");  // left for the next save
}

// Across a restart a comparison's panes keep their agents' names.
TEST(WorkspaceStore, ComparisonPanesKeepTheirNames) {
    auto defaults = UserDefaults::throwaway();
    WorkspaceState state = WorkspaceState::preview();
    state.spaces[0].tabs[0].panes.clear();
    for (const char* name : {"claude", "codex"}) {
        AgentPane p;
        p.id = std::string("cmp-") + name;
        // Both panes get the same kind, so "codex" can come back only from the saved name, not
        // from the kind.
        p.kind = AgentPane::Kind::claude;
        p.name = name;
        p.comparisonGroupID = "group-1";
        state.spaces[0].tabs[0].panes.push_back(p);
    }
    WorkspaceStore::save(state, *defaults);
    WorkspaceState restored = WorkspaceStore::load(*defaults, 1);
    std::vector<std::string> names;
    // Other tabs of the preview may hold panes too; the group ID picks out the two added here.
    for (auto* p : allPanes(restored))
        if (p->comparisonGroupID) names.push_back(p->name.value_or(""));
    EXPECT_EQ(names, (std::vector<std::string>{"claude", "codex"}));
}

TEST(WorkspaceStore, RestoredPanesAreRunningOnlyWhenTheDaemonStillRunsThem) {
    auto defaults = UserDefaults::throwaway();
    WorkspaceState state = WorkspaceState::preview();
    ASSERT_FALSE(state.spaces.empty());
    for (const char* id : {"pane-alive", "pane-ended", "pane-unknown"}) {
        AgentPane pane;
        pane.id = id;
        pane.name = "Shell";
        state.spaces[0].tabs[0].panes.push_back(pane);
    }
    // Collected only after the last push_back, which may move the panes in memory.
    auto panes = allPanes(state);
    ASSERT_GE(panes.size(), 3u);
    const AgentPane::Status statuses[] = {AgentPane::Status::running, AgentPane::Status::blocked,
                                          AgentPane::Status::done};
    for (size_t i = 0; i < panes.size(); ++i) {
        // Panes 0, 1, 2, 3 get running, blocked, done, running. None is idle and each has
        // autoStart on, so the values expected below must come from the load.
        panes[i]->status = statuses[i % 3];
        panes[i]->autoStart = true;
    }
    // These are the first two panes in walk order, which need not be the ones named pane-alive and
    // pane-ended.
    std::string alive = panes[0]->id, ended = panes[1]->id;
    WorkspaceStore::save(state, *defaults);

    {
        // No daemon: everything comes back idle and nothing starts by itself.
        ::setenv("KESTRUNE_REZU_SOCKET", "/tmp/krn-no-such-daemon.sock", 1);
        WorkspaceState loaded = WorkspaceStore::load(*defaults);
        ::unsetenv("KESTRUNE_REZU_SOCKET");
        for (auto* p : allPanes(loaded)) {
            EXPECT_EQ(p->status, AgentPane::Status::idle) << p->id;
            EXPECT_FALSE(p->autoStart);
        }
        EXPECT_EQ(loaded.spaces.size(), state.spaces.size());
    }

    ScratchDaemon daemon;
    daemon.spawn(alive, {"-c", "sleep 30"});
    daemon.spawn(ended, {"-c", "exit 0"});
    // The spawn reply does not mean that the second shell has already exited, so both conditions
    // are awaited.
    ASSERT_TRUE(testing::waitUntil([&] {
        auto live = WorkspaceStore::liveDaemonPaneIDs();
        return live.count(alive) && !live.count(ended);
    }));
    WorkspaceState loaded = WorkspaceStore::load(*defaults);
    for (auto* p : allPanes(loaded)) {
        EXPECT_EQ(p->status, p->id == alive ? AgentPane::Status::running : AgentPane::Status::idle) << p->id;
        EXPECT_FALSE(p->autoStart);
    }
}

// Each pane's status is kept beside the state: live panes come back as they were, hook coverage
// with them; what does not read is skipped, and closed panes leave the record.
TEST(WorkspaceStore, LivePanesComeBackWithTheStatusTheyHad) {
    auto defaults = UserDefaults::throwaway();
    WorkspaceState state;
    state.addWorkspace("/tmp/project");
    using K = AgentPane::Kind;
    std::string blocked = state.addAgentPane(K::claude, false, std::nullopt, std::nullopt, std::nullopt);
    std::string done = state.addAgentPane(K::codex, false, std::nullopt, std::nullopt, std::nullopt);
    std::string shell = state.addAgentPane(K::terminal, false, std::nullopt, std::nullopt, std::nullopt);
    state.updateAgentPaneStatus(blocked, AgentPane::Status::blocked);
    state.updateAgentPaneStatus(done, AgentPane::Status::done);
    // The second ID belongs to no pane in the state, so the save has to drop it.
    std::set<std::string> covered{blocked, "closed-long-ago"};
    WorkspaceStore::save(state, *defaults, &covered);

    auto last = WorkspaceStore::lastStatuses(*defaults);
    EXPECT_EQ(last.statuses, (std::map<std::string, AgentPane::Status>{
                                 {blocked, AgentPane::Status::blocked}, {done, AgentPane::Status::done},
                                 {shell, AgentPane::Status::idle}}));
    EXPECT_EQ(last.hookCovered, std::set<std::string>{blocked});
    // A save without coverage keeps the one saved before.
    WorkspaceStore::save(state, *defaults);
    EXPECT_EQ(WorkspaceStore::lastStatuses(*defaults).hookCovered, std::set<std::string>{blocked});

    ScratchDaemon daemon;
    daemon.spawn(blocked, {"-c", "sleep 30"});
    daemon.spawn(done, {"-c", "sleep 30"});
    daemon.spawn(shell, {"-c", "sleep 30"});
    // A pane not yet listed as live would load as idle and hide its saved status.
    ASSERT_TRUE(testing::waitUntil([&] { return WorkspaceStore::liveDaemonPaneIDs().size() == 3; }));
    WorkspaceState loaded = WorkspaceStore::load(*defaults);
    EXPECT_EQ(loaded.findPane(blocked)->status, AgentPane::Status::blocked);
    EXPECT_EQ(loaded.findPane(done)->status, AgentPane::Status::done);
    // Idle is the saved status here, not the mark of a dead process: adoptsProcess is set for all
    // three.
    EXPECT_EQ(loaded.findPane(shell)->status, AgentPane::Status::idle);
    for (const auto& id : {blocked, done, shell}) EXPECT_TRUE(loaded.findPane(id)->adoptsProcess) << id;

    // Damaged entries are skipped, the rest still reads.
    Json damaged = {{blocked, {{"status", "waiting"}}}, {done, "done"}, {shell, {{"status", "blocked"}, {"hookCovered", 1}}}};
    // Three kinds of damage: an unknown status, a string in place of an object, and a number for
    // hookCovered. The last costs only the coverage, so shell still reads as blocked.
    defaults->set(WorkspaceStore::statusesKey, damaged);
    last = WorkspaceStore::lastStatuses(*defaults);
    EXPECT_EQ(last.statuses, (std::map<std::string, AgentPane::Status>{{shell, AgentPane::Status::blocked}}));
    EXPECT_TRUE(last.hookCovered.empty());
    // An array in place of the object reads as an empty record.
    defaults->set(WorkspaceStore::statusesKey, Json::array({1, 2}));
    EXPECT_TRUE(WorkspaceStore::lastStatuses(*defaults).statuses.empty());
    loaded = WorkspaceStore::load(*defaults);
    EXPECT_EQ(loaded.findPane(blocked)->status, AgentPane::Status::running);  // alive, nothing known
}

}  // namespace
}  // namespace kestrune
