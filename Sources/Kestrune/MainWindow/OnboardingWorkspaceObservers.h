#pragma once
// The onboarding window cannot reach the main window's state, so it asks through the
// application's commands; these observers hand each request to the window. A folder that is no
// valid URL is ignored.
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

}  // namespace kestrune
