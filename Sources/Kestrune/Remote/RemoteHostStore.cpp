#include "Remote/RemoteHostStore.h"

#include "Support/UserDefaults.h"

namespace kestrune {

RemoteHostStore::RemoteHostStore(UserDefaults* defaults, QObject* parent)
    : QObject(parent), defaults_(defaults), hosts_(RemoteHostsStore::load(this->defaults())) {}

UserDefaults& RemoteHostStore::defaults() const { return defaults_ ? *defaults_ : UserDefaults::standard(); }

std::optional<RemoteHost> RemoteHostStore::host(const std::string& id) const {
    for (const auto& h : hosts_)
        if (h.id == id) return h;
    return std::nullopt;
}

Result<void, std::string> RemoteHostStore::addOrUpdate(const RemoteHost& host) {
    auto list = hosts_;
    bool replaced = false;
    for (auto& h : list)
        if (h.id == host.id) {
            h = host;
            replaced = true;
            break;
        }
    if (!replaced) list.push_back(host);
    if (auto saved = RemoteHostsStore::save(list, defaults()); !saved) return saved;
    hosts_ = std::move(list);
    Q_EMIT hostsChanged();
    return {};
}

void RemoteHostStore::remove(const std::string& id) {
    std::vector<RemoteHost> list;
    for (const auto& h : hosts_)
        if (h.id != id) list.push_back(h);
    if (list.size() == hosts_.size()) return;
    (void)RemoteHostsStore::save(list, defaults());
    hosts_ = std::move(list);
    Q_EMIT hostsChanged();
}

}  // namespace kestrune
