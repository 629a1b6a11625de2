#include "Shell/AppNotifications.h"

namespace kestrune {

AppNotifications& AppNotifications::shared() {
    static auto* centre = new AppNotifications;
    return *centre;
}

void AppNotifications::post(const QString& name, const QVariantMap& userInfo) {
    Q_EMIT posted(name, userInfo);
}

}  // namespace kestrune
