/*
 * Checks how a window adds workspaces, Hermes panes and orchestrations, first on a bare
 * WindowModel with a WindowSheetsController and then through the real QML content in a QQuickView.
 * A test sets a show flag or calls the controller, lets the event loop run with pumpUntil, and
 * reads the outcome back from window.state() and from items found by object name. Saved hosts, the
 * reattach callback, the application commands and the MCP search folders are shared by the whole
 * process, so the fixture resets what would leak from one test to the next. Order matters in the
 * view tests: the model is made before the view, and a sheet's items can be looked up only once
 * the sheet has been shown.
 */
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <cstdlib>

#include "../Shell/ShellTestApp.h"
#include "DesignSystem/ThemeModel.h"
#include "DesignSystem/ThemeSingleton.h"
#include "MainWindow/WindowModel.h"
#include "MainWindow/WindowSheetsController.h"
#include "Remote/RemoteHostStore.h"
#include "Remote/RemoteWorkspaces.h"
#include "Platform/AppCommands.h"
#include "Support/UserDefaults.h"
#include "Support/Paths.h"
#include "TestSupport.h"
#include "Workspace/RemoteHost.h"
#include "WorkflowEngine/OrchestrateSheet.h"
#include "Workspace/AutomationMCP.h"
#include "ShowContent.h"
#include "../Shell/QuickTestItems.h"

namespace kestrune {
namespace {

using testing::click;
using testing::findVisibleItem;

using testing::pumpUntil;

// One local workspace with an empty tab selected, and a window over it that starts nothing.
WorkspaceState oneWorkspace(const std::string& folder) {
    WorkspaceState state;
    state.addWorkspace(folder);
    return state;
}

// Gives each test a fresh theme and a known start: no saved hosts and no reattach callback. A test
// that needs hosts saves them itself before it makes its window.
class WindowSheetsTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::shellApp();
        // Hosts saved by one test would still be there in the next. The create sheet test counts
        // on none, since it expects the "no hosts" text and the wizard's field for a new
        // destination.
        UserDefaults::standard().remove(RemoteHostsStore::defaultsKey);
        RemoteWorkspaces::shared().setReattach(nullptr);
        // The orchestrator's MCP server, as beside the application.
        AutomationMCP::setSearchFolders({testing::binDir()});
    }
    void TearDown() override {
        // Callbacks set by the tests capture their local variables by reference, and those are
        // gone once the test body returns. Clearing the callback here keeps a later call from
        // reaching them.
        RemoteWorkspaces::shared().setReattach(nullptr);
        AutomationMCP::setSearchFolders({});
    }

    // Members are initialised in the order they are declared and before SetUp runs, so this comma
    // expression creates the application first and theme only after it. Moving it below theme
    // would turn that order round.
    bool app = (testing::shellApp(), true);  // before any Qt object
    // Held by pointer so that a test can swap in a theme with stores. That has to happen before
    // the WindowModel is made, because the window is given *theme at construction.
    std::unique_ptr<ThemeModel> theme = std::make_unique<ThemeModel>(ThemeModel::Values{}, false);
};

TEST_F(WindowSheetsTest, RemoteWorkspacesAreTrimmedSelectedOnceAndReattached) {
    WindowModel window(*theme, oneWorkspace("/tmp"), false, false);
    WindowSheetsController sheets;
    // The window is declared before the controller, so the controller is destroyed first and its
    // window is still alive at that moment.
    sheets.setWindowModel(&window);

    // One inner list per call tells two calls for h1, {{"h1"}, {"h1"}}, apart from a single call
    // that names it twice.
    std::vector<std::vector<std::string>> reattached;  // host ids per call
    RemoteWorkspaces::FlipRunning flip;
    RemoteWorkspaces::shared().setReattach([&](const std::vector<WorkspaceSpace>& spaces, RemoteWorkspaces::FlipRunning f) {
        reattached.push_back(RemoteWorkspaces::remoteHostIDs(spaces));
        // Kept rather than called at once, so the test can play the host's late answer after more
        // has changed in the window.
        flip = std::move(f);
    });

    // Blank paths add nothing and start no tunnel.
    for (const char* blank : {"", "   ", " \n\t "}) sheets.addRemoteWorkspace("h1", blank, "Box");
    // The one space is the local /tmp workspace the window began with.
    EXPECT_EQ(window.state().spaces.size(), 1u);
    EXPECT_TRUE(reattached.empty());

    sheets.addRemoteWorkspace("h1", "  /srv/app\n", "Box");
    // Once trimmed, "  /srv/app\n" and "/srv/app" give the same id, remote:h1:/srv/app. The second
    // call therefore selects the workspace already there: two spaces in all, /tmp and this one.
    sheets.addRemoteWorkspace("h1", "/srv/app", "Box");
    ASSERT_EQ(window.state().spaces.size(), 2u);
    // A reference into the list of spaces, good only until that list changes, so it is used up
    // before the pane is added below.
    const auto& remote = window.state().spaces[1];
    EXPECT_EQ(remote.id, "remote:h1:/srv/app");
    EXPECT_EQ(remote.path, "/srv/app");
    EXPECT_EQ(window.state().selectedSpaceID, remote.id);
    // The repeated add still asks for a reattach, even though it made no new workspace.
    EXPECT_EQ(reattached, (std::vector<std::vector<std::string>>{{"h1"}, {"h1"}}));

    // The host answers later with the panes it still runs: one the window already reads keeps
    // what it reads, an unknown one is passed over.
    QString paneID = sheets.addHermesTerminalPane("true");
    ASSERT_FALSE(paneID.isEmpty());
    // Plays the host's answer with one id this window knows and one it does not. The known pane
    // must stay idle and the unknown id must do no harm.
    flip({paneID.toStdString(), "no-such-pane"});
    EXPECT_EQ(window.state().findPane(paneID.toStdString())->status, AgentPane::Status::idle);
}

