#pragma once
// Ending the kestrune-ptyd a test started, so that none outlives it.
#include <QThreadPool>
#include <csignal>
#include <fstream>
#include <string>

#include "DaemonWire/DaemonPTYClient.h"
#include "Panes/HostRequestQueue.h"
#include "Panes/PTYDaemonSupervisor.h"
#include "TestSupport.h"

namespace kestrune::testing {

// Gone, or only a zombie waiting for whoever adopted it.
inline bool processGone(int pid) {
    if (pid <= 0 || ::kill(pid, 0) != 0) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// Stops every pane and the daemon; one that does not go within five seconds is killed. As when
// the application quits, no daemon starts meanwhile: a launch the test left on its way (a pane
// that appeared as the test ended) would otherwise start one after the stop, whose pane nothing
// ends. Launches already running finish first, so that their panes are stopped too.
inline void stopDaemon(PTYDaemonSupervisor& supervisor) {
    PTYDaemonSupervisor::refuseNewDaemons();
    HostRequestQueue::requestPool().waitForDone(30000);
    auto hello = supervisor.client()->hello();
    supervisor.stopAllAndShutdown();
    if (hello && !waitUntil([&] { return processGone(hello->daemonPID); }, std::chrono::seconds(5)))
        ::kill(hello->daemonPID, SIGKILL);
    PTYDaemonSupervisor::refuseNewDaemons(false);
}

}  // namespace kestrune::testing
