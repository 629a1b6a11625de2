#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QThread>
#include <QDBusArgument>
#include <atomic>
#include <mutex>

#include "../Shell/ShellTestApp.h"
#include "Platform/UserNotificationCenter.h"
#include "Shell/AppDelegate.h"
#include "Shell/AppNotifications.h"

namespace kestrune {
namespace {

// A notification server of our own on its own bus connection and thread, so the blocking Notify
// call of the centre can be answered.
class FakeNotificationServer : public QDBusVirtualObject {
public:
    std::atomic<uint> lastID{0};
    std::mutex lock;
    QString lastIcon, lastDesktopEntry;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() != "Notify") return false;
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

TEST(UserNotificationCenter, AClickOnOurNotificationJumpsToItsPane) {
    testing::shellApp();
    if (!QDBusConnection::sessionBus().isConnected()) GTEST_SKIP() << "no session bus";
    ServerThread fake;
    ASSERT_TRUE(fake.up);

    auto& center = UserNotificationCenter::current();
    std::vector<QVariantMap> received;
    center.didReceive = [&](const QVariantMap& info) { received.push_back(info); };

    uint32_t withPane = center.post("Agent blocked", "claude needs you", {{"paneID", "p7"}});
    uint32_t without = center.post("Done", "codex finished");
    ASSERT_NE(withPane, 0u);
    ASSERT_NE(without, 0u);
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
    center.didReceive = nullptr;
}

TEST(UserNotificationCenter, DelegateTurnsAClickIntoAJumpRequest) {
    testing::shellApp();
    AppDelegate delegate;
    std::vector<QVariantMap> jumps;
    auto connection = QObject::connect(&AppNotifications::shared(), &AppNotifications::posted,
                                       [&](const QString& name, const QVariantMap& info) {
                                           if (name == AppNotificationName::jumpToPane) jumps.push_back(info);
                                       });
    delegate.notificationActivated({{"paneID", QString("p7")}});
    delegate.notificationActivated({{"paneID", 7}});  // not text: only activates
    delegate.notificationActivated({});
    testing::pumpUntil([] { return false; }, std::chrono::milliseconds(200));
    QObject::disconnect(connection);
    ASSERT_EQ(jumps.size(), 1u);
    EXPECT_EQ(jumps[0].value("paneID").toString(), "p7");
}

}  // namespace
}  // namespace kestrune
