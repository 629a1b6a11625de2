#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWheelEvent>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <cstdlib>

#include "../DesignSystem/AppFixture.h"
#include "../Platform/AnsweredTask.h"
#include "MainWindow/WorkspaceStore.h"
#include "Panes/AgentStatusHandler.h"
#include "../Shell/ShellTestApp.h"
#include "DesignSystem/ThemeModel.h"
#include "DesignSystem/ThemeSingleton.h"
#include "MainWindow/ContentViewController.h"
#include "MainWindow/SidebarRowsModel.h"
#include "MainWindow/WindowModel.h"
#include "MainWindow/WorkspaceSidebarController.h"
#include "Panes/AgentStatusHandler.h"
#include "Panes/AttentionAcks.h"
#include "Panes/PaneHostStore.h"
#include "Panes/TerminalHost.h"
#include "Review/ForgeAccountStore.h"
#include "Review/ForgeService.h"
#include "Review/PRStatusModel.h"
#include "Platform/AppCommands.h"
#include "SidebarTestSupport.h"
#include "Support/Paths.h"
#include "Support/UserDefaults.h"
#include "TestSupport.h"
#include "../Shell/QuickTestItems.h"

namespace kestrune {
namespace {

using testing::click;
using testing::findItem;

using namespace sidebartest;

std::vector<std::string> rowIDs(WorkspaceSidebarController& sidebar) {
    std::vector<std::string> ids;
    for (const auto& r : sidebar.rows()->rows()) ids.push_back(r.id.toStdString());
    return ids;
}

// A state with a pinned workspace stored last, agents in several states, an unread mark and a
// remote workspace.
WorkspaceState fixtureState() {
    WorkspaceState s = stateOf(
        {space("api", {tab("main", {pane("a1", K::claude, S::running, "lead"), pane("a2", K::codex, S::blocked, "fixer"),
                                     pane("a3", K::terminal)},
                       "a1")}),
         space("web", {tab("ui", {pane("w1", K::kimi, S::done, "styles")})}),
         space("remote:h1:/srv/app", {}, false, "/srv/app", "h1"),
         space("docs", {tab("main", {pane("d1", K::grok, S::idle)})}, true)},
        "api");
    s.spaces[1].unreadSince = dates::now();
    s.spaces[1].detail = "feature/styles";
    s.spaces[1].tint = WorkspaceSpace::Tint::orange;
    s.spaces[3].tint = WorkspaceSpace::Tint::green;
    return s;
}

class SidebarTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::shellApp();
        UserDefaults::standard().remove(WorkspaceSidebarController::collapsedKey);
        UserDefaults::standard().remove(WorkspaceSidebarController::rosterCollapsedKey);
        AttentionAcks::shared().setPaneIDs({});
    }
    // The window's content view over `window`, shown, with motion reduced so that widths change
    // at once.
    void showWindow(QQuickView& view, WindowModel& window) {
        view.setInitialProperties({{"windowModel", QVariant::fromValue(&window)}});
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.setSource(QUrl("qrc:/Kestrune/MainWindow/ContentView.qml"));
        ASSERT_EQ(view.status(), QQuickView::Ready) << view.errors().value(0).toString().toStdString();
        ThemeSingleton::of(*view.engine())->setReduceMotion(true);
        view.resize(1100, 640);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    }
    // Every desktop call of the sidebar answered by the test.
    void fake(WorkspaceSidebarController& sidebar) {
        sidebar.services.exists = [](const std::string&) { return true; };
        sidebar.services.chooseFolder = [this](const std::string& start, const std::string& message,
                                               const std::string&) {
            panels.push_back(start + "|" + message);
            return testing::answered(chosen);
        };
        sidebar.services.confirm = [this](const std::string& message, const std::string&, const std::string&) {
            confirms.push_back(message);
            return testing::answered(confirmAnswer);
        };
        sidebar.services.confirmClose = [this](const std::string& message, const std::string& informative,
                                               const std::string&) {
            confirms.push_back(message);
            closeTexts.push_back(informative);
            return testing::answered(confirmAnswer);
        };
        sidebar.services.alert = [this](bool warning, const std::string& message, const std::string& informative) {
            alerts.push_back((warning ? "warning: " : "") + message + " / " + informative);
            return testing::answered();
        };
        sidebar.services.relocate = [this](const std::string& from, const std::string& to,
                                           const std::vector<WorkspaceSpace>&) {
            relocations.push_back(from + " -> " + to);
            return report;
        };
        sidebar.services.forgeService = [] { return static_cast<ForgeService*>(nullptr); };
    }

    ThemeModel theme{ThemeModel::Values{}, false};
    std::optional<std::string> chosen;
    bool confirmAnswer = true;
    WorkspaceRelocation::Report report;
    std::vector<std::string> panels, confirms, closeTexts, alerts, relocations;
};