// Hermes panes run ssh and a script of this machine: a local tab of their own, never a remote
// workspace's daemon.
TEST_F(WindowSheetsTest, HermesPaneLandsInALocalTabOfItsOwn) {
    RemoteHost host{"h1", "Box", "me@box", std::nullopt, std::nullopt, std::nullopt, RemoteHost::defaultRemoteSocketPath, std::nullopt};
    RemoteHost bad = host;
    // A second saved host that differs in having no ssh destination: it can be found by its id,
    // yet no command can be built for it.
    bad.id = "h2";
    bad.sshDestination = "";
    ASSERT_TRUE(RemoteHostsStore::save({host, bad}, UserDefaults::standard()));
    RemoteHostStore hosts(nullptr);  // the shell hands the application's store in
    theme = std::make_unique<ThemeModel>(ThemeModel::Values{}, false, ThemeModel::Stores{nullptr, nullptr, &hosts});
    // Does nothing, so adding the remote workspace further down involves no tunnel.
    RemoteWorkspaces::shared().setReattach([](const std::vector<WorkspaceSpace>&, RemoteWorkspaces::FlipRunning) {});

    WindowModel window(*theme, oneWorkspace("/tmp"), false, false);
    WindowSheetsController sheets;
    sheets.setWindowModel(&window);
    const std::string localID = window.state().selectedSpaceID;
    // Copied as a string, because the selected tab is about to change and the test has to tell the
    // new one from it.
    std::string tabID = window.state().selectedTab()->id;

    EXPECT_TRUE(sheets.openHermes("h1"));
    ASSERT_NE(window.state().selectedTab()->id, tabID);
    EXPECT_EQ(window.state().selectedTab()->name, "Hermes");
    ASSERT_EQ(window.state().selectedTab()->panes.size(), 1u);
    const AgentPane& pane = window.state().selectedTab()->panes[0];
    EXPECT_EQ(pane.kind, AgentPane::Kind::terminal);
    // Stops the test when there is no command, since the next line dereferences the optional.
    ASSERT_TRUE(pane.command);
    EXPECT_NE(pane.command->find("me@box"), std::string::npos);
    EXPECT_FALSE(sheets.openHermes("h2"));  // no usable destination
    EXPECT_FALSE(sheets.openHermes("unknown"));
    // The first tab and the Hermes tab. The two refused calls above must not leave an empty tab
    // behind.
    EXPECT_EQ(window.state().spaces[0].tabs.size(), 2u);

    // With a remote workspace selected, the local one takes the pane and is shown.
    sheets.addRemoteWorkspace("h1", "/srv/app", "Box");
    // Makes sure the remote workspace really is selected, otherwise the switch back to the local
    // one below would prove nothing.
    ASSERT_TRUE(window.state().selectedSpace()->isRemote());
    QString id = sheets.addHermesTerminalPane("hermes");
    ASSERT_FALSE(id.isEmpty());
    EXPECT_EQ(window.state().selectedSpaceID, localID);
    EXPECT_EQ(window.state().selectedTab()->panes.back().id, id.toStdString()) << "the same tab";
    // The second Hermes pane joins the tab named Hermes from the first call, so the count stays at
    // two instead of growing to three.
    EXPECT_EQ(window.state().spaces[0].tabs.size(), 2u);
    for (const auto& space : window.state().spaces) {
        if (space.isRemote())
            for (const auto& t : space.tabs) {
                EXPECT_TRUE(t.panes.empty());
            }
    }

    // Only remote workspaces, or none: a local workspace on the home folder takes the tab, and
    // the remote ones keep theirs.
    WorkspaceState remoteOnly;
    remoteOnly.addRemoteWorkspace("h1", "/srv/app", "Box");
    // Returns void because the ASSERT macros need it. A failed ASSERT leaves only this lambda, and
    // the test goes on after the call. The argument spaces is the count expected afterwards: 2 for
    // one remote workspace plus the new local one, 1 for a window that began empty.
    auto takesTheTab = [&](WindowModel& w, size_t spaces) {
        sheets.setWindowModel(&w);
        QString hermes = sheets.addHermesTerminalPane("hermes");
        ASSERT_FALSE(hermes.isEmpty());
        const WorkspaceSpace* space = w.state().selectedSpace();
        ASSERT_NE(space, nullptr);
        EXPECT_FALSE(space->isRemote());
        // A workspace without a path compares as "" and fails the check, where reading an empty
        // optional would be undefined.
        EXPECT_EQ(space->path.value_or(""), paths::home().string());
        EXPECT_EQ(w.state().selectedTab()->name, "Hermes");
        EXPECT_EQ(w.state().selectedTab()->panes.back().id, hermes.toStdString());
        EXPECT_EQ(w.state().spaces.size(), spaces);
        // The windows handed in are declared after the controller and so are destroyed before it.
        // The controller has to let go of each one here.
        sheets.setWindowModel(nullptr);
    };
    WindowModel remote(*theme, remoteOnly, false, false);
    takesTheTab(remote, 2);
    // The remote workspace keeps its first tab with no pane in it: the Hermes pane went to the new
    // local workspace.
    EXPECT_TRUE(remote.state().spaces[0].tabs[0].panes.empty());
    WindowModel empty(*theme, WorkspaceState{}, false, false);
    takesTheTab(empty, 1);
}

