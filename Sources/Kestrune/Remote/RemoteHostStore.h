#pragma once
// The user's remote SSH hosts as an observable list, loaded from and saved to
// "Kestrune.remoteHosts". The user interface's only writer of that list. GUI thread.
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
    const RemoteHost* host(const std::string& id) const;
    UserDefaults& defaults() const;

    // Replaces the host with the same id in place, or appends it; then saves the whole list. A
    // record that cannot be used (a destination beginning with "-", an unsafe socket path) is
    // refused with the reason, and nothing changes.
    Result<void, std::string> addOrUpdate(const RemoteHost& host);
    // Removes every host with that id and saves the list (also when none had it).
    Result<void, std::string> remove(const std::string& id);
    // Publishes without saving; the next addOrUpdate or remove saves what the list then holds.
    void setHosts(std::vector<RemoteHost> hosts);

Q_SIGNALS:
    void hostsChanged();

private:
    Result<void, std::string> save();
    UserDefaults* defaults_;
    std::vector<RemoteHost> hosts_;
};

}  // namespace kestrune