// "N agents" counts the agents still at work: one that ended before the restart, or whose program
// has ended since, is left out; its pane stays.
TEST_F(SidebarTest, TheAgentCountLeavesOutAgentsWhoseProgramEnded) {
    WorkspaceState saved = stateOf({space("api", {tab("main", {pane("a1", K::claude, S::running, "lead"),
                                                                pane("a2", K::codex, S::blocked, "fixer"),
                                                                pane("a3", K::claude, S::idle, "old"),
                                                                pane("a4", K::kimi, S::done, "late")})})},
                                   "api");
    // a3 ended while the application was away; the others live on in the daemon.
    WindowModel window(theme, saved.preparedForRestore({"a1", "a2", "a4"}, {{"a1", S::running}, {"a2", S::blocked}, {"a4", S::done}},
                                                       {{"a3", 1}}),
                       false, false);
    WorkspaceSidebarController sidebar;
    fake(sidebar);
    sidebar.setWindowModel(&window);
    EXPECT_EQ(sidebar.rows()->row("api")["countLabel"].toString(), "3 agents, 1 blocked");
    // a4's program ends now: the row leaves it out, though the pane still reads done.
    window.hosts().host("a4")->showEnded(0);
    auto label = [&] { return sidebar.rows()->row("api")["countLabel"].toString(); };
    EXPECT_TRUE(testing::pumpUntil([&] { return label() == "2 agents, 1 blocked"; })) << label().toStdString();
    EXPECT_EQ(sidebar.rows()->row("api")["dots"].toList().size(), 2);
    // Once every agent has ended the row shows neither dots nor a count, never a dot alone.
    window.hosts().host("a1")->showEnded(0);
    window.hosts().host("a2")->showEnded(0);
    EXPECT_TRUE(testing::pumpUntil([&] { return label().isEmpty(); })) << label().toStdString();
    EXPECT_TRUE(sidebar.rows()->row("api")["dots"].toList().isEmpty());
    EXPECT_FALSE(sidebar.rows()->row("api")["showRollup"].toBool());
}

TEST_F(SidebarTest, RowsListPinnedFirstAndHoverSurvivesALateLeave) {
    WindowModel window(theme, fixtureState(), false, false);
    WorkspaceSidebarController sidebar;
    fake(sidebar);
    sidebar.setWindowModel(&window);
    EXPECT_EQ(rowIDs(sidebar), (std::vector<std::string>{"docs", "api", "web", "remote:h1:/srv/app"}));
    QVariantMap api = sidebar.rows()->row("api");
    EXPECT_EQ(api["countLabel"].toString(), "2 agents, 1 blocked");
    EXPECT_TRUE(api["selected"].toBool());
    EXPECT_TRUE(sidebar.rows()->row("remote:h1:/srv/app")["remote"].toBool());
    EXPECT_EQ(sidebar.rows()->row("remote:h1:/srv/app")["tunnelTooltip"].toString(), "Remote host not configured");

    sidebar.hoverEnter("api");
    sidebar.hoverEnter("web");  // entered before api's leave arrives
    sidebar.hoverLeave("api");
    EXPECT_EQ(sidebar.hoveredSpaceID(), "web");
    EXPECT_TRUE(sidebar.rows()->row("web")["hovering"].toBool());
    sidebar.hoverLeave("web");
    EXPECT_EQ(sidebar.hoveredSpaceID(), "");
}

TEST_F(SidebarTest, AFreshStatesSampleWorkspacesAreListedAndSelectable) {
    WindowModel window(theme, WorkspaceState::preview(), false, false);
    WorkspaceSidebarController sidebar;
    fake(sidebar);
    sidebar.setWindowModel(&window);
    std::vector<std::string> expected;
    for (const auto& s : WorkspaceState::preview().spaces) expected.push_back(s.id);
    EXPECT_EQ(rowIDs(sidebar), expected);
    for (const auto& id : expected) {
        sidebar.select(QString::fromStdString(id));
        EXPECT_EQ(window.state().selectedSpaceID, id);
        EXPECT_TRUE(sidebar.rows()->row(QString::fromStdString(id))["selected"].toBool());
    }
}

TEST_F(SidebarTest, TheAddMenusThreeWays) {
    WindowModel window(theme, stateOf({space("a")}), false, false);
    WorkspaceSidebarController sidebar;
    fake(sidebar);
    sidebar.setWindowModel(&window);
    // "Add Local Folder…" is the window's add-workspace action.
    ASSERT_NE(window.content(), nullptr);
    window.content()->services.chooseFolder = [this]() { return testing::answered(chosen); };
    sidebar.addLocalFolder();  // cancelled
    EXPECT_EQ(window.state().spaces.size(), 1u);
    chosen = "/src/new";
    sidebar.addLocalFolder();
    ASSERT_EQ(window.state().spaces.size(), 2u);
    EXPECT_EQ(window.state().selectedSpaceID, "/src/new");
    sidebar.addRemoteWorkspace();
    EXPECT_TRUE(window.property("showRemoteWorkspaceSheet").toBool());
    sidebar.createWorkspace();
    EXPECT_TRUE(window.property("showCreateWorkspaceSheet").toBool());
}

