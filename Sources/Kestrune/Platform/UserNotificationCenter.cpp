/*
 * Posts desktop notifications over D-Bus and keeps, under the server's id, the user info each
 * caller attached. post() sends without waiting, and the reply supplies the id the user info is
 * stored under. The two server signals take the entry out again, and a click also passes it to
 * didReceive.
 */
#include "Platform/UserNotificationCenter.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>

#include "Support/AppPaths.h"
#include "Support/Log.h"

namespace kestrune {

UserNotificationCenter& UserNotificationCenter::current() {
    // Allocated on first use and never deleted, so no destructor runs while the process is
    // exiting.
    static auto* center = new UserNotificationCenter;
    return *center;
}

UserNotificationCenter::UserNotificationCenter() {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    // NotificationClosed is subscribed only if ActionInvoked was.
    subscribed_ = bus.connect(service, path, interface, "ActionInvoked", this, SLOT(actionInvoked(uint, QString))) &&
                  bus.connect(service, path, interface, "NotificationClosed", this,
                              SLOT(notificationClosed(uint, uint)));
}

void UserNotificationCenter::post(const QString& title, const QString& body, const QVariantMap& userInfo,
                                  std::function<void(uint32_t id)> shown) {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        log::info("Notifications", "no session bus; notification not shown");
        // With no bus the callback runs before post() returns; otherwise it runs later, from the
        // event loop.
        if (shown) shown(0);
        return;
    }
    QVariantMap hints;
    hints.insert("sound-name", QString("message-new-instant"));
    // The desktop entry and the icon the window and the launcher show.
    const QString application(AppPaths::productionBundleIdentifier);
    hints.insert("desktop-entry", application);
    // "default" is the action a click on the notification's body invokes.
    QStringList actions = {"default", "Show"};
    auto call = QDBusMessage::createMethodCall(service, path, interface, "Notify");
    // The D-Bus signature comes from these C++ types, hence the explicit uint and int. 0 replaces
    // no earlier notification, and -1 leaves the expiry to the server.
    call << QStringLiteral("Kestrune") << uint(0) << application << title << body << actions << hints << int(-1);
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, userInfo, shown = std::move(shown)](QDBusPendingCallWatcher* finished) {
                // The watcher's parent lives as long as the process, so each one has to be
                // released here.
                finished->deleteLater();
                QDBusPendingReply<uint> reply = *finished;
                if (reply.isError()) {
                    log::info("Notifications", "notification not shown: " + reply.error().message().toStdString());
                    if (shown) shown(0);
                    return;
                }
                userInfo_.insert(reply.value(), userInfo);
                if (shown) shown(reply.value());
            });
}

void UserNotificationCenter::actionInvoked(uint id, const QString& actionKey) {
    auto it = userInfo_.find(id);
    if (it == userInfo_.end()) return;  // another application's notification
    // Copied out first, because erasing invalidates the iterator.
    QVariantMap info = it.value();
    userInfo_.erase(it);
    (void)actionKey;  // every action of ours shows the pane
    if (didReceive) didReceive(info);
}

// Removing an unknown id does nothing, so a close that follows a click, or belongs to another
// application, has no effect.
void UserNotificationCenter::notificationClosed(uint id, uint) { userInfo_.remove(id); }

}  // namespace kestrune
