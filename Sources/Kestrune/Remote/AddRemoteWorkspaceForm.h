#pragma once
// The add-remote-workspace sheet's state: one of the configured hosts (read once, when the sheet
// opens; the first is preselected) and the folder path on it. The path is handed on as typed.
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>
#include <vector>

#include "Workspace/RemoteHost.h"

namespace kestrune {

class UserDefaults;

class AddRemoteWorkspaceForm : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // [{id, title}] with title "<label> — <destination>".
    Q_PROPERTY(QVariantList hosts READ hostItems NOTIFY changed)
    Q_PROPERTY(QString selectedHostID READ selectedHostID WRITE setSelectedHostID NOTIFY changed)
    Q_PROPERTY(QString remotePath READ remotePath WRITE setRemotePath NOTIFY changed)
    Q_PROPERTY(bool canAdd READ canAdd NOTIFY changed)
public:
    // nullptr: the standard defaults.
    explicit AddRemoteWorkspaceForm(QObject* parent = nullptr, UserDefaults* defaults = nullptr);

    std::function<void(const QString& hostID, const QString& path, const QString& hostLabel)> onAdd;

    QVariantList hostItems() const;
    QString selectedHostID() const { return selectedHostID_; }
    void setSelectedHostID(const QString& id);
    QString remotePath() const { return remotePath_; }
    void setRemotePath(const QString& path);
    std::optional<RemoteHost> selectedHost() const;
    bool canAdd() const;

    // A fresh sheet: the hosts read again, the first selected, the path empty.
    Q_INVOKABLE void reset();
    // "Add" (or Return): true when the host and path were handed on and the sheet closes.
    Q_INVOKABLE bool add();

Q_SIGNALS:
    void changed();
    void added(const QString& hostID, const QString& path, const QString& hostLabel);

private:
    UserDefaults* defaults_;
    std::vector<RemoteHost> hosts_;
    QString selectedHostID_;
    QString remotePath_;
};

}  // namespace kestrune