TEST_F(SidebarTest, MenuActionsChangeTheStateThroughTheWindow) {
    WindowModel window(theme, stateOf({space("a"), space("b"), space("c")}, "b"), false, false);
    WorkspaceSidebarController sidebar;
    fake(sidebar);
    Date stamp = dates::now() - std::chrono::hours(2);
    sidebar.services.now = [stamp] { return stamp; };
    sidebar.setWindowModel(&window);

    sidebar.perform("c", "pin");
    EXPECT_EQ(rowIDs(sidebar), (std::vector<std::string>{"c", "a", "b"}));
    sidebar.perform("a", "unread");
    EXPECT_EQ(window.state().spaces[0].unreadSince, stamp);
    EXPECT_EQ(sidebar.contextMenu("a")[1].toMap()["title"].toString(), "Mark Read");
    sidebar.perform("a", "read");
    EXPECT_FALSE(window.state().spaces[0].unreadSince);
    sidebar.perform("a", "tint:pink");
    EXPECT_EQ(window.state().spaces[0].tint, WorkspaceSpace::Tint::pink);
    sidebar.perform("a", "tint:nonsense");
    EXPECT_EQ(window.state().spaces[0].tint, WorkspaceSpace::Tint::pink);

    // Closing the selected second of three selects the one that was third; no agents, no question.
    sidebar.perform("b", "close");
    EXPECT_TRUE(confirms.empty());
    EXPECT_EQ(window.state().selectedSpaceID, "c");
    sidebar.perform("c", "close");
    sidebar.perform("a", "close");
    EXPECT_TRUE(window.state().spaces.empty());
    EXPECT_EQ(window.state().selectedSpaceID, "");
}

TEST_F(SidebarTest, ClosingAWorkspaceWithRunningAgentsAsksFirst) {
    WorkspaceState state = fixtureState();
    // Beside the done agent, one whose turn failed, another done and one at rest whose process
    // the daemon still holds: each is named with the status it shows.
    auto& web = state.spaces[1].tabs[0].panes;
    web.push_back(pane("w2", K::codex, S::failed, "checker"));
    web.push_back(pane("w3", K::claude, S::done, "notes"));
    web.push_back(pane("w4", K::codex, S::idle, "spare"));
    web.back().adoptsProcess = true;
    web.push_back(pane("w5", K::codex, S::idle, "never started"));
    WindowModel window(theme, state, false, false);
    WorkspaceSidebarController sidebar;
    fake(sidebar);
    sidebar.setWindowModel(&window);
    confirmAnswer = false;
    sidebar.perform("api", "close");
    ASSERT_EQ(confirms, std::vector<std::string>{"Close “api”?"});
    EXPECT_NE(window.state().space("api"), nullptr);
    EXPECT_EQ(closeTexts.at(0), "lead is still working. fixer is waiting for your answer. "
                                "Closing the workspace closes its tabs and stops them.");
    confirmAnswer = true;
    sidebar.perform("api", "close");
    EXPECT_EQ(window.state().space("api"), nullptr);
    // Its agents are at rest: the close still stops them, so it asks too, in the words their
    // status shows; none of them is said to be running.
    sidebar.perform("web", "close");
    ASSERT_EQ(confirms.size(), 3u);
    EXPECT_EQ(closeTexts.at(2), "styles and notes are done. checker has failed. spare is idle. "
                                "Closing the workspace closes its tabs and stops them.");
    EXPECT_EQ(window.state().space("web"), nullptr);
    // Nothing runs in it: nothing to ask.
    sidebar.perform("docs", "close");
    EXPECT_EQ(confirms.size(), 3u);
    EXPECT_EQ(window.state().space("docs"), nullptr);
}

// Tests run side by side on one session bus: the file manager's name is taken in turn, so one
// test's fake never answers another's reveal.
bool holdFileManagerName(QDBusConnection& bus) {
    return testing::pumpUntil([&] { return bus.registerService("org.freedesktop.FileManager1"); },
                              std::chrono::seconds(120));
}

// A file manager of our own on its own bus connection and thread, slow to answer as one that
// is still starting would be: it answers once the test lets it (or after half a minute).
class SlowFileManager : public QDBusVirtualObject {
public:
    std::atomic<int> received{0};
    std::atomic<bool> answered{false};
    std::atomic<bool> release{false};
    std::mutex lock;
    QStringList items;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() != "ShowItems") return false;
        ++received;
        {
            std::lock_guard guard(lock);
            items = message.arguments().value(0).toStringList();
        }
        for (int i = 0; i < 3000 && !release; ++i) QThread::msleep(10);
        connection.send(message.createReply());
        answered = true;
        return true;
    }
    QString introspect(const QString&) const override { return {}; }
};

