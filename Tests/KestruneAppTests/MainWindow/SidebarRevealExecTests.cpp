// Reveal in File Manager with no file manager on the bus: the desktop's opener is started off the
// GUI thread, so an opener slow to exec leaves the window answering.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <atomic>
#include <cstdlib>
#include <thread>

#include "../Platform/AnsweredTask.h"
#include "../Shell/ShellTestApp.h"
#include "DesignSystem/ThemeModel.h"
#include "ExecLease.h"
#include "MainWindow/WindowModel.h"
#include "MainWindow/WorkspaceSidebarController.h"
#include "SidebarTestSupport.h"
#include "TestSupport.h"

namespace kestrune {
namespace {

using namespace sidebartest;

// The opener's exec is held by a write lease of the test's (on a copy of a real program that
// shows nothing and fails): the GUI loop answers before it runs, and once it has run and failed
// the window says nothing could show the folder.
TEST(SidebarReveal, TheWindowAnswersWhileTheOpenersExecIsHeld) {
    testing::shellApp();
    const auto bin = std::filesystem::canonical(testing::makeTempDir("held-opener"));
    const auto opener = bin / "xdg-open";
    std::filesystem::copy_file("/usr/bin/false", opener);
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    struct Restore {
        std::string path;
        ~Restore() { testing::setLoginPATH(path); }
    } restore{oldPath};
    testing::setLoginPATH(bin.string() + ":" + oldPath);
    // The name held with no object behind it: every call to it is an error, as with no file
    // manager. Tests side by side on one bus take it in turn.
    std::optional<QDBusConnection> bus;
    if (QDBusConnection::sessionBus().isConnected()) {
        bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "no-file-manager-held");
        ASSERT_TRUE(testing::pumpUntil([&] { return bus->registerService("org.freedesktop.FileManager1"); },
                                       std::chrono::seconds(120)));
    }
    struct Release {
        std::optional<QDBusConnection>& bus;
        ~Release() {
            if (!bus) return;
            bus->unregisterService("org.freedesktop.FileManager1");
            QDBusConnection::disconnectFromBus("no-file-manager-held");
        }
    } release{bus};

    ThemeModel theme{ThemeModel::Values{}, false};
    WindowModel window(theme, stateOf({space("api", {}, false, "/src/my api")}), false, false);
    WorkspaceSidebarController sidebar;
    std::vector<std::string> alerts;
    sidebar.services.exists = [](const std::string&) { return true; };
    sidebar.services.alert = [&](bool warning, const std::string& message, const std::string& informative) {
        alerts.push_back((warning ? "warning: " : "") + message + " / " + informative);
        return testing::answered();
    };
    sidebar.setWindowModel(&window);

    testing::ExecLease lease(opener);
    ASSERT_TRUE(lease.ok()) << lease.problem();
    std::atomic<bool> held{false}, answered{false}, answeredDuringExec{false};
    std::thread watcher([&] {
        if (!lease.waitForBreak()) return;
        held = true;
        QMetaObject::invokeMethod(qApp, [&] {
            answeredDuringExec = testing::pidsRunning(opener).empty() && alerts.empty();
            answered = true;
        }, Qt::QueuedConnection);
    });
    sidebar.perform("api", "reveal");
    const bool loopAnswered = testing::pumpUntil([&] { return answered.load(); }, std::chrono::seconds(20));
    lease.cancel();
    watcher.join();
    EXPECT_TRUE(held);
    EXPECT_TRUE(loopAnswered);
    EXPECT_TRUE(answeredDuringExec) << "the loop answered only once the opener ran";
    lease.release();
    ASSERT_TRUE(testing::pumpUntil([&] { return !alerts.empty(); }, std::chrono::seconds(20)));
    EXPECT_EQ(alerts, std::vector<std::string>{"warning: No file manager is available / Nothing on this system could "
                                               "show \u201c/src/my api\u201d. Its path can be copied instead."});
}

}  // namespace
}  // namespace kestrune
