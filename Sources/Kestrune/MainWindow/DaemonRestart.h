#pragma once
// "Stop All & Restart Daemon": asks the old daemon to shut down with all its panes, waits until
// it no longer answers, makes sure the current daemon runs and checks that one answers. Blocking:
// run it off the GUI thread.
#include <chrono>
#include <optional>
#include <string>

namespace kestrune {

class PTYDaemonSupervisor;

namespace DaemonRestart {

struct Outcome {
    // The supervisor's version-mismatch flag afterwards.
    bool blocked = false;
    // Set when no daemon answers after the restart.
    std::optional<std::string> error;
    bool operator==(const Outcome&) const = default;
};

inline constexpr const char* noDaemonAnswers =
    "No terminal daemon answers after the restart; new panes cannot start until kestrune-ptyd runs";

// `waitLimit`: how long the old daemon may keep answering after its shutdown reply (it gives its
// panes 2 s to end before it kills them).
Outcome run(PTYDaemonSupervisor& supervisor, std::chrono::milliseconds waitLimit = std::chrono::seconds(10));

}  // namespace DaemonRestart
}  // namespace kestrune
