#include "Platform/UserNotificationCenter.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QGuiApplication>

#include "Support/AppPaths.h"
#include "Support/Log.h"

namespace kestrune {

UserNotificationCenter& UserNotificationCenter::current() {
    static auto* center = new UserNotificationCenter;
    return *center;
}

UserNotificationCenter::UserNotificationCenter() {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    subscribed_ = bus.connect(service, path, interface, "ActionInvoked", this, SLOT(actionInvoked(uint, QString))) &&
                  bus.connect(service, path, interface, "NotificationClosed", this,
                              SLOT(notificationClosed(uint, uint)));
}

uint32_t UserNotificationCenter::post(const QString& title, const QString& body, const QVariantMap& userInfo) {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        log::info("Notifications", "no session bus; notification not shown");
        return 0;
    }
    QDBusInterface server(service, path, interface, bus);
    QVariantMap hints;
    hints.insert("sound-name", QString("message-new-instant"));
    // The desktop entry and the icon the window and the launcher show.
    const QString application(AppPaths::productionBundleIdentifier);
    hints.insert("desktop-entry", application);
    // "default" is the action a click on the notification's body invokes.
    QStringList actions = {"default", "Show"};
    QDBusReply<uint> reply = server.call("Notify", QStringLiteral("Dranvel"), uint(0), application,
                                         title, body, actions, hints, int(-1));
    if (!reply.isValid()) {
        log::info("Notifications", "notification not shown: " + reply.error().message().toStdString());
        return 0;
    }
    userInfo_.insert(reply.value(), userInfo);
    return reply.value();
}

void UserNotificationCenter::actionInvoked(uint id, const QString& actionKey) {
    auto it = userInfo_.find(id);
    if (it == userInfo_.end()) return;  // another application's notification
    QVariantMap info = it.value();
    userInfo_.erase(it);
    (void)actionKey;  // every action of ours shows the pane
    if (didReceive) didReceive(info);
}

void UserNotificationCenter::notificationClosed(uint id, uint) { userInfo_.remove(id); }

}  // namespace kestrune