TEST_F(SidebarTest, RevealLeavesTheWindowRunningWhileTheFileManagerAnswers) {
    if (!QDBusConnection::sessionBus().isConnected()) GTEST_SKIP() << "no session bus";
    QThread thread;
    auto* manager = new SlowFileManager;
    manager->moveToThread(&thread);
    thread.start();
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "fake-file-manager");
    struct Down {
        QDBusConnection& bus;
        QThread& thread;
        SlowFileManager* manager;
        ~Down() {
            bus.unregisterService("org.freedesktop.FileManager1");
            bus.unregisterObject("/org/freedesktop/FileManager1");
            QDBusConnection::disconnectFromBus("fake-file-manager");
            thread.quit();
            thread.wait();
            delete manager;
        }
    } down{bus, thread, manager};
    ASSERT_TRUE(bus.registerVirtualObject("/org/freedesktop/FileManager1", manager));
    if (!holdFileManagerName(bus)) GTEST_SKIP() << "a file manager already runs on this bus";

    WindowModel window(theme, stateOf({space("api", {}, false, "/src/my api")}), false, false);
    WorkspaceSidebarController sidebar;
    fake(sidebar);
    sidebar.setWindowModel(&window);
    sidebar.perform("api", "reveal");
    EXPECT_FALSE(manager->answered) << "the reveal waited for the file manager";
    bool ticked = false;
    QTimer::singleShot(10, [&] { ticked = true; });
    ASSERT_TRUE(testing::pumpUntil([&] { return ticked && manager->received == 1; }));
    EXPECT_FALSE(manager->answered) << "the loop ran while the file manager worked";
    manager->release = true;
    ASSERT_TRUE(testing::pumpUntil([&] { return manager->answered.load(); }));
    testing::pumpUntil([] { return false; }, std::chrono::milliseconds(100));
    {
        std::lock_guard guard(manager->lock);
        EXPECT_EQ(manager->items.join(' ').toStdString(), "file:///src/my%20api");
    }
    EXPECT_TRUE(alerts.empty());

    // Nothing could show it: the window says so, once the answer is in.
    sidebar.services.reveal = [](const std::string&) { return testing::answered(false); };
    sidebar.perform("api", "reveal");
    EXPECT_EQ(alerts, std::vector<std::string>{"warning: No file manager is available / Nothing on this system could "
                                               "show \u201c/src/my api\u201d. Its path can be copied instead."});
}

// No file manager on the bus and an opener that shows nothing: the window says so.
TEST_F(SidebarTest, RevealWithNothingToShowItSaysSo) {
    auto bin = testing::makeTempDir("bin");
    std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    struct Restore {
        std::string path;
        ~Restore() { testing::setLoginPATH(path); }
    } restore{oldPath};
    testing::setLoginPATH(bin.string() + ":" + oldPath);
    // The name held with no object behind it: every call to it is an error, as with no file manager.
    std::optional<QDBusConnection> bus;
    if (QDBusConnection::sessionBus().isConnected()) {
        bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "no-file-manager");
        ASSERT_TRUE(holdFileManagerName(*bus));
    }
    struct Release {
        std::optional<QDBusConnection>& bus;
        ~Release() {
            if (!bus) return;
            bus->unregisterService("org.freedesktop.FileManager1");
            QDBusConnection::disconnectFromBus("no-file-manager");
        }
    } release{bus};
    WindowModel window(theme, stateOf({space("api", {}, false, "/src/my api")}), false, false);
    for (int status : {3, 0}) {
        testing::writeFile(bin / "xdg-open", "#!/bin/sh\nexit " + std::to_string(status) + "\n", true);
        alerts.clear();
        WorkspaceSidebarController sidebar;
        fake(sidebar);
        sidebar.setWindowModel(&window);
        sidebar.perform("api", "reveal");
        if (status == 0) {
            testing::pumpUntil([] { return false; }, std::chrono::milliseconds(300));
            EXPECT_TRUE(alerts.empty());
            continue;
        }
        ASSERT_TRUE(testing::pumpUntil([&] { return !alerts.empty(); }));
        EXPECT_EQ(alerts, std::vector<std::string>{"warning: No file manager is available / Nothing on this system could "
                                                   "show \u201c/src/my api\u201d. Its path can be copied instead."});
    }
}

TEST_F(SidebarTest, RelocateAsksConfirmsRunsAndRepoints) {
    auto folder = testing::makeTempDir("proj");
    WindowModel window(theme, stateOf({space("api", {}, false, folder.string())}), false, false);
    WorkspaceSidebarController sidebar;
    fake(sidebar);
    sidebar.setWindowModel(&window);
    auto run = [&] {
        QSignalSpy finished(&sidebar, &WorkspaceSidebarController::relocateFinished);
        sidebar.perform("api", "relocate");
        // Not the spy's own wait: it returns at once in a process an earlier test asked to quit.
        ASSERT_TRUE(testing::pumpUntil([&] { return finished.count() > 0; }));
    };

    chosen = folder.string();  // the folder it already has: nothing at all
    run();
    EXPECT_EQ(panels, std::vector<std::string>{folder.parent_path().string() + "|Where is “api” now?"});
    EXPECT_TRUE(confirms.empty());
    EXPECT_TRUE(alerts.empty());

    chosen = "/moved/api";
    confirmAnswer = false;
    run();
    EXPECT_EQ(confirms, std::vector<std::string>{"Relocate “api”?"});
    EXPECT_TRUE(relocations.empty());

    confirmAnswer = true;
    report.errors = {"memory server down"};
    run();
    EXPECT_EQ(relocations, std::vector<std::string>{folder.string() + " -> /moved/api"});
    EXPECT_EQ(window.state().spaces[0].path, folder.string());
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].rfind("warning: Could not relocate “api”", 0), 0u) << alerts[0];
    EXPECT_FALSE(sidebar.relocating());

    report = {};
    run();
    EXPECT_EQ(window.state().spaces[0].path, "/moved/api");
    EXPECT_EQ(window.state().spaces[0].id, "api");  // the id stays
    EXPECT_EQ(alerts.back().rfind("Relocated “api”", 0), 0u) << alerts.back();
}

