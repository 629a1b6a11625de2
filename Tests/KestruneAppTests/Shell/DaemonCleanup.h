#pragma once
// Ending the kestrune-ptyd a test started, so that none outlives it.
#include <csignal>
#include <fstream>
#include <string>

#include "DaemonWire/DaemonPTYClient.h"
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

// Stops every pane and the daemon; one that does not go within five seconds is killed.
inline void stopDaemon(PTYDaemonSupervisor& supervisor) {
    auto hello = supervisor.client()->hello();
    supervisor.stopAllAndShutdown();
    if (hello && !waitUntil([&] { return processGone(hello->daemonPID); }, std::chrono::seconds(5)))
        ::kill(hello->daemonPID, SIGKILL);
}

}  // namespace kestrune::testing
