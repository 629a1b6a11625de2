#pragma once
// The application's cross-cutting requests: menu items, the notch, the tab strip and the daemon
// supervisor ask, the window and its views carry them out. One signal per request with typed
// arguments, so both ends are checked by the compiler (and, from QML, by the signal's name).
#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

namespace kestrune {

class AppCommands : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    static AppCommands& shared();
    // QML's instance is the shared one, owned here.
    static AppCommands* create(QQmlEngine*, QJSEngine*);

Q_SIGNALS:
    void jumpToBlocked();
    void jumpToPane(const QString& paneID);
    void newTask();
    // An empty prefill opens the palette with an empty field.
    void openPalette(const QString& prefill);
    // A terminal pane running `command` in the selected tab.
    void connectHermes(const QString& command);
    void addHermes();
    void toggleSidebar();
    void toggleRightSidebar();
    void openWorkflows();
    void addWorkspace(const QUrl& folder);
    void addRemoteWorkspace(const QString& hostID, const QString& path, const QString& label);
    // The daemon supervisor's blocked-by-version-mismatch flag changed.
    void daemonVersionMismatchChanged();
    // The notch overlay preference changed.
    void notchOverlayChanged();
    // A plan page was rendered again after its file changed.
    void planViewUpdated(const QString& path);
};

}  // namespace kestrune
