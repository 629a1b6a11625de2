#include "MainWindow/OnboardingWorkspaceObservers.h"

#include <QVariantMap>

#include "Shell/AppNotifications.h"

namespace kestrune {

OnboardingWorkspaceObservers::OnboardingWorkspaceObservers(QObject* parent) : QObject(parent) {
    connect(&AppNotifications::shared(), &AppNotifications::postedWithObject, this,
            [this](const QString& name, const QVariant& object, const QVariantMap& info) {
                if (name == QLatin1String(AppNotificationName::addWorkspace)) {
                    if (object.typeId() != QMetaType::QUrl) return;
                    QUrl url = object.toUrl();
                    if (!url.isValid() || url.isEmpty()) return;
                    if (onAddLocal) onAddLocal(url);
                    Q_EMIT addLocal(url);
                } else if (name == QLatin1String(AppNotificationName::addRemoteWorkspace)) {
                    QString values[3];
                    const char* keys[3] = {"hostID", "path", "label"};
                    for (int i = 0; i < 3; ++i) {
                        auto it = info.find(QLatin1String(keys[i]));
                        if (it == info.end() || it->typeId() != QMetaType::QString) return;
                        values[i] = it->toString();
                    }
                    if (onAddRemote) onAddRemote(values[0], values[1], values[2]);
                    Q_EMIT addRemote(values[0], values[1], values[2]);
                }
            });
}

OnNotification::OnNotification(QObject* parent) : OnNotification(QString(), nullptr, parent) {}

OnNotification::OnNotification(QString name, std::function<void()> action, QObject* parent)
    : QObject(parent), name_(std::move(name)), action_(std::move(action)) {
    connect(&AppNotifications::shared(), &AppNotifications::posted, this, [this](const QString& name, const QVariantMap&) {
        if (name_.isEmpty() || name != name_) return;
        if (action_) action_();
        Q_EMIT posted();
    });
}

}  // namespace kestrune
