#pragma once
// Whether the agent programs a board needs are installed: looked for on the PATH the user's
// login shell sets up, resolved once per process and cached. No lock is held while the shell
// runs: a caller with a cached PATH never waits for another's shell.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Workflow/WorkflowPreflight.h"

namespace kestrune::WorkflowProviderReadiness {

inline constexpr std::chrono::seconds refreshInterval{20};
inline constexpr std::chrono::seconds shellTimeout{5};

// Starts the first resolution in the background, once per process.
void warm();
// A fresh resolution unless the cached one is younger than 20 s. Blocks while the shell runs:
// callers on the GUI thread run it on a worker.
void refreshLoginPATH();
// The board's missing programs after one refresh. Blocking like refreshLoginPATH().
std::vector<WorkflowPreflight::Missing> missingProviders(const WorkflowBoard& board);
// Thread-safe; resolves the PATH first when nothing is cached yet.
bool isProviderReady(const std::string& profileID);
// Whether a PATH has been resolved, so a check costs only file probes.
bool hasResolvedPATH();
// The cached login PATH, resolving it when there is none.
std::string loginPATH();

// The PATH in a login shell's output: the last line holding "/", else the whole trimmed output,
// else the fallback.
std::string pathFromShellOutput(const std::string& output, const std::string& fallback);
std::string fallbackPATH();
// Tests: the shell to ask (default the user's login shell), forgetting the cache, and making
// the cached PATH old enough for the next refresh to ask the shell again.
void setShellForTesting(std::optional<std::string> shell);
void resetForTesting();
void expireForTesting();

}  // namespace kestrune::WorkflowProviderReadiness
