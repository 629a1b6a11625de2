#include "Remote/RemoteHostStore.h"

#include <algorithm>

#include "Support/UserDefaults.h"

namespace kestrune {

RemoteHostStore::RemoteHostStore(UserDefaults* defaults, QObject* parent)
    : QObject(parent), defaults_(defaults), hosts_(RemoteHostsStore::load(this->defaults())) {}

UserDefaults& RemoteHostStore::defaults() const { return defaults_ ? *defaults_ : UserDefaults::standard(); }

const RemoteHost* RemoteHostStore::host(const std::string& id) const {
    for (const auto& h : hosts_)
        if (h.id == id) return &h;
    return nullptr;
}

Result<void, std::string> RemoteHostStore::addOrUpdate(const RemoteHost& host) {
    if (auto problem = host.validationError()) return unexpected(*problem);
    auto it = std::find_if(hosts_.begin(), hosts_.end(), [&](const RemoteHost& h) { return h.id == host.id; });
    if (it != hosts_.end()) *it = host;
    else hosts_.push_back(host);
    Q_EMIT hostsChanged();
    return save();
}

Result<void, std::string> RemoteHostStore::remove(const std::string& id) {
    size_t before = hosts_.size();
    std::erase_if(hosts_, [&](const RemoteHost& h) { return h.id == id; });
    if (hosts_.size() != before) Q_EMIT hostsChanged();
    return save();
}

void RemoteHostStore::setHosts(std::vector<RemoteHost> hosts) {
    hosts_ = std::move(hosts);
    Q_EMIT hostsChanged();
}

Result<void, std::string> RemoteHostStore::save() { return RemoteHostsStore::save(hosts_, defaults()); }

}  // namespace kestrune