TEST_F(WindowSheetsTest, OrchestrateAgainReusesTheTabWithAFreshSheetPerRequest) {
    WindowModel window(*theme, oneWorkspace("/tmp"), false, false);
    WindowSheetsController sheets;
    sheets.setWindowModel(&window);
    // The sheet exists only while it is asked for, so there is none before the flag is set and
    // none again after it falls.
    EXPECT_EQ(sheets.orchestrateSheet(), nullptr);

    window.setProperty("showOrchestrateSheet", true);
    OrchestrateSheet* first = sheets.orchestrateSheet();
    ASSERT_NE(first, nullptr);
    first->setGoalText("ship the parser");
    ASSERT_TRUE(first->start());
    // The flag is waited for with the event loop running, so the sheet may finish after start()
    // has returned. Its falling marks the end of the request.
    ASSERT_TRUE(pumpUntil([&] { return !window.property("showOrchestrateSheet").toBool(); }));
    EXPECT_EQ(sheets.orchestrateSheet(), nullptr);

    const WorkspaceSpace& space = *window.state().selectedSpace();
    ASSERT_EQ(space.tabs.size(), 2u);
    // Tab 0 is the one the workspace started with, and starting the orchestration appended tab 1.
    const WorkspaceTab& tab = space.tabs[1];
    ASSERT_TRUE(tab.orchestration);
    // Copied, since the reference belongs to a list that later steps may change, and the id is
    // compared once more at the end.
    std::string tabID = tab.id;

    // A tab without an orchestration asks for nothing.
    window.orchestrateAgain(QString::fromStdString(space.tabs[0].id));
    EXPECT_EQ(sheets.orchestrateAgainSheet(), nullptr);

    window.orchestrateAgain(QString::fromStdString(tabID));
    OrchestrateSheet* again = sheets.orchestrateAgainSheet();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->goal, "ship the parser");  // pre-filled from the tab's orchestration
    // The seed stands for one request, not for the tab: asking again for the same tab has to give
    // another seed.
    QString seed = window.orchestrateAgainSeedID();
    window.orchestrateAgain(QString::fromStdString(tabID));
    EXPECT_NE(window.orchestrateAgainSeedID(), seed);
    ASSERT_NE(sheets.orchestrateAgainSheet(), nullptr);
    // Fetched anew because the second request has a sheet of its own. The pointer from the first
    // request must not be used past this point.
    again = sheets.orchestrateAgainSheet();
    ASSERT_TRUE(again->start());
    // An empty seed means that no request is open, the counterpart of the flag falling in the
    // first run.
    ASSERT_TRUE(pumpUntil([&] { return window.orchestrateAgainSeedID().isEmpty(); }));

    const WorkspaceSpace& after = *window.state().selectedSpace();
    EXPECT_EQ(after.tabs.size(), 2u);  // the same tab, not a new one
    EXPECT_EQ(after.tabs[1].id, tabID);
}

