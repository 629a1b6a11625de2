#pragma once
// The onboarding window cannot reach the main window's state, so it posts what the user chose;
// these observers hand each well-formed posting to the window. A malformed posting (no URL as
// its object, a missing or non-text user-info value) is ignored.
#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <functional>

namespace kestrune {

class OnboardingWorkspaceObservers : public QObject {
    Q_OBJECT
    QML_ELEMENT
public:
    explicit OnboardingWorkspaceObservers(QObject* parent = nullptr);

    std::function<void(const QUrl&)> onAddLocal;
    std::function<void(const QString& hostID, const QString& path, const QString& label)> onAddRemote;

Q_SIGNALS:
    // For views that attach the observers in QML.
    void addLocal(const QUrl& folder);
    void addRemote(const QString& hostID, const QString& path, const QString& label);
};

// Runs its action once for every posting of one notification, whatever it carries.
class OnNotification : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString name MEMBER name_ NOTIFY nameChanged)
public:
    explicit OnNotification(QObject* parent = nullptr);
    OnNotification(QString name, std::function<void()> action, QObject* parent = nullptr);

Q_SIGNALS:
    void nameChanged();
    void posted();

private:
    QString name_;
    std::function<void()> action_;
};

}  // namespace kestrune
