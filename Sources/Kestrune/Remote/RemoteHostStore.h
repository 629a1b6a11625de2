#pragma once
// The user's remote SSH hosts as an observable list, loaded from "Kestrune.remoteHosts".
// Used on the GUI thread.
#include <vector>

#include <QObject>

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

Q_SIGNALS:
    void hostsChanged();

private:
    UserDefaults* defaults_;
    std::vector<RemoteHost> hosts_;
};

}  // namespace kestrune