// The commands are signals, and the state is read straight after each emit without running the
// event loop, so the window side has to handle them synchronously.
TEST_F(WindowSheetsTest, OnboardingPostingsAddOnlyWellFormedWorkspaces) {
    auto folder = testing::makeTempDir("onboard");
    WindowModel window(*theme, WorkspaceState{}, false, false);
    WindowSheetsController sheets;
    sheets.setWindowModel(&window);
    auto& commands = AppCommands::shared();
    QString path = QString::fromStdString(folder.string());

    Q_EMIT commands.addWorkspace(QUrl(QStringLiteral("http://[bad")));  // no valid URL
    Q_EMIT commands.addWorkspace(QUrl());                              // none
    EXPECT_TRUE(window.state().spaces.empty());
    // The same folder posted twice gives one workspace, and it is left selected.
    for (int i = 0; i < 2; ++i) Q_EMIT commands.addWorkspace(QUrl::fromLocalFile(path));
    ASSERT_EQ(window.state().spaces.size(), 1u);
    EXPECT_EQ(window.state().selectedSpaceID, window.state().spaces[0].id);

    // No reattach callback is set in this test, and the remote workspace must be added and
    // selected all the same.
    Q_EMIT commands.addRemoteWorkspace("h1", "/srv", "Box");
    ASSERT_EQ(window.state().spaces.size(), 2u);
    EXPECT_EQ(window.state().selectedSpaceID, "remote:h1:/srv");
}

// The sheets are made beside the window's first frame, not before it: one asked for before they
// exist shows once they do.
TEST_F(WindowSheetsTest, ASheetAskedForBeforeTheSheetsAreMadeShowsOnceTheyAre) {
    WindowModel window(*theme, oneWorkspace("/tmp"), false, false);
    QQuickView view;
    // Initial properties apply when the root object is created, so they have to be set before
    // setSource loads the QML.
    view.setInitialProperties({{"windowModel", QVariant::fromValue(&window)}});
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.setSource(QUrl("qrc:/Kestrune/MainWindow/ContentView.qml"));
    ASSERT_EQ(view.status(), QQuickView::Ready) << view.errors().value(0).toString().toStdString();
    EXPECT_EQ(view.rootObject()->findChild<QQuickItem*>("WindowSheets"), nullptr) << "made before the first frame";
    // Set while the sheets do not exist yet, so the request has to live in the window's flag: a
    // signal sent now would find no listener.
    window.setProperty("showCreateWorkspaceSheet", true);
    view.resize(1000, 640);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    ASSERT_TRUE(pumpUntil([&] { return findVisibleItem(view.contentItem(), "CreateWorkspaceName") != nullptr; }));
}

// The sheets as the user meets them: shown from the window's flags, over the whole window.
TEST_F(WindowSheetsTest, TheCreateSheetMakesAProjectAndClosesOverTheWindow) {
    auto home = testing::makeTempDir("sheet-home");
    // Points the sheet at a temporary folder, so the project is made there and not among the
    // user's own files.
    UserDefaults::standard().setString("Kestrune.createWorkspaceParent", (home / "Projects").string());
    WindowModel window(*theme, oneWorkspace("/tmp"), false, false);
    auto shown = testing::showContent(window, {1000, 640}, true);
    // The view belongs to shown, which is declared after the window and so goes before it. The QML
    // never outlives the model it shows.
    QQuickView& view = *shown;
    ASSERT_EQ(view.status(), QQuickView::Ready);

    window.setProperty("showCreateWorkspaceSheet", true);
    QQuickItem* name = nullptr;
    // The assignment inside the condition keeps the item found by the last poll, so name is set
    // once the wait succeeds.
    ASSERT_TRUE(pumpUntil([&] { return (name = findVisibleItem(view.contentItem(), "CreateWorkspaceName")) != nullptr; }));
    QQuickItem* create = findVisibleItem(view.contentItem(), "CreateWorkspaceCreate");
    ASSERT_NE(create, nullptr);
    // No name has been typed yet, so there is nothing to create.
    EXPECT_FALSE(create->isEnabled());
    click(&view, name);
    // The blanks around the name are typed on purpose: "  demo " must end as the folder
    // Projects/demo.
    for (char c : std::string("  demo ")) QTest::keyClick(&view, c);
    ASSERT_TRUE(pumpUntil([&] { return create->isEnabled(); }));
    // Saves a picture only when the variable names a folder. The checks do not depend on it.
    if (const char* dir = std::getenv("KESTRUNE_SCREENSHOTS")) view.grabWindow().save(QString(dir) + "/create-workspace-sheet.png");
    QTest::keyClick(&view, Qt::Key_Return);

    ASSERT_TRUE(pumpUntil([&] { return !window.property("showCreateWorkspaceSheet").toBool(); }));
    auto made = home / "Projects" / "demo";
    // The .git folder shows that the project was made as a repository and not merely as a
    // directory.
    EXPECT_TRUE(std::filesystem::is_directory(made / ".git"));
    // A local workspace made here has its folder's path as its id, unlike the remote:host:path
    // form of remote ones.
    EXPECT_EQ(window.state().selectedSpaceID, made.string());

    // Opened again: a fresh name, and the remote sheet with no hosts only explains.
    window.setProperty("showCreateWorkspaceSheet", true);
    ASSERT_TRUE(pumpUntil([&] { return findVisibleItem(view.contentItem(), "CreateWorkspaceName") != nullptr; }));
    EXPECT_EQ(findVisibleItem(view.contentItem(), "CreateWorkspaceName")->property("text").toString(), "");
    // Lowers the first flag before raising the next, so the two sheets are not asked for together.
    window.setProperty("showCreateWorkspaceSheet", false);
    window.setProperty("showRemoteWorkspaceSheet", true);
    ASSERT_TRUE(pumpUntil([&] { return findVisibleItem(view.contentItem(), "AddRemoteNoHosts") != nullptr; }));
    EXPECT_FALSE(findVisibleItem(view.contentItem(), "AddRemoteAdd")->isEnabled());
    if (const char* dir = std::getenv("KESTRUNE_SCREENSHOTS")) view.grabWindow().save(QString(dir) + "/remote-workspace-sheet.png");
    QTest::keyClick(&view, Qt::Key_Escape);
    ASSERT_TRUE(pumpUntil([&] { return !window.property("showRemoteWorkspaceSheet").toBool(); }));

    // With no hosts the wizard asks for one at once.
    window.setProperty("showAddHermesSheet", true);
    ASSERT_TRUE(pumpUntil([&] { return findVisibleItem(view.contentItem(), "AddHermesField_newDestination") != nullptr; }));
    EXPECT_EQ(findVisibleItem(view.contentItem(), "AddHermesStepLine")->property("text").toString(), "Step 1 of 4 · Host");
    if (const char* dir = std::getenv("KESTRUNE_SCREENSHOTS")) view.grabWindow().save(QString(dir) + "/hermes-sheet.png");
    QTest::keyClick(&view, Qt::Key_Escape);
    ASSERT_TRUE(pumpUntil([&] { return !window.property("showAddHermesSheet").toBool(); }));

    window.setProperty("showOrchestrateSheet", true);
    ASSERT_TRUE(pumpUntil([&] { return findVisibleItem(view.contentItem(), "OrchestrateSheet") != nullptr; }));
    if (const char* dir = std::getenv("KESTRUNE_SCREENSHOTS")) view.grabWindow().save(QString(dir) + "/orchestrate-sheet.png");
}

