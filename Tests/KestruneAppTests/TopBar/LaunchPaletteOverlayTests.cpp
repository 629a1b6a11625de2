/*
 * Drives the launch palette inside a full window, from the command that opens it to the request,
 * sheet or agent pane that comes out. A fixture loads the window's QML over a window model; tests
 * open the palette through the shared application commands, wait until it can take keys, then
 * type, move and launch as a user would. Results are read back from the window model, because the
 * palette is gone from the view once it has launched. Some tests also change PATH and the login
 * shell's answer, which are process-wide, so the order of setting, resetting and asking matters
 * there.
 */
#include <gtest/gtest.h>

#include "MainWindow/WindowSheetsController.h"
#include "WorkflowEngine/OrchestrateSheet.h"

#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../AgentPanes/AgentPanesTestSupport.h"
#include "Agents/AgentModels.h"
#include "DesignSystem/ThemeModel.h"
#include "MainWindow/WindowModel.h"
#include "Panes/PaneHostStore.h"
#include "Panes/SessionRegistry.h"
#include "Platform/AppCommands.h"
#include "Support/Paths.h"
#include "TopBar/LaunchPaletteOverlayController.h"
#include "WorkflowEngine/WorkflowProviderReadiness.h"

namespace kestrune {
namespace {

// Depth-first search of the visual tree that returns only a visible match. A hidden item with the
// right name does not end the search: its children and siblings are still tried. A null result
// therefore means "not on screen", which is what the waits for a closed palette rely on.
QQuickItem* findItem(QQuickItem* root, const QString& name) {
    if (!root) return nullptr;
    if (root->objectName() == name && root->isVisible()) return root;
    for (auto* child : root->childItems())
        if (auto* found = findItem(child, name)) return found;
    return nullptr;
}

TEST(LaunchPaletteOverlay, TheCurrentFolderIsTheSelectedLocalWorkspaces) {
    // One state is changed step by step, so each expectation builds on the edits before it.
    WorkspaceState state = WorkspaceState::preview();
    const std::string home = paths::home().string();
    EXPECT_EQ(LaunchPaletteOverlayController::currentCwd(state), home);  // no folder
    state.spaces[0].path = "/work/atlas";
    EXPECT_EQ(LaunchPaletteOverlayController::currentCwd(state), "/work/atlas");
    // The path is still "/work/atlas" here. A remote host alone makes the answer fall back to
    // home, since that folder belongs to another machine.
    state.spaces[0].remoteHostID = "host-1";
    EXPECT_EQ(LaunchPaletteOverlayController::currentCwd(state), home);
    // An ID that matches no workspace gives home as well, and so does the default-constructed
    // state below.
    state.selectedSpaceID = "nowhere";
    EXPECT_EQ(LaunchPaletteOverlayController::currentCwd(state), home);
    EXPECT_EQ(LaunchPaletteOverlayController::currentCwd(WorkspaceState{}), home);
}

// The whole window, with fake agents first on PATH and the real daemon behind the panes.
class LaunchPaletteWindowTest : public testing::AgentPaneTest {
protected:
    // Builds the window and waits until it is exposed, so that key clicks sent afterwards reach a
    // live view. Tests that expect a new pane pass true for launches.
    void show(bool launches, std::function<void(WindowModel&)> beforeTheView = {}) {
        window = std::make_unique<WindowModel>(theme, WorkspaceState::preview(), launches, false);
        // Runs while the model exists but no QML does. Qt calls slots in the order they were
        // connected, so a connection made here hears a signal before those the view makes on
        // loading.
        if (beforeTheView) beforeTheView(*window);
        // Initial properties apply when the root object is created, so they must be set before
        // setSource.
        view.setInitialProperties({{"windowModel", QVariant::fromValue(window.get())}});
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.resize(1100, 700);
        view.setSource(QUrl("qrc:/Kestrune/MainWindow/ContentView.qml"));
        ASSERT_EQ(view.status(), QQuickView::Ready) << view.errors().value(0).toString().toStdString();
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    }
    // Looked up afresh on each call, and null while no overlay is visible. Wait for the palette
    // before dereferencing the result, and fetch it again after a close and reopen.
    LaunchPaletteController* palette() {
        auto* overlay = findItem(view.rootObject(), "LaunchPaletteOverlay");
        if (!overlay) return nullptr;
        auto* controller = overlay->property("controller").value<LaunchPaletteOverlayController*>();
        return controller ? controller->palette() : nullptr;
    }
    bool paletteShown() { return palette() && findItem(view.rootObject(), "LaunchPaletteCard"); }
    // Shown, with the keyboard in its task field.
    bool paletteReady() {
        auto* field = findItem(view.rootObject(), "LaunchPaletteTaskField");
        return paletteShown() && field && field->hasActiveFocus();
    }
    // The cast selects keyClick's Qt::Key overload. A plain int would convert to char instead and
    // lose the high bits of keys such as Escape (0x01000000).
    void key(int k, Qt::KeyboardModifiers m = Qt::NoModifier) { QTest::keyClick(&view, Qt::Key(k), m); }
    void TearDown() override {
        // The QML holds a raw pointer to the window model, so the view lets go of its root object
        // before the model is destroyed, and the base fixture is torn down last.
        view.setSource(QUrl());
        window.reset();
        AgentPaneTest::TearDown();
    }
    QGuiApplication& app = testing::shellApp();  // before the theme and the window
    // Declared before the window, which is built from it, so it is also destroyed after the
    // window.
    ThemeModel theme{ThemeModel::Values{}, false};
    std::unique_ptr<WindowModel> window;
    QQuickView view;
};

// Covers two ways out, Escape and the Orchestrate action. Both must leave the window's palette
// state clean for the next opening.
TEST_F(LaunchPaletteWindowTest, EveryWayOutClosesThePaletteAndClearsThePrefill) {
    show(false);
    EXPECT_FALSE(paletteShown());
    Q_EMIT AppCommands::shared().openPalette("draft plan");
    ASSERT_TRUE(testing::pumpUntil([&] { return paletteReady(); }));
    EXPECT_EQ(palette()->task(), "draft plan");
    key(Qt::Key_Escape);
    ASSERT_TRUE(testing::pumpUntil([&] { return !paletteShown(); }));
    // The window keeps its own flag and prefill apart from the palette's text. A prefill left here
    // would turn up in the plain new task below.
    EXPECT_FALSE(window->property("showPalette").toBool());
    EXPECT_EQ(window->property("palettePrefill").toString(), "");

    // A plain new task after that starts empty; "Orchestrate…" opens its sheet and launches nothing.
    Q_EMIT AppCommands::shared().newTask();
    // Being shown is enough here, without keyboard focus, because the action is called directly
    // and no keys are sent.
    ASSERT_TRUE(testing::pumpUntil([&] { return paletteShown(); }));
    EXPECT_EQ(palette()->task(), "");
    EXPECT_TRUE(palette()->showsOrchestrate());
    EXPECT_TRUE(palette()->showsAddHermes());
    palette()->orchestrate();
    ASSERT_TRUE(testing::pumpUntil([&] { return !paletteShown(); }));
    EXPECT_TRUE(window->property("showOrchestrateSheet").toBool());
    EXPECT_FALSE(window->taskLaunchRequest);
    EXPECT_FALSE(window->comparisonLaunchRequest);
}

// What was typed into the palette becomes the Orchestrate sheet's goal.
TEST_F(LaunchPaletteWindowTest, ThePalettesTextCarriesIntoTheOrchestrateGoal) {
    // The prefill ends in a space and the typed letters must land after it: "ship the " plus
    // "cache" gives "ship the cache".
    show(false);
    Q_EMIT AppCommands::shared().openPalette("ship the ");
    ASSERT_TRUE(testing::pumpUntil([&] { return paletteReady(); }));
    for (char c : std::string("cache")) QTest::keyClick(&view, c);
    ASSERT_TRUE(testing::pumpUntil([&] { return palette()->task() == "ship the cache"; })) << palette()->task();
    palette()->orchestrate();
    ASSERT_TRUE(testing::pumpUntil([&] { return !paletteShown(); }));
    EXPECT_TRUE(window->property("showOrchestrateSheet").toBool());
    // The window's sheets open the Orchestrate sheet with that goal.
    auto* sheets = view.rootObject()->findChild<WindowSheetsController*>();
    // The controller may hang below the view's root object or below the window model. If it is in
    // neither, the goal stored on the window is checked instead.
    if (!sheets) sheets = window->findChild<WindowSheetsController*>();
    if (!sheets) {
        EXPECT_EQ(window->orchestrateGoal, "ship the cache");
        return;
    }
    ASSERT_TRUE(testing::pumpUntil([&] { return sheets->orchestrateSheet() != nullptr; }));
    EXPECT_EQ(sheets->orchestrateSheet()->goalText(), QString("ship the cache"));
}

// From opening the palette to a running agent pane, with the keyboard alone.
TEST_F(LaunchPaletteWindowTest, TheKeyboardAloneLaunchesAnAgentPane) {
    show(true);
    // The ID is copied, so it can be compared after the launch has changed the state.
    const std::string tabID = window->state().selectedTab()->id;
    const size_t panesBefore = window->state().selectedTab()->panes.size();
    Q_EMIT AppCommands::shared().newTask();  // what --open-task-launcher asks
    ASSERT_TRUE(testing::pumpUntil([&] { return paletteReady(); }));

    for (char c : std::string("fix the login")) QTest::keyClick(&view, c);
    // A reference into the palette's own list, so it is used only while the palette is open.
    const auto& rows = palette()->selectable();
    int claude = -1;
    // There is no break, so with several claude rows the last one is taken. Its position is also
    // the number of Down presses needed from the first row: index 2 means two presses.
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].kind == AgentPane::Kind::claude) claude = int(i);
    ASSERT_GE(claude, 0);
    for (int i = 0; i < claude; ++i) key(Qt::Key_Down);
    ASSERT_EQ(palette()->selectedIndex(), claude);
    // Saves a picture only when the variable names a folder; the test's outcome does not depend on
    // it.
    if (const char* shots = std::getenv("KESTRUNE_TEST_SHOTS")) view.grabWindow().save(QString(shots) + "/palette-over-window.png");
    key(Qt::Key_Return);

