#include "Panes/PaneHostStore.h"

#include "Panes/TerminalHost.h"
#include "Panes/TerminalHostChannel.h"

namespace kestrune {

PaneHostStore::PaneHostStore(QObject* parent) : QObject(parent) {}

PaneHostStore::~PaneHostStore() {
    std::lock_guard lock(directory_->mutex_);
    directory_->channels_.clear();
}

std::shared_ptr<TerminalHostChannel> PaneHostStore::Directory::find(const std::string& paneID) const {
    std::lock_guard lock(mutex_);
    auto it = channels_.find(paneID);
    return it == channels_.end() ? nullptr : it->second;
}

std::vector<std::function<void(const QString&)>>& PaneHostStore::paneForgetters() {
    static std::vector<std::function<void(const QString&)>> forgetters;
    return forgetters;
}

TerminalHost* PaneHostStore::host(const QString& paneID, std::shared_ptr<DaemonPTYClient> remoteClient) {
    auto it = hosts_.find(paneID);
    if (it == hosts_.end()) {
        it = hosts_.emplace(paneID, std::make_unique<TerminalHost>(paneID)).first;
        std::lock_guard lock(directory_->mutex_);
        directory_->channels_[paneID.toStdString()] = it->second->channel();
    }
    it->second->setRemoteClient(std::move(remoteClient));
    return it->second.get();
}

TerminalHost* PaneHostStore::existingHost(const QString& paneID) const {
    auto it = hosts_.find(paneID);
    return it == hosts_.end() ? nullptr : it->second.get();
}

void PaneHostStore::forget(const QString& paneID) {
    for (auto& f : paneForgetters()) f(paneID);
}

void PaneHostStore::close(const QString& paneID) {
    auto it = hosts_.find(paneID);
    if (it != hosts_.end()) {
        {
            std::lock_guard lock(directory_->mutex_);
            directory_->channels_.erase(paneID.toStdString());
        }
        it->second->teardown();
        hosts_.erase(it);
    }
    forget(paneID);
}

void PaneHostStore::closeAll(const std::vector<QString>& paneIDs) {
    for (const auto& id : paneIDs) close(id);
}

void PaneHostStore::retainOnly(const std::set<QString>& keep) {
    std::vector<QString> gone;
    for (const auto& [id, host] : hosts_)
        if (!keep.count(id)) gone.push_back(id);
    for (const auto& id : gone) close(id);
}

}  // namespace kestrune
