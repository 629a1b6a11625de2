#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QLocalSocket>
#include <QQuickView>
#include <QTest>
#include <cstring>
#include <filesystem>
#include <thread>

#include "../Panes/PanesTestSupport.h"
#include "DesignSystem/ThemeModel.h"
#include "MainWindow/ContentViewController.h"
#include "MainWindow/DaemonRestart.h"
#include "DesignSystem/ThemeSingleton.h"
#include "MainWindow/WindowModel.h"
#include "MainWindow/WorkspaceStore.h"
#include "Panes/AgentStatusHandler.h"
#include "Shell/SingleInstance.h"
#include "Support/AppPaths.h"
#include "Support/UserDefaults.h"
#include "Workspace/WorkspaceStateStorage.h"
#include "ShowContent.h"
#include "../Shell/QuickTestItems.h"
#include "Agents/AgentStatusFile.h"
#include "Panes/AgentStatusCenter.h"
#include "Panes/AgentStatusHandler.h"
#include "Panes/PaneHostStore.h"

namespace kestrune {
namespace {

using testing::showContent;

namespace fs = std::filesystem;
using K = AgentPane::Kind;

class WindowLifecycleTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::shellApp();
        UserDefaults::standard().remove(WorkspaceStateStorage::defaultsKey);
    }
    ThemeModel theme{ThemeModel::Values{}, false};
};

// What the user arranged comes back exactly after the window closes and opens again.
TEST_F(WindowLifecycleTest, TheStateIsRestoredExactlyWhenTheWindowOpensAgain) {
    WorkspaceState arranged;
    {
        WindowModel window(theme, WorkspaceStore::load(UserDefaults::standard(), 2), false, true);
        auto view = showContent(window);
        window.content()->addWorkspace(testing::makeTempDir("project").string());
        window.content()->addWorkspace(testing::makeTempDir("second-project").string());
        window.change([](WorkspaceState& s) {
            s.addAgentPane(K::claude, false, std::nullopt, std::nullopt, std::string("Reviewer"));
            s.addTab("second");
            s.addAgentPane(K::codex, false, std::nullopt, std::nullopt, std::string("Coder"));
            s.splitAgentPane(K::terminal, PaneLayout::horizontal, false, std::nullopt);
            s.markUnread(s.spaces[0].id, dates::now());
            s.togglePin(s.spaces[1].id);
        });
        window.change([](WorkspaceState& s) { s.renameAgentPane(s.selectedTab()->panes.back().id, std::string("Shell")); });
        // Names a restart must not replace: a workflow node's agent name, and none (a diff pane).
        const std::string diffed = testing::makeTempDir("diffed").string();
        window.change([&](WorkspaceState& s) {
            s.addAgentPane(K::claude, false, std::nullopt, std::nullopt, std::string("Claude 1"));
            s.addDiffPane(diffed, std::nullopt);
        });
        ASSERT_FALSE(window.state().selectedTab()->panes.back().name);
        arranged = window.state();
    }
    WindowModel again(theme, WorkspaceStore::load(UserDefaults::standard(), 2), false, true);
    ThemeSingleton::setApplicationModel(&theme);  // the views' colours follow the window's theme
    auto view = showContent(again);
    // Compared as saved: a date keeps the precision of a double, not of the clock.
    EXPECT_EQ(encodeJSON(toJSON(again.state())), encodeJSON(toJSON(arranged)));
    EXPECT_EQ(again.state().spaces.size(), 2u);  // the samples went with the first real workspace
    EXPECT_EQ(again.selectedWorkspaceID().toStdString(), arranged.selectedSpaceID);
}

