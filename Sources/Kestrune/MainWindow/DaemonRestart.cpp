#include "MainWindow/DaemonRestart.h"

#include <thread>

#include "DaemonWire/DaemonPTYClient.h"
#include "Panes/DaemonWatch.h"
#include "Panes/PTYDaemonSupervisor.h"
#include "Support/Log.h"

namespace kestrune::DaemonRestart {

Outcome run(PTYDaemonSupervisor& supervisor, std::chrono::milliseconds waitLimit) {
    const auto& client = *supervisor.client();
    DaemonWatch::expectEnd();  // the user asked for this end
    (void)client.call<OKResult>(PTYDaemonMethod::shutdown, NoParams{});
    // A new daemon started while the old one still answers would find it and stay blocked.
    auto deadline = std::chrono::steady_clock::now() + waitLimit;
    while (client.hello() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    supervisor.ensureRunning();
    Outcome outcome;
    outcome.blocked = supervisor.blockedByVersionMismatch();
    if (!client.hello()) {
        outcome.error = noDaemonAnswers;
        log::error("DaemonRestart", noDaemonAnswers);
    }
    return outcome;
}

}  // namespace kestrune::DaemonRestart