TEST_F(SidebarTest, RosterRowJumpsToItsPaneAndComesBackOnTheNextBlock) {
    WindowModel window(theme, fixtureState(), false, false);
    WorkspaceSidebarController sidebar;
    fake(sidebar);
    sidebar.setWindowModel(&window);
    auto rosterIDs = [&] {
        std::vector<std::string> ids;
        for (const auto& r : sidebar.roster()->rows()) ids.push_back(r.id.toStdString());
        return ids;
    };
    EXPECT_EQ(rosterIDs(), (std::vector<std::string>{"a2", "w1"}));
    EXPECT_TRUE(sidebar.rows()->row("api")["needsAttention"].toBool());
    EXPECT_FALSE(sidebar.rows()->row("docs")["needsAttention"].toBool());
    EXPECT_EQ(sidebar.roster()->row("w1")["subtitle"].toString(), "web · ui");

    sidebar.activateRosterItem("w1");
    EXPECT_EQ(window.state().selectedSpaceID, "web");
    EXPECT_EQ(*window.state().space("web")->tabs[0].selectedPaneID, "w1");
    EXPECT_EQ(rosterIDs(), std::vector<std::string>{"a2"});

    window.change([](WorkspaceState& s) { s.updateAgentPaneStatus("w1", S::running); });
    window.change([](WorkspaceState& s) { s.selectedSpaceID = "api"; });
    window.change([](WorkspaceState& s) { s.updateAgentPaneStatus("w1", S::blocked); });
    EXPECT_EQ(rosterIDs(), (std::vector<std::string>{"a2", "w1"}));

    // Seen blocked, it has no row while it is looked at; left unanswered for another workspace, its
    // question still waits and it is listed again.
    sidebar.activateRosterItem("w1");
    EXPECT_EQ(rosterIDs(), std::vector<std::string>{"a2"});
    window.change([](WorkspaceState& s) { s.selectedSpaceID = "api"; });
    EXPECT_EQ(rosterIDs(), (std::vector<std::string>{"a2", "w1"}));
    // Then done with no word between (a quick turn's running was never read): its end is news.
    window.change([](WorkspaceState& s) { s.updateAgentPaneStatus("w1", S::done); });
    EXPECT_EQ(rosterIDs(), (std::vector<std::string>{"a2", "w1"}));
    EXPECT_EQ(sidebar.roster()->row("w1")["status"].toString(), "done");
    // Seen done, it stays seen.
    sidebar.activateRosterItem("w1");
    window.change([](WorkspaceState& s) { s.selectedSpaceID = "api"; });
    EXPECT_EQ(rosterIDs(), std::vector<std::string>{"a2"});
}

// Statuses alone redo the rows of the workspaces they are in and the roster, to the values a
// whole rebuild gives; the other rows are left alone.
TEST_F(SidebarTest, StatusesRedoTheirWorkspacesRowsAsAWholeRebuildWould) {
    WindowModel window(theme, fixtureState(), false, false);
    WorkspaceSidebarController sidebar;
    fake(sidebar);
    sidebar.setWindowModel(&window);
    SidebarRowsModel* rows = sidebar.rows();
    std::set<std::string> told;
    int reshaped = 0;
    QObject::connect(rows, &QAbstractItemModel::dataChanged, [&](const QModelIndex& from, const QModelIndex& to) {
        for (int i = from.row(); i <= to.row(); ++i) told.insert(rows->rows()[size_t(i)].id.toStdString());
    });
    QObject::connect(rows, &QAbstractItemModel::modelReset, [&] { ++reshaped; });
    QObject::connect(rows, &QAbstractItemModel::rowsInserted, [&] { ++reshaped; });
    QObject::connect(rows, &QAbstractItemModel::rowsRemoved, [&] { ++reshaped; });
    QObject::connect(rows, &QAbstractItemModel::rowsMoved, [&] { ++reshaped; });
    auto rosterIDs = [&] {
        std::vector<std::string> ids;
        for (const auto& r : sidebar.roster()->rows()) ids.push_back(r.id.toStdString());
        return ids;
    };
    ASSERT_EQ(rosterIDs(), (std::vector<std::string>{"a2", "w1"}));
    const QString summary = rows->row("api")["summary"].toString();

    // Neither pane is the focused one, so no acknowledgement changes and nothing is rebuilt whole.
    window.statusHandler().handle("a2", S::running);
    window.statusHandler().handle("w1", S::running);
    ASSERT_TRUE(testing::pumpUntil([&] { return rows->row("api")["summary"].toString() != summary && told.count("web"); }));
    EXPECT_EQ(told, (std::set<std::string>{"api", "web"}));
    EXPECT_EQ(reshaped, 0);
    EXPECT_TRUE(rosterIDs().empty());
    EXPECT_FALSE(rows->row("api")["needsAttention"].toBool());

    const auto partial = rows->rows();
    const auto partialRoster = sidebar.roster()->rows();
    sidebar.hoverEnter("nowhere");  // a whole rebuild
    sidebar.hoverLeave("nowhere");
    ASSERT_EQ(rows->rows().size(), partial.size());
    for (size_t i = 0; i < partial.size(); ++i)
        EXPECT_EQ(rows->rows()[i], partial[i]) << partial[i].id.toStdString();
    EXPECT_EQ(sidebar.roster()->rows(), partialRoster);
}