// A state saved by an earlier build with the samples beside a real workspace opens without the
// unused samples, and is saved so.
TEST_F(WindowLifecycleTest, SamplesSavedBesideARealWorkspaceGoWhenTheWindowOpens) {
    WorkspaceState earlier = WorkspaceState::preview();
    earlier.addWorkspace(testing::makeTempDir("project").string());
    WorkspaceStore::save(earlier, UserDefaults::standard());
    WindowModel window(theme, WorkspaceStore::load(UserDefaults::standard(), 2), false, true);
    ASSERT_EQ(window.state().spaces.size(), 1u);
    EXPECT_TRUE(window.state().spaces[0].path.has_value());
    EXPECT_EQ(WorkspaceStore::loadStored(UserDefaults::standard()).spaces.size(), 1u);
}

// The changes of one turn of the event loop are saved once, after it; a window closed before
// that turn still saves them.
TEST_F(WindowLifecycleTest, TheChangesOfOneTurnAreSavedOnce) {
    int saves = 0;
    size_t token = UserDefaults::standard().addObserver([&](const std::string& key) {
        if (key == WorkspaceStateStorage::defaultsKey) ++saves;
    });
    {
        WindowModel window(theme, WorkspaceState::preview(), false, true);
        QCoreApplication::processEvents();
        saves = 0;
        auto tabs = [] { return WorkspaceStore::loadStored(UserDefaults::standard()).selectedSpace()->tabs.size(); };
        const size_t before = tabs();
        for (int i = 0; i < 10; ++i) window.change([i](WorkspaceState& s) { s.addTab("tab " + std::to_string(i)); });
        EXPECT_EQ(saves, 0);
        EXPECT_EQ(tabs(), before);
        QCoreApplication::processEvents();
        EXPECT_EQ(saves, 1);
        EXPECT_EQ(tabs(), before + 10);
        window.change([](WorkspaceState& s) { s.addTab("last"); });
        EXPECT_EQ(saves, 1);
    }
    EXPECT_EQ(saves, 2);
    EXPECT_EQ(WorkspaceStore::loadStored(UserDefaults::standard()).selectedSpace()->tabs.back().name, "last");
    UserDefaults::standard().removeObserver(token);
}

// A saved state that no longer decodes is kept aside, with a log line, before the window's
// first save replaces it.
TEST_F(WindowLifecycleTest, AnUndecodableSavedStateIsKeptBeforeAnythingSavesOverIt) {
    UserDefaults::standard().setData(WorkspaceStateStorage::defaultsKey, "{\"spaces\": 17}");
    testing::LogCapture log;
    WorkspaceState loaded = WorkspaceStore::load(UserDefaults::standard(), 2);
    EXPECT_EQ(loaded, WorkspaceState::preview());
    WindowModel window(theme, loaded, false, true);
    auto kept = WorkspaceStateStorage::lastKeptUnreadableFile();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->parent_path(), AppPaths::instanceRoot());
    EXPECT_EQ(testing::readFile(*kept), "{\"spaces\": 17}");
    bool logged = false;
    for (const auto& line : log.lines()) logged = logged || line.find("kept the unreadable workspace state in " + kept->string()) != std::string::npos;
    EXPECT_TRUE(logged);
    EXPECT_TRUE(WorkspaceStateStorage::load(UserDefaults::standard()));  // the window's state is saved now
}

// A daemon that accepts but never answers costs the window's opening only the short limit.
TEST_F(WindowLifecycleTest, LoadingWaitsOnlyBrieflyForAHangingDaemon) {
    WorkspaceStore::save(WorkspaceState::preview(), UserDefaults::standard());
    auto folder = testing::makeTempDir("hang");
    std::string path = (folder / "d.sock").string();
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(fd, 4), 0);
    ::setenv("KESTRUNE_REZU_SOCKET", path.c_str(), 1);
    auto start = std::chrono::steady_clock::now();
    (void)WorkspaceStore::load(UserDefaults::standard(), 2);
    auto waited = std::chrono::steady_clock::now() - start;
    ::unsetenv("KESTRUNE_REZU_SOCKET");
    ::close(fd);
    EXPECT_LT(waited, std::chrono::seconds(5));
}

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override { testing::shellApp(); }
    // A later start, on a thread of its own so this one can answer it.
    static SingleInstance::Claim laterStart(const fs::path& root, const QStringList& arguments) {
        SingleInstance::Claim claim = SingleInstance::Claim::failed;
        std::atomic<bool> done{false};
        std::thread start([&] {
            SingleInstance later(root);
            claim = later.claim(arguments);
            done = true;
        });
        testing::pumpUntil([&] { return done.load(); });
        start.join();
        return claim;
    }
};

