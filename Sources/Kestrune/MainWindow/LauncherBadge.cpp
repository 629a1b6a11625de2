/*
 * Keeps the badge text in one process-wide string and broadcasts the count as a D-Bus signal,
 * which expects no reply.
 */
#include "MainWindow/LauncherBadge.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QVariantMap>
#include <algorithm>

namespace kestrune::LauncherBadge {

namespace {
QString& current() {
    static QString text;
    return text;
}
}  // namespace

void set(int count) {
    // Stored before the early returns below, so the label is right even without a session bus or
    // desktop file name.
    current() = count >= 1 ? QString::number(count) : QString();
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    QString desktop = QGuiApplication::desktopFileName();
    if (desktop.isEmpty()) return;
    auto message = QDBusMessage::createSignal(QStringLiteral("/com/kestrune/LauncherEntry"),
                                              QStringLiteral("com.canonical.Unity.LauncherEntry"),
                                              QStringLiteral("Update"));
    // A negative count is sent as 0 and hidden.
    message << QStringLiteral("application://%1.desktop").arg(desktop)
            << QVariantMap{{QStringLiteral("count"), qint64(std::max(count, 0))},
                           {QStringLiteral("count-visible"), count >= 1}};
    bus.send(message);
}

QString label() { return current(); }

}  // namespace kestrune::LauncherBadge
