#pragma once
// The daemon's running panes and their processes, for a caller that asks every few seconds (the
// screen status poll). The daemon is asked with hello on one kept connection, and only after its
// watchPanes connection said the table changed: a poll that finds nothing new costs one read of
// this process and never wakes the daemon. A daemon of an older version, which knows no
// watchPanes, is asked at every call, as before; its answer is decoded only when it differs from
// the last one. Not thread-safe: one caller at a time.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "DaemonWire/DaemonControlConnection.h"

namespace kestrune {

class DaemonPaneTable {
public:
    struct Pane {
        std::string paneID;
        int32_t pid = 0;
        bool operator==(const Pane&) const = default;
    };

    DaemonPaneTable() = default;
    ~DaemonPaneTable();
    DaemonPaneTable(const DaemonPaneTable&) = delete;
    DaemonPaneTable& operator=(const DaemonPaneTable&) = delete;

    // The running panes of the daemon `control` names; none when it could not be asked.
    const std::vector<Pane>& running(const AutomationClient& control);

    // The hello requests sent so far.
    int asked() const { return asked_; }
    // Whether the daemon tells of its changes.
    bool watching() const { return watchFD_ >= 0; }

private:
    // Opens the watch on the daemon; false when it could not be opened.
    bool watch(const AutomationClient& control);
    // True when a notice came, or the watch ended, since the last look.
    bool changed();
    void closeWatch();

    DaemonControlConnection connection_;
    int watchFD_ = -1;
    std::string watchPath_;
    std::string answer_;  // the last hello answer decoded; empty: none
    std::vector<Pane> panes_;
    int32_t daemonPID_ = 0;
    // The daemon that refused the watch (0 while not yet known): not asked again.
    std::optional<int32_t> refusedBy_;
    int asked_ = 0;
};

}  // namespace kestrune
