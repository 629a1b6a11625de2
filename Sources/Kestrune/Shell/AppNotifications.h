#pragma once
// The application's own notification names. Menu items and other parts of the interface post
// these; the main window's views observe them.
#include <QObject>
#include <QString>
#include <QVariantMap>

namespace kestrune {

namespace AppNotificationName {
inline constexpr const char* jumpToBlocked = "kestruneJumpToBlocked";
inline constexpr const char* jumpToPane = "kestruneJumpToPane";
inline constexpr const char* newTask = "kestruneNewTask";
inline constexpr const char* openPalette = "kestruneOpenPalette";
inline constexpr const char* connectHermes = "kestruneConnectHermes";
inline constexpr const char* addHermes = "kestruneAddHermes";
inline constexpr const char* toggleSidebar = "kestruneToggleSidebar";
inline constexpr const char* toggleRightSidebar = "kestruneToggleRightSidebar";
inline constexpr const char* openWorkflows = "kestruneOpenWorkflows";
inline constexpr const char* addWorkspace = "kestruneAddWorkspace";
inline constexpr const char* addRemoteWorkspace = "kestruneAddRemoteWorkspace";
// The daemon supervisor's blocked-by-version-mismatch flag changed.
inline constexpr const char* rezuVersionMismatchChanged = "rezuVersionMismatchChanged";
}  // namespace AppNotificationName

// The default notification centre of the application: one signal carries every name.
class AppNotifications : public QObject {
    Q_OBJECT
public:
    static AppNotifications& shared();
    void post(const QString& name, const QVariantMap& userInfo = {});
    // A posting that carries an object too (the onboarding's chosen folder as a QUrl). Observers
    // of `posted` see it as well, without the object.
    void post(const QString& name, const QVariant& object, const QVariantMap& userInfo);
Q_SIGNALS:
    void posted(const QString& name, const QVariantMap& userInfo);
    void postedWithObject(const QString& name, const QVariant& object, const QVariantMap& userInfo);
};

}  // namespace kestrune