// What the user saw before a restart stays seen after it: the acknowledgements are kept in the
// defaults, and a kept value that is not a list of ids starts with none. A question seen and not
// answered still waits after it.
TEST_F(SidebarTest, ADoneSeenBeforeARestartIsNotNewsAfterIt) {
    auto defaults = std::make_shared<UserDefaults>(testing::makeTempDir("acks") / "defaults.json", false);
    {
        AttentionAcks before(defaults.get());
        before.setPaneIDs({"w1", "a2"});
    }
    defaults->flush();
    UserDefaults reread(defaults->file(), false);
    AttentionAcks after(&reread);
    EXPECT_EQ(after.paneIDs(), (std::set<std::string>{"a2", "w1"}));

    WindowModel window(theme, fixtureState(), false, false);
    WorkspaceSidebarController sidebar;
    fake(sidebar);
    AttentionAcks::shared().setPaneIDs(after.paneIDs());
    sidebar.setWindowModel(&window);
    ASSERT_EQ(sidebar.roster()->rows().size(), 1u) << "a seen done came back as news";
    EXPECT_EQ(sidebar.roster()->rows()[0].id.toStdString(), "a2");
    EXPECT_EQ(sidebar.roster()->row("a2")["status"].toString(), "blocked");

    for (const Json& kept : {Json("w1"), Json::array({"w1", 7, nullptr})}) {
        reread.set(AttentionAcks::defaultsKey, kept);
        AttentionAcks damaged(&reread);
        EXPECT_EQ(damaged.paneIDs(), kept.is_array() ? std::set<std::string>{"w1"} : std::set<std::string>{}) << kept.dump();
    }
}

TEST_F(SidebarTest, TargetsAreReadWhenShownAndWhenTheWorkspaceListChanges) {
    ForgeAccountStore accounts(&UserDefaults::standard(), "kestrune-sidebar-test");
    ForgeService service(&accounts, [](const HTTPRequest&) -> Result<HTTPResponse, ForgeError> {
        return unexpected(ForgeError{});
    });
    WindowModel window(theme, stateOf({space("a", {}, false, "/src/a")}), false, false);
    WorkspaceSidebarController sidebar;
    fake(sidebar);
    sidebar.services.forgeService = [&service] { return &service; };
    sidebar.services.branchOf = [](const std::string&) { return std::optional<std::string>("main\n"); };
    sidebar.services.originURL = [](const std::string&) { return std::optional<std::string>("https://github.com/o/a.git"); };
    QSignalSpy refreshed(&sidebar, &WorkspaceSidebarController::prTargetsRefreshed);
    // The read may finish before the sidebar waits for it, and then report at once.
    auto refreshesAfter = [&](int count) { return testing::pumpUntil([&] { return refreshed.count() > count; }, std::chrono::seconds(5)); };
    sidebar.setWindowModel(&window);
    ASSERT_TRUE(refreshesAfter(0));
    ASSERT_EQ(sidebar.prStatus()->targets, (std::vector<PRStatusModel::Target>{{"/src/a", "main"}}));
    EXPECT_TRUE(sidebar.prStatus()->triggersInstalled());
    EXPECT_EQ(sidebar.forgeHosts().at("/src/a"), "github.com");

    sidebar.perform("a", "pin");
    window.change([](WorkspaceState& s) { s.setWorkspacePath("/src/moved", "a"); });
    QTest::qWait(300);
    EXPECT_EQ(refreshed.count(), 1);
    window.change([](WorkspaceState& s) { s.addWorkspace("/src/b"); });
    ASSERT_TRUE(refreshesAfter(1));
    EXPECT_EQ(sidebar.prStatus()->targets.size(), 2u);
}

