#pragma once
// What the save dialog needs of the desktop: the user's home, whether a file is there already,
// and the desktop's own file chooser (the XDG desktop portal) where the session offers one.
#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <QQuickWindow>

namespace kestrune {

class FileChooser : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool portalAvailable READ portalAvailable CONSTANT)
    Q_PROPERTY(QUrl homeFolder READ homeFolder CONSTANT)
    Q_PROPERTY(bool portalBusy READ portalBusy NOTIFY portalBusyChanged)

public:
    static constexpr const char* portalService = "org.freedesktop.portal.Desktop";
    static constexpr const char* portalPath = "/org/freedesktop/portal/desktop";

    explicit FileChooser(QObject* parent = nullptr);

    // The portal's service is on the session bus, running or startable. KESTRUNE_NO_PORTAL=1 turns it off.
    bool portalAvailable() const { return portalAvailable_; }
    bool portalBusy() const { return !pendingRequest_.isEmpty(); }
    QUrl homeFolder() const;

    Q_INVOKABLE bool exists(const QUrl& file) const;
    Q_INVOKABLE bool isFolder(const QUrl& file) const;
    // Hidden folders do not count: the choosers do not list them.
    Q_INVOKABLE bool hasSubfolders(const QUrl& folder) const;
    // The file a typed name names: an absolute path as it stands, else inside the folder.
    Q_INVOKABLE QUrl resolve(const QUrl& folder, const QString& name) const;
    Q_INVOKABLE QUrl parentFolder(const QUrl& folder) const;
    Q_INVOKABLE QString displayPath(const QUrl& folder) const;

    // Asks the portal for a file to save to; answers with chosen(), cancelled() or, when the
    // portal cannot ask, portalFailed() (the caller then shows its own dialog).
    Q_INVOKABLE void saveWithPortal(QQuickWindow* window, const QString& title, const QString& suggestedName,
                                    const QUrl& folder);

Q_SIGNALS:
    void chosen(const QUrl& file);
    void cancelled();
    void portalFailed();
    void portalBusyChanged();

private Q_SLOTS:
    void onPortalResponse(uint response, const QVariantMap& results);

private:
    void listen(const QString& requestPath);
    void forget();

    bool portalAvailable_ = false;
    QString pendingRequest_;
};

}  // namespace kestrune