    ASSERT_TRUE(testing::pumpUntil([&] { return !paletteShown(); }));
    // The tab is read from the state again after the launch, and the ID check shows that the pane
    // joined the tab that was already selected.
    const WorkspaceTab* tab = window->state().selectedTab();
    ASSERT_EQ(tab->id, tabID);
    ASSERT_EQ(tab->panes.size(), panesBefore + 1);
    const AgentPane& launched = tab->panes.back();
    EXPECT_EQ(launched.kind, AgentPane::Kind::claude);
    EXPECT_EQ(launched.taskSummary, "fix the login");
    EXPECT_EQ(tab->selectedPaneID, launched.id);
    EXPECT_FALSE(window->taskLaunchRequest);  // taken by the pane area

    TerminalHost* host = nullptr;
    // The assignment inside the condition is intended: the pane's terminal host can appear later
    // than the pane, so each pass looks it up again and keeps it.
    ASSERT_TRUE(testing::pumpUntil([&] { return (host = window->hosts().existingHost(QString::fromStdString(launched.id))); }));
    // Text printed by the fake agent shows that its process really ran, which the pane's record
    // alone would not.
    EXPECT_TRUE(waitForScreen(*host, "claude (fake) started"));
}

// Started from the desktop, the application's PATH lacks the agents that the login shell's finds:
// a typed task still goes to the agent the palette highlights, never to a plain shell.
TEST_F(LaunchPaletteWindowTest, ATypedTaskGoesToAnAgentTheLoginShellFinds) {
    testing::setLoginPATH(fakeBin.string() + ":" + savedPath);  // ~/.profile puts the agents on PATH
    ::setenv("PATH", savedPath.c_str(), 1);                      // the application's own does not
    // Reset only after both PATHs are in place, so that the login PATH asked for on the next line
    // comes from this setup.
    WorkflowProviderReadiness::resetForTesting();
    ASSERT_NE(WorkflowProviderReadiness::loginPATH().find(fakeBin.string()), std::string::npos);
    show(true);
    const size_t panesBefore = window->state().selectedTab()->panes.size();
    Q_EMIT AppCommands::shared().newTask();
    ASSERT_TRUE(testing::pumpUntil([&] { return paletteReady(); }));
    for (char c : std::string("tidy the docs")) QTest::keyClick(&view, c);
    ASSERT_GE(palette()->selectedIndex(), 0);
    // The selected row is compared by kind, not by name, because any agent will do as long as it
    // is not the shell.
    EXPECT_NE(palette()->selectable()[size_t(palette()->selectedIndex())].kind, AgentPane::Kind::terminal);
    key(Qt::Key_Return);
    ASSERT_TRUE(testing::pumpUntil([&] { return !paletteShown(); }));
    const WorkspaceTab* tab = window->state().selectedTab();
    ASSERT_EQ(tab->panes.size(), panesBefore + 1);
    EXPECT_NE(tab->panes.back().kind, AgentPane::Kind::terminal);
    EXPECT_EQ(tab->panes.back().taskSummary, "tidy the docs");
    // This state is static and outlives the fixture, so it is cleared for the tests that follow.
    WorkflowProviderReadiness::resetForTesting();
}

