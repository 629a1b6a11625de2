#pragma once
// The real claude, codex and opencode programs for tests: where scripts/setup installed them (pinned in
// scripts/agent-pins), a private HOME seeded as their user, and the environment that keeps them
// on the loopback model service and off the network.
//
//   KESTRUNE_REQUIRE_AGENT(RealAgent::claude);   // skips, or fails under CI=true, when missing
//   LoopbackModelService service;
//   realAgents::seedHome(paths::home(), service, {folder});
//   realAgents::useOffline(service);            // before the daemon starts, so panes inherit it
//   realAgents::putOnPath();                     // their folders first on the login shells' PATH
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LoopbackModelService.h"

namespace kestrune::testing {

enum class RealAgent { claude, codex, opencode };

namespace realAgents {

// The program as a user runs it (npm's launcher), or nothing when it is not installed.
std::optional<std::filesystem::path> program(RealAgent agent);
std::string pinnedVersion(RealAgent agent);
// Why the program cannot run here; empty when it can.
std::string missing(RealAgent agent);
// Whether a missing program fails the test rather than skipping it (CI=true).
bool required();

// What the user has done in each program's first run; all of it unless said otherwise.
struct FirstRun {
    bool keyApproved = true;     // claude: the key in the environment approved
    bool foldersTrusted = true;  // both: each folder trusted (codex asks only in a git repository)
    bool offersSeen = true;      // claude: the auto-mode offer seen
    bool signedIn = true;        // codex: the loopback provider configured (else its sign-in picker)
    bool manualMode = true;      // claude: manual mode chosen (else auto mode, as without settings)
    bool bypassAccepted = true;  // claude: the warning of running with every permission granted accepted
};
inline FirstRun notFinished() { return {false, false, false, false, true, false}; }

// Writes ~/.claude.json, ~/.claude/settings.json and ~/.codex/config.toml under `home`, and
// opencode's opencode.json in the configuration folder (XDG_CONFIG_HOME, else ~/.config). With a
// `hookLog`, the user's own claude settings append each hook's input to it, one line each.
void seedHome(const std::filesystem::path& home, const LoopbackModelService& service,
              const std::vector<std::filesystem::path>& folders, FirstRun firstRun = {},
              const std::optional<std::filesystem::path>& hookLog = std::nullopt);
// How many hooks of `event` the log holds.
int hooksRun(const std::filesystem::path& hookLog, const std::string& event);
// Sets the environment the programs read: the service's address, a key, no telemetry, no
// updates, downloads or default plugins, short retries, and a sandbox (the tests run as root, to whom claude refuses its
// flag that grants every permission elsewhere). Processes started afterwards (the daemon, its
// panes) inherit it.
void useOffline(const LoopbackModelService& service);
// Puts the installed programs' folders first on this process's and the login shells' PATH.
void putOnPath();
// Ends what codex leaves running under `home` (its app-server daemon); waits until it is gone.
void stopLeftovers(const std::filesystem::path& home);

// The key the seeded home approves.
const char* apiKey();

}  // namespace realAgents
}  // namespace kestrune::testing

// Skips the test (fails it under CI=true) unless the program is installed.
#define KESTRUNE_REQUIRE_AGENT(agent)                                                                         \
    do {                                                                                                      \
        const std::string kestruneMissing = ::kestrune::testing::realAgents::missing(agent);                  \
        if (!kestruneMissing.empty()) {                                                                       \
            if (::kestrune::testing::realAgents::required()) FAIL() << kestruneMissing;                       \
            GTEST_SKIP() << kestruneMissing;                                                                  \
        }                                                                                                     \
    } while (0)
