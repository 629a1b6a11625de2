/*
 * Passes each application command first to the callback, if one is set, and then to the signal, so
 * a host that handles both gets the request twice. The connections end with this object, which is
 * their context.
 */
#include "MainWindow/OnboardingWorkspaceObservers.h"

#include "Platform/AppCommands.h"

namespace kestrune {

OnboardingWorkspaceObservers::OnboardingWorkspaceObservers(QObject* parent) : QObject(parent) {
    connect(&AppCommands::shared(), &AppCommands::addWorkspace, this, [this](const QUrl& url) {
        if (!url.isValid() || url.isEmpty()) return;
        if (onAddLocal) onAddLocal(url);
        Q_EMIT addLocal(url);
    });
    connect(&AppCommands::shared(), &AppCommands::addRemoteWorkspace, this,
            [this](const QString& hostID, const QString& path, const QString& label) {
                if (onAddRemote) onAddRemote(hostID, path, label);
                Q_EMIT addRemote(hostID, path, label);
            });
}

}  // namespace kestrune
