/*
 * Answers path questions for a save dialog and runs the portal's save request over D-Bus. A
 * request goes out in saveWithPortal, which subscribes to its answer first; the answer arrives in
 * onPortalResponse and ends in chosen or cancelled, while a failed call ends in portalFailed.
 * pendingRequest_ is the one piece of request state: it names the subscribed path, and the chooser
 * is busy while it is set.
 */
#include "Platform/FileChooser.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QQuickWindow>
#include <QRandomGenerator>

namespace kestrune {

namespace {

constexpr const char* fileChooserInterface = "org.freedesktop.portal.FileChooser";
constexpr const char* requestInterface = "org.freedesktop.portal.Request";

// A URL without the file scheme comes back as its text, so a bare "/tmp/a" still works as a path.
QString localFile(const QUrl& url) { return url.isLocalFile() ? url.toLocalFile() : url.toString(); }

// Checks for a running service first and asks for startable ones only if there is none. That
// second question blocks for up to 2 seconds; an error or timeout counts as no portal.
bool portalOnBus() {
    if (qEnvironmentVariable("KESTRUNE_NO_PORTAL") == QLatin1String("1")) return false;
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()) return false;
    if (bus.interface()->isServiceRegistered(QString::fromLatin1(FileChooser::portalService))) return true;
    QDBusMessage list = QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                       "org.freedesktop.DBus", "ListActivatableNames");
    QDBusMessage reply = bus.call(list, QDBus::Block, 2000);
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
           reply.arguments().front().toStringList().contains(QString::fromLatin1(FileChooser::portalService));
}

}  // namespace

// The bus is asked once, here, which is why the property can be constant.
FileChooser::FileChooser(QObject* parent) : QObject(parent), portalAvailable_(portalOnBus()) {}

QUrl FileChooser::homeFolder() const { return QUrl::fromLocalFile(QDir::homePath()); }

bool FileChooser::exists(const QUrl& file) const { return !file.isEmpty() && QFileInfo::exists(localFile(file)); }

bool FileChooser::isFolder(const QUrl& file) const { return !file.isEmpty() && QFileInfo(localFile(file)).isDir(); }

bool FileChooser::hasSubfolders(const QUrl& folder) const {
    if (!isFolder(folder)) return false;
    // Without NoDotAndDotDot every folder would seem to have subfolders. Asking for the first
    // entry is enough, so large folders are not listed in full.
    QDirIterator entries(localFile(folder), QDir::Dirs | QDir::NoDotAndDotDot);
    return entries.hasNext();
}

// With the folder /data, " a.txt " gives /data/a.txt and "../b" gives /b. Only "~" alone or before
// a slash means the home folder: "~x" is an ordinary name. A blank name gives an empty URL.
QUrl FileChooser::resolve(const QUrl& folder, const QString& name) const {
    QString typed = name.trimmed();
    if (typed.isEmpty()) return {};
    if (typed == QLatin1String("~") || typed.startsWith(QLatin1String("~/"))) typed = QDir::homePath() + typed.mid(1);
    if (QDir::isAbsolutePath(typed)) return QUrl::fromLocalFile(QDir::cleanPath(typed));
    return QUrl::fromLocalFile(QDir::cleanPath(QDir(localFile(folder)).filePath(typed)));
}

QUrl FileChooser::parentFolder(const QUrl& folder) const {
    QDir dir(localFile(folder));
    // At the root there is no parent, and the folder itself is returned.
    if (!dir.cdUp()) return folder;
    return QUrl::fromLocalFile(dir.absolutePath());
}

QString FileChooser::displayPath(const QUrl& folder) const {
    const QString path = QDir::cleanPath(localFile(folder));
    const QString home = QDir::homePath();
    if (path == home) return QStringLiteral("~");
    // The slash is part of the test so that, with the home /home/u, the folder /home/u2 is not
    // shortened.
    if (path.startsWith(home + '/')) return QStringLiteral("~") + path.mid(home.size());
    return path;
}

void FileChooser::saveWithPortal(QQuickWindow* window, const QString& title, const QString& suggestedName,
                                 const QUrl& folder) {
    // A call made while a request is pending does nothing and emits no signal.
    if (!portalBusy()) {
        auto bus = QDBusConnection::sessionBus();
        const QString token = QStringLiteral("kestrune%1").arg(QRandomGenerator::global()->generate());
        // The request's path is known before the call returns: listening first misses no answer.
        QString sender = bus.baseService().mid(1).replace('.', '_');
        // The portal derives this path from the caller's bus name and the token: ":1.42" becomes
        // "1_42". The random token keeps requests apart.
        listen(QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token));
        QVariantMap options{{"handle_token", token}, {"modal", true}, {"current_name", suggestedName}};
        // The portal takes the folder as bytes ending in a zero, not as a string.
        if (folder.isLocalFile()) options.insert("current_folder", QFile::encodeName(folder.toLocalFile()) + '\0');
        // The window id is written in hexadecimal, so 255 gives "x11:ff". An empty string means no
        // parent window.
        const QString parent = window ? QStringLiteral("x11:%1").arg(window->winId(), 0, 16) : QString();
        QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, fileChooserInterface, "SaveFile");
        call << parent << title << options;
        // The 10 seconds limit only the reply that carries the request's path. The user's choice
        // comes later as a signal and may take any time.
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 10000), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
            w->deleteLater();
            QDBusPendingReply<QDBusObjectPath> reply = *w;
            if (reply.isError()) {
                forget();
                Q_EMIT portalFailed();
                return;
            }
            // An older portal answers on a path of its own choosing.
            if (reply.value().path() != pendingRequest_) listen(reply.value().path());
        });
    }
}

// Drops the previous subscription first, so one path at most is listened to.
void FileChooser::listen(const QString& requestPath) {
    forget();
    pendingRequest_ = requestPath;
    QDBusConnection::sessionBus().connect(portalService, requestPath, requestInterface, "Response", this,
                                          SLOT(onPortalResponse(uint, QVariantMap)));
    Q_EMIT portalBusyChanged();
}

// Does nothing when no request is pending, so portalBusyChanged is not emitted for it. The path is
// cleared after the disconnect, which still needs it.
void FileChooser::forget() {
    if (pendingRequest_.isEmpty()) return;
    QDBusConnection::sessionBus().disconnect(portalService, pendingRequest_, requestInterface, "Response", this,
                                             SLOT(onPortalResponse(uint, QVariantMap)));
    pendingRequest_.clear();
    Q_EMIT portalBusyChanged();
}

void FileChooser::onPortalResponse(uint response, const QVariantMap& results) {
    // Done before any result is emitted, so a handler of chosen or cancelled can start the next
    // request at once.
    forget();
    const QStringList uris = results.value("uris").toStringList();
    QUrl file = uris.isEmpty() ? QUrl() : QUrl(uris.front());
    // Only a local file is written to; the portal's chooser asked before replacing one.
    if (response != 0 || !file.isLocalFile()) {
        Q_EMIT cancelled();
        return;
    }
    Q_EMIT chosen(file);
}

}  // namespace kestrune