// A refused run asks the login shell again on a worker; a slow ~/.profile must not hold up the
// palette, which checks its agents on the GUI thread against the PATH already known.
TEST_F(LaunchPaletteWindowTest, ThePaletteOpensWhileTheLoginShellIsAskedAgain) {
    const std::string loginPath = fakeBin.string() + ":" + savedPath;
    testing::setLoginPATH(loginPath);
    ::setenv("PATH", savedPath.c_str(), 1);
    WorkflowProviderReadiness::resetForTesting();
    // Asking now, while the shell still answers quickly, gives the palette a known PATH to use
    // during the held refresh.
    ASSERT_NE(WorkflowProviderReadiness::loginPATH().find(fakeBin.string()), std::string::npos);
    show(true);

    // The next ask waits on a pipe the test holds.
    const auto dir = testing::makeTempDir("held-shell");
    const auto asked = dir / "asked", release = dir / "release";
    // Opening a FIFO for reading blocks until a writer opens it, so the script below creates
    // "asked" and then stops until the test writes to "release".
    ASSERT_EQ(::mkfifo(release.c_str(), 0600), 0);
    testing::writeFile(dir / "shell",
                       "#!/bin/sh\n: > '" + asked.string() + "'\nread line < '" + release.string() + "'\nprintf %s '" +
                           loginPath + "'\n",
                       true);
    WorkflowProviderReadiness::setShellForTesting((dir / "shell").string());
    // Expired rather than reset: the refresh has to ask the shell again, while the PATH already
    // known stays there for the palette.
    WorkflowProviderReadiness::expireForTesting();
    // Written by the worker and read by the GUI thread, hence atomic.
    std::atomic<bool> refreshed{false};
    std::thread refresh([&] {
        WorkflowProviderReadiness::refreshLoginPATH();
        refreshed = true;
    });
    // Once the file exists the script is running and about to block, so the palette is opened
    // during the ask and not before it.
    ASSERT_TRUE(testing::waitUntil([&] { return std::filesystem::exists(asked); }));

    Q_EMIT AppCommands::shared().newTask();
    // Stops on either outcome, so a palette that was held up fails with the message below instead
    // of as a bare timeout.
    ASSERT_TRUE(testing::pumpUntil([&] { return paletteReady() || refreshed; }));
    EXPECT_FALSE(refreshed) << "the palette opened only once the login shell had answered or been ended";
    EXPECT_TRUE(paletteReady());
    for (char c : std::string("tidy the docs")) QTest::keyClick(&view, c);
    ASSERT_GE(palette()->selectedIndex(), 0);
    EXPECT_NE(palette()->selectable()[size_t(palette()->selectedIndex())].kind, AgentPane::Kind::terminal);

    // Released, the shell's answer is the PATH from then on.
    const int fd = ::open(release.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    // With O_NONBLOCK, opening for writing fails at once if nobody is reading, for example because
    // the shell has ended. A blocking open would hang the test there.
    if (fd >= 0) {
        // The newline is what completes the script's read; the word itself is not used.
        EXPECT_EQ(::write(fd, "go\n", 3), 3);
        ::close(fd);
    }
    // The worker must finish before its answer is checked and before the shell setting and the
    // cached state are put back.
    refresh.join();
    EXPECT_EQ(WorkflowProviderReadiness::loginPATH(), loginPath);
    WorkflowProviderReadiness::setShellForTesting(std::nullopt);
    WorkflowProviderReadiness::resetForTesting();
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

// Two agents picked with Tab and compared with Alt+Enter: each runs the model its row shows.
TEST_F(LaunchPaletteWindowTest, ACompareLaunchKeepsEachRowsModel) {
    // The pane area takes the request at once; keep what the palette handed the window.
    std::optional<ComparisonLaunchRequest> sent;
    show(false, [&](WindowModel& w) {
        QObject::connect(&w, &WindowModel::requestsChanged, &w, [&] {
            // The signal may also fire after the request has been taken and is empty again; the
            // check keeps that from overwriting the copy.
            if (window->comparisonLaunchRequest) sent = window->comparisonLaunchRequest;
        });
    });
    Q_EMIT AppCommands::shared().newTask();
    ASSERT_TRUE(testing::pumpUntil([&] { return paletteReady(); }));
    const auto& rows = palette()->selectable();
    int claude = -1, codex = -1;
    for (size_t i = 0; i < rows.size(); ++i) {
        // Unlike the keyboard test above, this keeps the first row of each kind.
        if (rows[i].kind == AgentPane::Kind::claude && claude < 0) claude = int(i);
        if (rows[i].kind == AgentPane::Kind::codex && codex < 0) codex = int(i);
    }
    ASSERT_GE(claude, 0);
    // The walk from one row to the other uses only Down, so the codex row has to come later.
    ASSERT_GT(codex, claude);
    palette()->chooseModel(claude, 1);
    // The same preset index as in the call above, so this is the token the claude row should send.
    const std::string claudeModel = AgentModels::presets(AgentPane::Kind::claude)[1].token;
    // Selection stops at the first row, so as many Up presses as there are rows reach it from any
    // profile row. With claude at 0 and codex at 1, the keys after that are Tab, Down, Tab.
    for (size_t i = 0; i < rows.size(); ++i) key(Qt::Key_Up);
    for (int i = 0; i < claude; ++i) key(Qt::Key_Down);
    key(Qt::Key_Tab);
    for (int i = claude; i < codex; ++i) key(Qt::Key_Down);
    key(Qt::Key_Tab);
    ASSERT_EQ(palette()->comparedProfiles().size(), 2u) << palette()->selectedIndex();
    key(Qt::Key_Return, Qt::AltModifier);
    ASSERT_TRUE(testing::pumpUntil([&] { return bool(sent); }));
    const auto& request = *sent;
    ASSERT_EQ(request.profiles.size(), 2u);
    ASSERT_EQ(request.models.size(), 2u);
    // Models line up with the profiles by position, in row order. The codex row had no model
    // chosen, so its entry is the empty string and not claude's token.
    EXPECT_EQ(request.models[0], claudeModel);
    EXPECT_EQ(request.models[1], "");
}

}  // namespace
}  // namespace kestrune
