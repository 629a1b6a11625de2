#include "Remote/AddRemoteWorkspaceForm.h"

#include <QVariantMap>

#include "Support/Unicode.h"
#include "Support/UserDefaults.h"

namespace kestrune {

AddRemoteWorkspaceForm::AddRemoteWorkspaceForm(QObject* parent, UserDefaults* defaults)
    : QObject(parent), defaults_(defaults) {
    reset();
}

void AddRemoteWorkspaceForm::reset() {
    hosts_ = RemoteHostsStore::load(defaults_ ? *defaults_ : UserDefaults::standard());
    selectedHostID_ = hosts_.empty() ? QString() : QString::fromStdString(hosts_.front().id);
    remotePath_.clear();
    Q_EMIT changed();
}

QVariantList AddRemoteWorkspaceForm::hostItems() const {
    QVariantList items;
    for (const auto& h : hosts_)
        items.push_back(QVariantMap{{"id", QString::fromStdString(h.id)},
                                    {"title", QString::fromStdString(h.label + " — " + h.sshDestination)}});
    return items;
}

void AddRemoteWorkspaceForm::setSelectedHostID(const QString& id) {
    if (id == selectedHostID_) return;
    selectedHostID_ = id;
    Q_EMIT changed();
}

void AddRemoteWorkspaceForm::setRemotePath(const QString& path) {
    if (path == remotePath_) return;
    remotePath_ = path;
    Q_EMIT changed();
}

std::optional<RemoteHost> AddRemoteWorkspaceForm::selectedHost() const {
    for (const auto& h : hosts_)
        if (QString::fromStdString(h.id) == selectedHostID_) return h;
    return std::nullopt;
}

bool AddRemoteWorkspaceForm::canAdd() const {
    return selectedHost() && !unicode::trimmed(remotePath_.toStdString()).empty();
}

bool AddRemoteWorkspaceForm::add() {
    auto host = selectedHost();
    if (!host || !canAdd()) return false;
    QString id = QString::fromStdString(host->id), label = QString::fromStdString(host->label);
    if (onAdd) onAdd(id, remotePath_, label);
    Q_EMIT added(id, remotePath_, label);
    return true;
}

}  // namespace kestrune