// The name typed as the sheet opens, and Return in it submits once: with git failing the sheet
// stays on its note (a second submit would close it at once), and only the next Return closes it.
TEST_F(WindowSheetsTest, ReturnInTheCreateSheetSubmitsOnce) {
    auto home = testing::makeTempDir("sheet-once");
    UserDefaults::standard().setString("Kestrune.createWorkspaceParent", (home / "Projects").string());
    // The section header has no closing bracket, so git cannot parse its global configuration and
    // fails, while making the plain folder still works.
    testing::writeFile(home / "bad-gitconfig", "[broken\n");
    ::setenv("GIT_CONFIG_GLOBAL", (home / "bad-gitconfig").c_str(), 1);
    // Unsets the variable however the test ends, also when a failed ASSERT returns early.
    // Otherwise git would go on failing in the tests that follow.
    struct Unset { ~Unset() { ::unsetenv("GIT_CONFIG_GLOBAL"); } } unset;
    WindowModel window(*theme, oneWorkspace("/tmp"), false, false);
    auto shown = testing::showContent(window, {1000, 640}, true);
    QQuickView& view = *shown;
    ASSERT_EQ(view.status(), QQuickView::Ready);

    window.setProperty("showCreateWorkspaceSheet", true);
    QQuickItem* name = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (name = findVisibleItem(view.contentItem(), "CreateWorkspaceName")) != nullptr; }));
    ASSERT_TRUE(pumpUntil([&] { return name->hasActiveFocus(); })) << "the name field takes the keys at once";
    for (char c : std::string("solo")) QTest::keyClick(&view, c);
    QTest::keyClick(&view, Qt::Key_Return);
    // A second submit would show up only as a change, so the test gives it time to happen before
    // checking that nothing more was added or closed.
    testing::spin(100);
    auto made = home / "Projects" / "solo";
    EXPECT_TRUE(std::filesystem::is_directory(made));
    EXPECT_FALSE(std::filesystem::exists(made / ".git"));
    // The /tmp workspace and solo. A failing git does not keep the workspace from being added.
    EXPECT_EQ(window.state().spaces.size(), 2u) << "one workspace added";
    ASSERT_TRUE(window.property("showCreateWorkspaceSheet").toBool()) << "the note stays until dismissed";
    // The failure is shown as a note, not as an error, because the folder and the workspace were
    // made.
    EXPECT_NE(findVisibleItem(view.contentItem(), "CreateWorkspaceGitNote"), nullptr);
    EXPECT_EQ(findVisibleItem(view.contentItem(), "CreateWorkspaceError"), nullptr);
    QTest::keyClick(&view, Qt::Key_Return);
    ASSERT_TRUE(pumpUntil([&] { return !window.property("showCreateWorkspaceSheet").toBool(); }));
    // Still two: the Return that dismisses the note must not submit the name again.
    EXPECT_EQ(window.state().spaces.size(), 2u);
}

