#pragma once
// Desktop notifications through the session bus (org.freedesktop.Notifications). A notification
// carries user info of its own; a click on it hands that user info to the delegate.
#include <QHash>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>

namespace kestrune {

class UserNotificationCenter : public QObject {
    Q_OBJECT
public:
    static constexpr const char* service = "org.freedesktop.Notifications";
    static constexpr const char* path = "/org/freedesktop/Notifications";
    static constexpr const char* interface = "org.freedesktop.Notifications";

    static UserNotificationCenter& current();

    // Receives the user info of a clicked notification; none set means clicks are ignored.
    std::function<void(const QVariantMap& userInfo)> didReceive;

    // Shows a notification with a banner and sound. Returns at once: a notification server that
    // is slow or hangs never holds up the caller. `shown` hears the server's id later, 0 when no
    // notification server answered.
    void post(const QString& title, const QString& body, const QVariantMap& userInfo = {},
              std::function<void(uint32_t id)> shown = {});
    // Notifications shown and not yet clicked or closed.
    int pendingCount() const { return int(userInfo_.size()); }

private Q_SLOTS:
    void actionInvoked(uint id, const QString& actionKey);
    void notificationClosed(uint id, uint reason);

private:
    UserNotificationCenter();
    bool subscribed_ = false;
    QHash<uint, QVariantMap> userInfo_;
};

}  // namespace kestrune
