/*
 * Relays named in-process notifications through one shared object as Qt signals; each post emits
 * postedWithObject first, then posted, and a missing object becomes a null QVariant.
 */
#include "Shell/AppNotifications.h"

namespace kestrune {

AppNotifications& AppNotifications::shared() {
    static auto* centre = new AppNotifications;
    return *centre;
}

void AppNotifications::post(const QString& name, const QVariantMap& userInfo) { post(name, QVariant(), userInfo); }

void AppNotifications::post(const QString& name, const QVariant& object, const QVariantMap& userInfo) {
    Q_EMIT postedWithObject(name, object, userInfo);
    Q_EMIT posted(name, userInfo);
}

}  // namespace kestrune