// The remote sheet with hosts: the first preselected, the path typed as it opens, blank paths
// refused, the path handed on once with its blanks (the window trims it), hosts saved meanwhile
// not listed until next time.
TEST_F(WindowSheetsTest, TheRemoteSheetHandsTheChosenHostAndPathOnOnce) {
    RemoteHost a{"h1", "Box", "me@box", std::nullopt, std::nullopt, std::nullopt, RemoteHost::defaultRemoteSocketPath, std::nullopt};
    // A copy that differs in id, label and destination, so the box's text and the id of the added
    // workspace both tell which host was picked.
    RemoteHost b = a;
    b.id = "h2";
    b.label = "GPU";
    b.sshDestination = "me@gpu";
    ASSERT_TRUE(RemoteHostsStore::save({a, b}, UserDefaults::standard()));
    int reattached = 0;
    RemoteWorkspaces::shared().setReattach([&](const std::vector<WorkspaceSpace>&, RemoteWorkspaces::FlipRunning) { ++reattached; });
    WindowModel window(*theme, oneWorkspace("/tmp"), false, false);
    auto shown = testing::showContent(window, {1000, 640}, true);
    QQuickView& view = *shown;
    ASSERT_EQ(view.status(), QQuickView::Ready);

    window.setProperty("showRemoteWorkspaceSheet", true);
    QQuickItem *path = nullptr, *host = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (path = findVisibleItem(view.contentItem(), "AddRemotePath")) != nullptr; }));
    host = findVisibleItem(view.contentItem(), "AddRemoteHost");
    QQuickItem* add = findVisibleItem(view.contentItem(), "AddRemoteAdd");
    ASSERT_TRUE(host && add);
    // The box shows the label, a dash and the destination. Box comes first in the saved list and
    // is selected without a click.
    EXPECT_EQ(host->property("displayText").toString(), "Box \u2014 me@box");
    EXPECT_EQ(findVisibleItem(view.contentItem(), "AddRemoteNoHosts"), nullptr);
    EXPECT_FALSE(add->isEnabled());
    RemoteHost late = a;
    late.id = "h3";
    // Saved while the sheet is open: the box must go on listing 2 hosts now and list 3 when the
    // sheet is opened again.
    ASSERT_TRUE(RemoteHostsStore::save({a, b, late}, UserDefaults::standard()));

    ASSERT_TRUE(pumpUntil([&] { return path->hasActiveFocus(); })) << "the path field takes the keys at once";
    for (char c : std::string("   ")) QTest::keyClick(&view, c);
    EXPECT_FALSE(add->isEnabled());
    QTest::keyClick(&view, Qt::Key_Return);
    // Leaves time for the sheet to close, had the blank path been accepted.
    testing::spin(50);
    EXPECT_TRUE(window.property("showRemoteWorkspaceSheet").toBool()) << "a blank path adds nothing";
    // Typed after the three blanks already in the field, which then holds "   /srv/app ". The
    // workspace still ends up as remote:h2:/srv/app.
    for (char c : std::string("/srv/app ")) QTest::keyClick(&view, c);
    EXPECT_TRUE(add->isEnabled());
    EXPECT_EQ(host->property("count").toInt(), 2) << "read once, when the sheet opened";
    click(&view, host);
    // Gives the list time to open, so that the next keys go to it and not to the sheet.
    QTest::qWait(200);
    QTest::keyClick(&view, Qt::Key_Down);
    // This Return picks the host in the list. It must not submit the sheet, which is checked just
    // below.
    QTest::keyClick(&view, Qt::Key_Return);
    ASSERT_TRUE(pumpUntil([&] { return host->property("displayText").toString() == "GPU \u2014 me@gpu"; }));
    EXPECT_TRUE(window.property("showRemoteWorkspaceSheet").toBool());
    // Takes the keyboard back from the host box, so that the next Return submits from the path
    // field.
    click(&view, path);
    QTest::keyClick(&view, Qt::Key_Return);
    ASSERT_TRUE(pumpUntil([&] { return !window.property("showRemoteWorkspaceSheet").toBool(); }));
    EXPECT_EQ(window.state().selectedSpaceID, "remote:h2:/srv/app");
    EXPECT_EQ(window.state().spaces.size(), 2u);
    EXPECT_EQ(reattached, 1) << "handed on once";

    // Opened again: the path is empty and the host saved meanwhile is listed.
    window.setProperty("showRemoteWorkspaceSheet", true);
    ASSERT_TRUE(pumpUntil([&] { return findVisibleItem(view.contentItem(), "AddRemotePath") != nullptr; }));
    EXPECT_EQ(findVisibleItem(view.contentItem(), "AddRemotePath")->property("text").toString(), "");
    EXPECT_TRUE(pumpUntil([&] { return findVisibleItem(view.contentItem(), "AddRemotePath")->hasActiveFocus(); }));
    EXPECT_EQ(findVisibleItem(view.contentItem(), "AddRemoteHost")->property("count").toInt(), 3);
    // The choice of GPU is not remembered either: the sheet starts again at the first host.
    EXPECT_EQ(findVisibleItem(view.contentItem(), "AddRemoteHost")->property("displayText").toString(), "Box \u2014 me@box");
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

