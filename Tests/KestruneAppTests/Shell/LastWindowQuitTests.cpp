#include <gtest/gtest.h>

#include <QQuickView>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>

#include "Panes/NotchController.h"
#include "Shell/KestruneApp.h"
#include "Shell/LastWindowQuit.h"
#include "ShellTestApp.h"

namespace kestrune {
namespace {

// Runs the application loop until it quits or `limit` passes; the loop's exit code, or -1.
int runLoop(std::chrono::milliseconds limit) {
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(-1); });
    guard.start(limit);
    return QCoreApplication::exec();
}

TEST(LastWindowQuit, ClosingTheMainWindowQuitsThoughTheNotchShows) {
    testing::shellApp();
    LastWindowQuit::shared();
    KestruneApp::installMenu();
    KestruneApp::openMainWindow(WorkspaceState::preview(), false);
    QQuickWindow* main = KestruneApp::window();
    ASSERT_NE(main, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main));
    NotchController notch(&KestruneApp::themeModel());
    notch.overlayEnabled = [] { return true; };
    notch.overlayPreferenceChanged();
    LastWindowQuit::shared().ignore(notch.panel());
    ASSERT_TRUE(notch.panel()->isVisible());

    // Another window of the application keeps it running.
    KestruneApp::openSettingsWindow();
    QTimer::singleShot(0, main, [main] { main->close(); });
    EXPECT_EQ(runLoop(std::chrono::milliseconds(600)), -1);
    EXPECT_FALSE(main->isVisible());

    // The last one quits it; the notch panel, still shown then, does not count. (Quitting then
    // closes every window, the panel too.)
    main->show();
    bool notchShownAtLastClose = false;
    QObject::connect(main, &QWindow::visibleChanged, main, [&](bool visible) {
        if (!visible) notchShownAtLastClose = notch.panel()->isVisible();
    });
    QTimer::singleShot(0, [] { KestruneApp::settingsWindow()->close(); });
    QTimer::singleShot(50, main, [main] { main->close(); });
    EXPECT_EQ(runLoop(std::chrono::seconds(5)), 0);
    EXPECT_TRUE(notchShownAtLastClose);
}

}  // namespace
}  // namespace kestrune