// The sidebar in the window: rows select on a click, the collapse button and the menu command
// switch to the rail and back, and each switch is stored at once.
TEST_F(SidebarTest, TheWindowsSidebarSelectsAndCollapses) {
    WindowModel window(theme, fixtureState(), false, false);
    QQuickView view;
    ASSERT_NO_FATAL_FAILURE(showWindow(view, window));
    QQuickItem* root = view.rootObject();
    QQuickItem* bar = findItem(root, "WorkspaceBarView");
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->width(), 240);
    if (const char* dir = std::getenv("KESTRUNE_SCREENSHOTS")) view.grabWindow().save(QString(dir) + "/sidebar.png");

    click(view, findItem(root, "WorkspaceRow:web"));
    EXPECT_EQ(window.state().selectedSpaceID, "web");
    click(view, findItem(root, "WorkspaceRow:web"));  // again: the same id, nothing else
    EXPECT_EQ(window.state().selectedSpaceID, "web");

    click(view, findItem(root, "SidebarCollapseButton"));
    ASSERT_TRUE(testing::pumpUntil([&] { return bar->width() == 48; }));
    EXPECT_EQ(UserDefaults::standard().boolean(WorkspaceSidebarController::collapsedKey), true);
    if (const char* dir = std::getenv("KESTRUNE_SCREENSHOTS")) view.grabWindow().save(QString(dir) + "/sidebar-rail.png");
    click(view, findItem(root, "CollapsedWorkspaceRow:docs"));
    EXPECT_EQ(window.state().selectedSpaceID, "docs");

    Q_EMIT AppCommands::shared().toggleSidebar();
    ASSERT_TRUE(testing::pumpUntil([&] { return bar->width() == 240; }));
    EXPECT_EQ(UserDefaults::standard().boolean(WorkspaceSidebarController::collapsedKey), false);
}

// A secondary click opens the row's menu; its items act on that workspace, and closing goes
// through the pane area, for the workspace shown and for one that is not.
TEST_F(SidebarTest, TheRowMenuPinsAndClosesThroughThePaneArea) {
    WindowModel window(theme, fixtureState(), false, false);
    QQuickView view;
    ASSERT_NO_FATAL_FAILURE(showWindow(view, window));
    QQuickItem* bar = findItem(view.rootObject(), "WorkspaceBarView");
    auto* sidebar = bar->property("sidebar").value<WorkspaceSidebarController*>();
    ASSERT_NE(sidebar, nullptr);
    ASSERT_NE(sidebar->paneArea(), nullptr);
    fake(*sidebar);
    auto choose = [&](const QString& row, const QString& action) {
        click(view, findItem(view.rootObject(), "WorkspaceRow:" + row), Qt::RightButton);
        QQuickItem* item = nullptr;
        EXPECT_TRUE(testing::pumpUntil([&] {
            item = findItem(view.contentItem(), "WorkspaceMenu:" + action);
            return item && item->isVisible() && item->height() > 0;
        })) << action.toStdString();
        if (item) click(view, item);
    };

    choose("web", "pin");
    EXPECT_TRUE(window.state().space("web")->pinned);
    choose("docs", "close");  // not shown: its panes close one by one
    EXPECT_EQ(window.state().space("docs"), nullptr);
    EXPECT_EQ(window.state().selectedSpaceID, "api");
    choose("api", "close");  // shown, with agents running: asked first
    EXPECT_EQ(confirms, std::vector<std::string>{"Close “api”?"});
    EXPECT_EQ(window.state().space("api"), nullptr);
    EXPECT_EQ(window.state().findPane("a1"), nullptr);
}