// In a window of the smallest size the orchestration sheet fits: its sections scroll, its buttons
// show; it takes the window's theme; the palette does not open under it.
TEST_F(WindowSheetsTest, TheOrchestrateSheetFitsTheWindowInItsTheme) {
    WindowModel window(*theme, oneWorkspace("/tmp"), false, false);
    auto shown = testing::showContent(window, {920, 560});
    QQuickView& view = *shown;
    ASSERT_EQ(view.status(), QQuickView::Ready);
    // The sheets are made after the first frame; wait for them, as a user sees the window first.
    QObject* overlays = view.rootObject()->findChild<QObject*>("ContentOverlays");
    ASSERT_NE(overlays, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return overlays->property("status").toInt() == 1; })) << "the overlays never loaded";

    window.setProperty("showOrchestrateSheet", true);
    QQuickItem* sheet = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (sheet = findVisibleItem(view.contentItem(), "OrchestrateSheet")) != nullptr; }));
    QQuickItem* start = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (start = findVisibleItem(view.contentItem(), "OrchestrateStartButton")) != nullptr; }));
    // Its layout settles over the frames after it shows: on a loaded machine, later.
    auto scene = [](QQuickItem* item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); };
    // The result is left unchecked on purpose: if the layout never settles, the checks below fail
    // and report where the button ended.
    pumpUntil([&] { return scene(start).bottom() <= view.height() && scene(sheet).bottom() <= view.height(); });
    QRectF button = scene(start);
    // Scene coordinates start at the top left of the window's content, so 0 and view.height() are
    // the visible limits.
    EXPECT_GE(button.top(), 0);
    EXPECT_LE(button.bottom(), view.height()) << "the start button is cut off at " << button.bottom();
    QRectF frame = scene(sheet);
    EXPECT_LE(frame.bottom(), view.height());
    EXPECT_GE(frame.top(), 0);

    auto* tokens = ThemeSingleton::of(*view.engine());
    // Compared with the tokens of this view's own engine and not with fixed colours, so the check
    // holds for whatever theme the window has.
    EXPECT_EQ(sheet->property("color").value<QColor>(), tokens->palette()->elevated());
    QQuickItem* name = findVisibleItem(view.contentItem(), "OrchestrateNameField");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->property("color").value<QColor>(), tokens->palette()->textPrimary());
    EXPECT_EQ(name->property("placeholderTextColor").value<QColor>(), tokens->palette()->muted());
    if (const char* dir = std::getenv("KESTRUNE_SCREENSHOTS")) view.grabWindow().save(QString(dir) + "/orchestrate-small.png");

    // The window's palette commands wait while the sheet is up.
    Q_EMIT AppCommands::shared().openPalette(QString());
    Q_EMIT AppCommands::shared().newTask();
    // A palette that did open would need a moment to show its flag, so the test waits before
    // checking that it stayed shut.
    testing::spin(50);
    EXPECT_FALSE(window.property("showPalette").toBool());
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