TEST_F(SingleInstanceTest, ALaterStartHandsItsFlagsToTheRunningInstance) {
    auto root = testing::makeTempDir("instance-root");
    SingleInstance first(root);
    std::vector<QStringList> heard;
    QObject::connect(&first, &SingleInstance::requested, [&](const QStringList& a) { heard.push_back(a); });
    ASSERT_EQ(first.claim({}), SingleInstance::Claim::primary) << first.error();
    struct stat st {};
    ASSERT_EQ(::stat(first.socketPath().parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    EXPECT_EQ(laterStart(root, {"--open-task-launcher"}), SingleInstance::Claim::handedOff);
    ASSERT_TRUE(testing::pumpUntil([&] { return heard.size() == 1; }));
    EXPECT_EQ(heard[0], QStringList{"--open-task-launcher"});

    // Another instance root is another instance.
    SingleInstance elsewhere(testing::makeTempDir("other-root"));
    EXPECT_EQ(elsewhere.claim({}), SingleInstance::Claim::primary);
}

TEST_F(SingleInstanceTest, AStaleSocketIsTakenOverAndGarbageIsRefused) {
    auto root = testing::makeTempDir("stale-root");
    {
        // An instance that ended without removing its socket file.
        SingleInstance probe(root);
        auto path = probe.socketPath();
        fs::create_directories(path.parent_path());
        ::chmod(path.parent_path().c_str(), 0755);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    SingleInstance first(root);
    int heard = 0;
    QObject::connect(&first, &SingleInstance::requested, [&](const QStringList&) { ++heard; });
    ASSERT_EQ(first.claim({}), SingleInstance::Claim::primary) << first.error();
    struct stat st {};
    ASSERT_EQ(::stat(first.socketPath().parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);  // made private again

    // A client that sends no argument list is answered with an error and not heard.
    QLocalSocket client;
    client.connectToServer(QString::fromStdString(first.socketPath().string()));
    ASSERT_TRUE(testing::pumpUntil([&] { return client.state() == QLocalSocket::ConnectedState; }));
    client.write("{\"arguments\": [1, 2]}\n");
    QByteArray reply;
    ASSERT_TRUE(testing::pumpUntil([&] { return (reply += client.readAll()).contains('\n'); }));
    EXPECT_TRUE(reply.startsWith("error:"));
    EXPECT_EQ(heard, 0);
    EXPECT_EQ(laterStart(root, {}), SingleInstance::Claim::handedOff);
    EXPECT_TRUE(testing::pumpUntil([&] { return heard == 1; }));
}

// Agents keep running while the app is gone; what they last reported must come back with them.
class StatusAcrossRestartTest : public testing::LocalDaemonTest {
protected:
    void SetUp() override {
        LocalDaemonTest::SetUp();
        UserDefaults::standard().remove(WorkspaceStateStorage::defaultsKey);
        UserDefaults::standard().remove(WorkspaceStore::statusesKey);
    }
    // A fake agent in the daemon that reports a word through its status file, then waits.
    void spawnAgent(const std::string& paneID, const std::string& word) {
        PTYSpawnParams params;
        params.paneID = paneID;
        params.executable = "/bin/sh";
        params.args = {"-c", "echo agent " + word + "; printf '" + word +
                                 " %s' \"$KESTRUNE_STATUS_TOKEN\" > \"$KESTRUNE_STATUS_DIR/$KESTRUNE_PANE_ID\"; exec sleep 60"};
        params.env = {{"PATH", "/usr/bin:/bin"}, {"TERM", "xterm-256color"}, {"KESTRUNE_PANE_ID", paneID},
                      {AgentStatusFile::tokenVariable, AgentStatusCenter::shared().statusToken(paneID)},
                      {"KESTRUNE_STATUS_DIR", AgentStatusCenter::shared().statusDirectory.string()}};
        params.initialRows = 24;
        params.initialCols = 80;
        ASSERT_TRUE(PTYDaemonSupervisor::shared().client()->call<PTYDaemonMethod::spawn>(params));
    }
    ThemeModel theme{ThemeModel::Values{}, false};
};

TEST_F(StatusAcrossRestartTest, ARestartedWindowShowsItsBlockedAndDoneAgentsAsTheyWere) {
    ASSERT_TRUE(PTYDaemonSupervisor::shared().ensureRunning());
    WorkspaceState s;
    s.addWorkspace(testing::makeTempDir("restart-project").string());
    std::string blocked = s.addAgentPane(K::claude, false, std::nullopt, std::nullopt, std::string("Asker"));
    std::string done = s.addAgentPane(K::claude, false, std::nullopt, std::nullopt, std::string("Finisher"));
    s.selectAgentPane(blocked);
    {
        WindowModel first(theme, s, false, true);
        auto view = showContent(first);
        first.content()->configureOnAppear();
        spawnAgent(blocked, "blocked");
        spawnAgent(done, "done");
        ASSERT_TRUE(testing::pumpUntil([&] {
            return first.state().findPane(blocked)->status == AgentPane::Status::blocked &&
                   first.state().findPane(done)->status == AgentPane::Status::done;
        }));
        QTest::qWait(50);  // the statuses are written on the next turn
    }

    WindowModel again(theme, WorkspaceStore::load(UserDefaults::standard(), 2), false, true);
    ThemeSingleton::setApplicationModel(&theme);  // the views' colours follow the window's theme
    auto view = showContent(again);
    again.content()->configureOnAppear();
    // Both panes adopt their process from the daemon and keep what they last reported.
    for (const auto& id : {blocked, done}) {
        TerminalHost* host = again.hosts().existingHost(QString::fromStdString(id));
        ASSERT_TRUE(testing::pumpUntil([&] {
            host = again.hosts().existingHost(QString::fromStdString(id));
            return host && host->status().isRunning();
        })) << id;
        EXPECT_TRUE(host->adoptedProcess());
    }
    testing::spin(300);
    EXPECT_EQ(again.state().findPane(blocked)->status, AgentPane::Status::blocked);
    EXPECT_EQ(again.state().findPane(done)->status, AgentPane::Status::done);
    EXPECT_EQ(testing::findItem(view->rootObject(), "BlockedBellCount")->property("text").toString(), "1");
    // The shown pane's header badge has the blocked colour.
    auto* badge = testing::findVisibleItem(testing::findVisibleItem(view->rootObject(), "AgentPaneView"), "StatusBadge");
    ASSERT_NE(badge, nullptr);
    const auto& want = theme.theme().status.blocked;
    QColor shown = badge->property("tint").value<QColor>();
    EXPECT_NEAR(shown.redF(), want.red, 0.01);
    EXPECT_NEAR(shown.greenF(), want.green, 0.01);
    EXPECT_NEAR(shown.blueF(), want.blue, 0.01);
    ThemeSingleton::setApplicationModel(nullptr);
}

// A run that ended without clearing its status folder (killed, say) leaves the last word each
// hook wrote there. A word from before the status its pane was saved with was heard already, or
// overtaken by its screen (an interrupt no hook tells): the next start does not hear it again. A
// word written after the save, while no window ran, is news.
TEST_F(StatusAcrossRestartTest, AWordLeftFromBeforeTheSavedStatusIsNotHeardAgain) {
    using S = AgentPane::Status;
    ASSERT_TRUE(PTYDaemonSupervisor::shared().ensureRunning());
    WorkspaceState s;
    s.addWorkspace(testing::makeTempDir("left-words").string());
    const std::string interrupted = s.addAgentPane(K::claude, false, std::nullopt, std::nullopt, std::string("Interrupted"));
    const std::string finished = s.addAgentPane(K::claude, false, std::nullopt, std::nullopt, std::string("Finished"));
    spawnAgent(interrupted, "idle");
    spawnAgent(finished, "idle");
    auto& center = AgentStatusCenter::shared();
    const auto word = [&](const std::string& id, const char* w) {
        testing::writeFile(center.statusDirectory / id, std::string(w) + " " + center.statusToken(id));
    };
    {
        WindowModel first(theme, s, false, true);
        auto view = showContent(first);
        first.content()->configureOnAppear();
        ASSERT_TRUE(testing::pumpUntil([&] { return first.state().findPane(interrupted)->status == S::idle; }));
        for (const auto& id : {interrupted, finished}) word(id, "running");
        ASSERT_TRUE(testing::pumpUntil([&] {
            return first.state().findPane(interrupted)->status == S::running && first.state().findPane(finished)->status == S::running;
        }));
        // The interrupt, read off the screen.
        first.statusHandler().handle(interrupted, S::idle);
        ASSERT_EQ(first.state().findPane(interrupted)->status, S::idle);
    }
    UserDefaults::standard().flush();
    center.stop();
    // What the ended run left: the interrupted pane's word, written before its saved status, and
    // the finished pane's end, written after.
    word(interrupted, "running");
    std::filesystem::last_write_time(center.statusDirectory / interrupted,
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    word(finished, "done");

    WindowModel again(theme, WorkspaceStore::load(UserDefaults::standard(), 2), false, true);
    auto view = showContent(again);
    again.content()->configureOnAppear();
    EXPECT_TRUE(testing::pumpUntil([&] { return again.state().findPane(finished)->status == S::done; }))
        << wireName(again.state().findPane(finished)->status);
    EXPECT_EQ(again.state().findPane(interrupted)->status, S::idle);
}

class DaemonRestartTest : public testing::LocalDaemonTest {};

// The old daemon and its agents are gone before the current one starts.
TEST_F(DaemonRestartTest, TheOldDaemonEndsBeforeTheCurrentOneStarts) {
    auto& supervisor = PTYDaemonSupervisor::shared();
    ASSERT_TRUE(supervisor.ensureRunning());
    auto before = supervisor.client()->hello();
    ASSERT_TRUE(before);
    PTYSpawnParams params;
    params.paneID = "agent-1";
    params.executable = "/bin/sh";
    params.args = {"-c", "trap '' TERM; sleep 60"};
    params.env = {{"PATH", "/usr/bin:/bin"}};
    params.initialRows = 24;
    params.initialCols = 80;
    ASSERT_TRUE(supervisor.client()->call<PTYDaemonMethod::spawn>(params));

    auto outcome = DaemonRestart::run(supervisor);
    EXPECT_EQ(outcome, (DaemonRestart::Outcome{false, std::nullopt}));
    auto after = supervisor.client()->hello();
    ASSERT_TRUE(after);
    EXPECT_NE(after->daemonPID, before->daemonPID);
    EXPECT_TRUE(testing::processGone(before->daemonPID));
    EXPECT_TRUE(after->panes.empty());
}

TEST_F(DaemonRestartTest, NoDaemonAnsweringAfterwardsIsAnError) {
    auto& supervisor = PTYDaemonSupervisor::shared();
    supervisor.setCandidateFolders({testing::makeTempDir("no-daemon-here")});
    auto outcome = DaemonRestart::run(supervisor, std::chrono::milliseconds(200));
    EXPECT_FALSE(outcome.blocked);
    EXPECT_EQ(outcome.error, std::string(DaemonRestart::noDaemonAnswers));
}

}  // namespace
}  // namespace kestrune
