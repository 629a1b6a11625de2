#pragma once
// The user's remote SSH hosts as an observable list, loaded from "Kestrune.remoteHosts".
// Used on the GUI thread.
#include <optional>
#include <string>
#include <vector>

#include <QObject>

#include "Support/Result.h"
#include "Workspace/RemoteHost.h"

namespace kestrune {

class UserDefaults;

class RemoteHostStore : public QObject {
    Q_OBJECT
public:
    // Over the given defaults, which must outlive the store; nullptr: the standard defaults,
    // looked up on each use.
    explicit RemoteHostStore(UserDefaults* defaults, QObject* parent = nullptr);

    const std::vector<RemoteHost>& hosts() const { return hosts_; }
    UserDefaults& defaults() const;
    std::optional<RemoteHost> host(const std::string& id) const;
    // Replaces the host with the same id in place or appends it, and saves the list; an unusable
    // record is refused and nothing changes.
    Result<void, std::string> addOrUpdate(const RemoteHost& host);
    void remove(const std::string& id);

Q_SIGNALS:
    void hostsChanged();

private:
    UserDefaults* defaults_;
    std::vector<RemoteHost> hosts_;
};

}  // namespace kestrune