// Each sheet of the window opens with the keyboard in its first field and closes on Escape.
TEST_F(WindowSheetsTest, EverySheetOpensInItsFirstFieldAndClosesOnEscape) {
    WindowModel window(*theme, oneWorkspace("/tmp"), false, false);
    auto shown = testing::showContent(window, {1000, 700}, true);
    QQuickView& view = *shown;
    // Pairs the window flag that shows a sheet with the object name of the field that must have
    // the keyboard first.
    const std::pair<const char*, const char*> sheets[] = {
        {"showOrchestrateSheet", "OrchestrateNameField"},
        {"showRemoteWorkspaceSheet", "AddRemotePath"},
        {"showCreateWorkspaceSheet", "CreateWorkspaceName"},
        {"showAddHermesSheet", "AddHermesHost"},
    };
    for (const auto& [flag, field] : sheets) {
        // Adds the flag to failure messages, since the same checks run for each sheet.
        SCOPED_TRACE(flag);
        window.setProperty(flag, true);
        // EXPECT and not ASSERT, so one failing sheet does not keep the others from being checked.
        // The focused item can be null while the sheet opens, hence the test before its name is
        // read.
        EXPECT_TRUE(pumpUntil([&] {
            QQuickItem* focused = view.activeFocusItem();
            return focused && focused->objectName() == field;
        })) << (view.activeFocusItem() ? view.activeFocusItem()->objectName().toStdString() : "nothing");
        QTest::keyClick(&view, Qt::Key_Escape);
        EXPECT_TRUE(pumpUntil([&] { return !window.property(flag).toBool(); }));
        // Waits for the field itself to go as well as the flag, so the next sheet does not open
        // over one still closing.
        EXPECT_TRUE(pumpUntil([&] { return findVisibleItem(view.contentItem(), field) == nullptr; }));
    }
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

// The orchestration sheet by the keyboard alone: Tab leaves the goal without typing a tab, reaches
// the agent chips, which show the ring and are picked with Space; the sections scroll to it.
TEST_F(WindowSheetsTest, TheOrchestrateSheetWorksFromTheKeyboard) {
    WindowModel window(*theme, oneWorkspace("/tmp"), false, false);
    auto shown = testing::showContent(window, {920, 560}, true);
    QQuickView& view = *shown;
    window.setProperty("showOrchestrateSheet", true);
    auto focusedName = [&] { return view.activeFocusItem() ? view.activeFocusItem()->objectName() : QString(); };
    ASSERT_TRUE(pumpUntil([&] { return focusedName() == "OrchestrateNameField"; }));
    // Here the controller is the one made by the window's content, found in its object tree, so
    // its sheet is the one on screen.
    auto* controller = view.rootObject()->findChild<WindowSheetsController*>("WindowSheetsController");
    ASSERT_NE(controller, nullptr);
    OrchestrateSheet* sheet = controller->orchestrateSheet();
    ASSERT_NE(sheet, nullptr);
    QTest::keyClick(&view, Qt::Key_Tab);
    EXPECT_EQ(focusedName(), "OrchestrateGoalEditor");
    // Read before the next Tab. Should the editor take that key as text, the comparison below
    // would differ.
    const QString goal = findVisibleItem(view.contentItem(), "OrchestrateGoalEditor")->property("text").toString();
    QTest::keyClick(&view, Qt::Key_Tab);
    EXPECT_NE(focusedName(), "OrchestrateGoalEditor");
    EXPECT_EQ(findVisibleItem(view.contentItem(), "OrchestrateGoalEditor")->property("text").toString(), goal);

    // On to the reviewer's codex chip, whichever controls lie before it.
    const QString chip = "OrchestrateChip_reviewer_codex";
    // Bounded, so a chip that Tab never reaches ends in the failed check below instead of an
    // endless loop.
    for (int i = 0; i < 40 && focusedName() != chip; ++i) QTest::keyClick(&view, Qt::Key_Tab);
    ASSERT_EQ(focusedName(), chip);
    QQuickItem* focused = view.activeFocusItem();
    QQuickItem* ring = nullptr;
    for (QQuickItem* child : focused->childItems())
        if (child->objectName() == "FocusRing") ring = child;
    ASSERT_NE(ring, nullptr);
    EXPECT_TRUE(ring->isVisible());
    // Climbs from the chip to the scroll view around it, or to null when there is none, which the
    // next check catches.
    QQuickItem* scroll = focused;
    while (scroll && !scroll->inherits("QQuickScrollView")) scroll = scroll->parentItem();
    ASSERT_NE(scroll, nullptr);
    // The chip's rectangle as seen from the scroll view: a top of at least 0 and a bottom within
    // its height mean that it was scrolled into sight, not just focused.
    const QRectF inScroll = focused->mapRectToItem(scroll, QRectF(0, 0, focused->width(), focused->height()));
    EXPECT_GE(inScroll.top(), 0);
    EXPECT_LE(inScroll.bottom(), scroll->height());
    // Codex must not be chosen beforehand, or Space would seem to work without changing anything.
    EXPECT_NE(sheet->selectedID("reviewer"), "codex");
    QTest::keyClick(&view, Qt::Key_Space);
    EXPECT_EQ(sheet->selectedID("reviewer"), "codex");

    // The stops that are no chip show their ring too.
    for (int i = 0; i < 60 && focusedName() != "OrchestrateAddWorker"; ++i) QTest::keyClick(&view, Qt::Key_Tab);
    ASSERT_EQ(focusedName(), "OrchestrateAddWorker");
    // Counts the visible rings on the control: none would hide the focus, and more than one would
    // mean it is drawn twice.
    int rings = 0;
    for (QQuickItem* child : view.activeFocusItem()->childItems())
        if (child->objectName() == "FocusRing" && child->isVisible()) ++rings;
    EXPECT_EQ(rings, 1);
    QTest::keyClick(&view, Qt::Key_Escape);
    EXPECT_TRUE(pumpUntil([&] { return !window.property("showOrchestrateSheet").toBool(); }));
}

}  // namespace
}  // namespace kestrune
