#include "Panes/PaneHostStore.h"

#include "Panes/TerminalHost.h"

namespace kestrune {

PaneHostStore::PaneHostStore(QObject* parent) : QObject(parent) {}

PaneHostStore::~PaneHostStore() = default;

std::vector<std::function<void(const QString&)>>& PaneHostStore::paneForgetters() {
    static std::vector<std::function<void(const QString&)>> forgetters;
    return forgetters;
}

TerminalHost* PaneHostStore::host(const QString& paneID, std::shared_ptr<DaemonPTYClient> remoteClient) {
    auto it = hosts_.find(paneID);
    if (it == hosts_.end()) it = hosts_.emplace(paneID, std::make_unique<TerminalHost>(paneID)).first;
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