// However many agents wait, the roster keeps to its share of the column and scrolls, so the
// workspace list stays in view; a row with a detail and a rollup line fits inside its border.
TEST_F(SidebarTest, ALongRosterScrollsAndThreeLineRowsFitTheirBorder) {
    std::vector<AgentPane> blocked;
    for (int i = 0; i < 14; ++i) blocked.push_back(pane("b" + std::to_string(i), K::claude, S::blocked, "agent " + std::to_string(i)));
    WorkspaceState state = stateOf({space("api", {tab("t1", blocked)}), space("web"), space("docs")});
    state.spaces[0].detail = "feature/a-branch-with-a-long-name";
    WindowModel window(theme, state, false, false);
    QQuickView view;
    ASSERT_NO_FATAL_FAILURE(showWindow(view, window));
    QQuickItem* root = view.rootObject();
    QQuickItem* bar = findItem(root, "WorkspaceBarView");
    QQuickItem* rows = nullptr;
    ASSERT_TRUE(testing::pumpUntil([&] { return (rows = findItem(root, "AttentionRosterRows")) && rows->height() > 0; }));
    auto top = [](QQuickItem* i) { return i->mapToScene({0, 0}).y(); };
    EXPECT_LE(rows->height(), std::max(96.0, bar->height() * 0.35) + 0.5);
    // Every workspace row stays above the roster.
    for (const char* id : {"WorkspaceRow:api", "WorkspaceRow:web", "WorkspaceRow:docs"}) {
        QQuickItem* row = findItem(root, id);
        ASSERT_TRUE(row) << id;
        EXPECT_LE(top(row) + row->height(), top(findItem(root, "AttentionRosterView"))) << id;
    }
    // The roster scrolls under the wheel to its last row.
    QQuickItem* scroll = findItem(root, "AttentionRosterScroll");
    ASSERT_TRUE(scroll);
    EXPECT_GT(scroll->property("contentHeight").toDouble(), scroll->height());
    const QPoint inside = scroll->mapToScene({scroll->width() / 2, scroll->height() / 2}).toPoint();
    // Notches a wheel turns, their times moving on as a real wheel's do.
    for (int i = 0; i < 20; ++i) {
        QWheelEvent wheel(inside, view.mapToGlobal(inside), {}, {0, -120}, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        wheel.setTimestamp(ulong(1000 + 100 * i));
        QCoreApplication::sendEvent(&view, &wheel);
        QTest::qWait(30);
    }
    EXPECT_TRUE(testing::pumpUntil([&] {
        return scroll->property("contentY").toDouble() + scroll->height() >= scroll->property("contentHeight").toDouble() - 1;
    }));

    // The api row has its name, its branch and its agents: all three inside the row.
    QQuickItem* api = findItem(root, "WorkspaceRow:api");
    QQuickItem* rollup = findItem(api, "SpaceRowRollup");
    QQuickItem* name = findItem(api, "SpaceRowName");
    ASSERT_TRUE(rollup && name && rollup->isVisible() && findItem(api, "SpaceRowDetail")->isVisible());
    EXPECT_GE(top(name), top(api));
    EXPECT_LE(top(rollup) + rollup->height(), top(api) + api->height());
    EXPECT_EQ(findItem(root, "WorkspaceRow:web")->height(), 48);
    if (const char* dir = std::getenv("KESTRUNE_SCREENSHOTS")) view.grabWindow().save(QString(dir) + "/sidebar-long-roster.png");
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

// A workspace's folder reads as the panes show theirs: the home folder as "~". A remote host's
// path is its own and stays as written.
TEST_F(SidebarTest, ARowsFolderUnderHomeReadsFromTilde) {
    const std::string home = paths::home().string();
    WorkspaceState state = stateOf({space("api"), space("far"), space("elsewhere")});
    state.spaces[0].detail = home + "/projects/api";
    state.spaces[1].detail = home + "/projects/far";
    state.spaces[1].remoteHostID = "host-1";
    state.spaces[2].detail = "/srv/shared/" + std::string(home.substr(1)) + "-copy";
    WindowModel window(theme, state, false, false);
    QQuickView view;
    ASSERT_NO_FATAL_FAILURE(showWindow(view, window));
    auto shown = [&](const char* id) {
        QQuickItem* text = findItem(findItem(view.rootObject(), id), "SpaceRowDetailText");
        return text ? text->property("text").toString().toStdString() : std::string("(none)");
    };
    EXPECT_EQ(shown("WorkspaceRow:api"), "~/projects/api");
    EXPECT_EQ(shown("WorkspaceRow:far"), home + "/projects/far");
    EXPECT_EQ(shown("WorkspaceRow:elsewhere"), state.spaces[2].detail);
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

using testing::click;
using testing::findItem;

// The first start's sample workspaces go from the window and from the saved state once the user
// adds a real folder through the sidebar's menu; a sample the user put a pane into stays.
TEST_F(SidebarTest, UnusedSampleWorkspacesGoOnceARealOneIsAdded) {
    for (bool usedHarbor : {false, true}) {
        SCOPED_TRACE(usedHarbor ? "harbor used" : "samples unused");
        testing::ScratchDefaults scratch;
        WorkspaceState first = WorkspaceState::preview();
        if (usedHarbor) first.space("harbor")->tabs.front().panes.push_back(pane("h1", K::terminal));
        WindowModel window(theme, first, false, true);
        QQuickView view;
        ASSERT_NO_FATAL_FAILURE(showWindow(view, window));
        QQuickItem* root = view.rootObject();
        ASSERT_NE(findItem(root, "WorkspaceRow:atlas"), nullptr);  // shown until a real one is there

        const auto folder = testing::makeTempDir("real-workspace");
        chosen = folder.string();
        window.content()->services.chooseFolder = [this]() { return testing::answered(chosen); };
        click(view, findItem(root, "AddWorkspaceButton"));
        QQuickItem* add = nullptr;
        ASSERT_TRUE(testing::pumpUntil([&] {
            add = findItem(view.contentItem(), "AddLocalFolder");
            return add && add->isVisible() && add->height() > 0;
        }));
        click(view, add);
        ASSERT_TRUE(testing::pumpUntil([&] { return window.state().space(folder.string()) != nullptr; }));

        std::vector<std::string> expected;
        if (usedHarbor) expected.push_back("harbor");
        expected.push_back(folder.string());
        std::vector<std::string> ids;
        for (const auto& s : window.state().spaces) ids.push_back(s.id);
        EXPECT_EQ(ids, expected);
        EXPECT_EQ(window.state().selectedSpaceID, folder.string());
        ASSERT_TRUE(testing::pumpUntil([&] { return findItem(root, "WorkspaceRow:atlas") == nullptr; }));
        EXPECT_EQ(findItem(root, "WorkspaceRow:meadow"), nullptr);
        EXPECT_EQ(findItem(root, "WorkspaceRow:harbor") != nullptr, usedHarbor);
        ASSERT_TRUE(testing::pumpUntil([&] {
            return WorkspaceStore::loadStored(UserDefaults::standard()).spaces.size() == expected.size();
        }));
        EXPECT_EQ(WorkspaceStore::loadStored(UserDefaults::standard()).space("atlas"), nullptr);
    }
}

}  // namespace
}  // namespace kestrune
