#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <QDBusArgument>
#include <atomic>
#include <memory>
#include <mutex>

#include "../Shell/ShellTestApp.h"
#include "Platform/UserNotificationCenter.h"
#include "Shell/AppDelegate.h"
#include <QSignalSpy>

#include "Platform/AppCommands.h"

namespace kestrune {
namespace {

// A notification server of our own on its own bus connection and thread; a silent one never
// answers, as a hung notification daemon would not.
class FakeNotificationServer : public QDBusVirtualObject {
public:
    std::atomic<uint> lastID{0};
    std::atomic<bool> silent{false};
    std::atomic<int> received{0};
    std::mutex lock;
    QString lastIcon, lastDesktopEntry;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() != "Notify") return false;
        ++received;
        if (silent) return true;
        auto args = message.arguments();
        if (args.size() == 8) {
            std::lock_guard guard(lock);
            lastIcon = args[2].toString();
            lastDesktopEntry = qdbus_cast<QVariantMap>(args[6]).value("desktop-entry").toString();
        }
        connection.send(message.createReply(QVariantList{uint(++lastID)}));
        return true;
    }
    QString introspect(const QString&) const override { return {}; }
};

struct ServerThread {
    QThread thread;
    FakeNotificationServer* server = nullptr;
    QDBusConnection connection{QString()};
    bool up = false;
    ServerThread() : connection(QDBusConnection::connectToBus(QDBusConnection::SessionBus, "fake-notifications")) {
        if (!connection.isConnected()) return;
        server = new FakeNotificationServer;
        server->moveToThread(&thread);
        thread.start();
        up = connection.registerVirtualObject(UserNotificationCenter::path, server) &&
             connection.registerService(UserNotificationCenter::service);
    }
    ~ServerThread() {
        connection.unregisterService(UserNotificationCenter::service);
        connection.unregisterObject(UserNotificationCenter::path);
        QDBusConnection::disconnectFromBus("fake-notifications");
        thread.quit();
        thread.wait();
        delete server;
    }
    void emitSignal(const char* name, const QVariantList& args) {
        auto message = QDBusMessage::createSignal(UserNotificationCenter::path, UserNotificationCenter::interface, name);
        message.setArguments(args);
        connection.send(message);
    }
};

TEST(UserNotificationCenter, AClickJumpsToItsPaneAndASilentServerHoldsNothingUp) {
    testing::shellApp();
    if (!QDBusConnection::sessionBus().isConnected()) GTEST_SKIP() << "no session bus";
    ServerThread fake;
    ASSERT_TRUE(fake.up);

    auto& center = UserNotificationCenter::current();
    std::vector<QVariantMap> received;
    center.didReceive = [&](const QVariantMap& info) { received.push_back(info); };

    uint32_t withPane = 0, without = 0;
    center.post("Agent blocked", "claude needs you", {{"paneID", "p7"}}, [&](uint32_t id) { withPane = id; });
    center.post("Done", "codex finished", {}, [&](uint32_t id) { without = id; });
    ASSERT_TRUE(testing::pumpUntil([&] { return withPane != 0 && without != 0; }));
    {
        // The notification names the installed desktop entry and its icon.
        std::lock_guard guard(fake.server->lock);
        EXPECT_EQ(fake.server->lastIcon, "dev.tulvar.Kestrune");
        EXPECT_EQ(fake.server->lastDesktopEntry, "dev.tulvar.Kestrune");
    }

    fake.emitSignal("ActionInvoked", {withPane, QString("default")});
    ASSERT_TRUE(testing::pumpUntil([&] { return received.size() == 1; }));
    EXPECT_EQ(received[0].value("paneID").toString(), "p7");

    // Another application's notification id, and one closed without a click: nothing.
    fake.emitSignal("ActionInvoked", {uint(9999), QString("default")});
    fake.emitSignal("NotificationClosed", {without, uint(2)});
    ASSERT_TRUE(testing::pumpUntil([&] { return center.pendingCount() == 0; }));
    fake.emitSignal("ActionInvoked", {without, QString("default")});
    testing::pumpUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(received.size(), 1u);

    // A notification server that does not answer never holds up the window: posting returns
    // at once and the event loop keeps running. (One fake server per test program: the tests'
    // programs share one session bus.)
    fake.server->silent = true;
    int before = fake.server->received;
    // The answers (a timeout, long after this test) land in a flag that outlives it.
    auto answered = std::make_shared<bool>(false);
    auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i)
        center.post("Agent blocked", "claude needs you", {}, [answered](uint32_t) { *answered = true; });
    // Far below the bus's time-out (25 s), which a post waiting for its answer would take.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    bool ticked = false;
    QTimer::singleShot(10, [&] { ticked = true; });
    ASSERT_TRUE(testing::pumpUntil([&] { return ticked && fake.server->received == before + 3; }));
    EXPECT_FALSE(*answered);
    center.didReceive = nullptr;
}

TEST(UserNotificationCenter, DelegateTurnsAClickIntoAJumpRequest) {
    testing::shellApp();
    AppDelegate delegate;
    QSignalSpy jumps(&AppCommands::shared(), &AppCommands::jumpToPane);
    delegate.notificationActivated({{"paneID", QString("p7")}});
    delegate.notificationActivated({{"paneID", 7}});  // not text: only activates
    delegate.notificationActivated({});
    testing::pumpUntil([] { return false; }, std::chrono::milliseconds(200));
    ASSERT_EQ(jumps.count(), 1);
    EXPECT_EQ(jumps[0][0].toString(), "p7");
}

}  // namespace
}  // namespace kestrune
