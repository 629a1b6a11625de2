#pragma once
#include <cstdint>

namespace kestrune::StatusWatcherSelfTest {
// The status-signalling set-up the status centre provisions for agents: status files, hook
// settings, notify script, plugin, command shims (run against fake agent programs), pane
// environments and the memory entry merged into the opencode configuration.
int32_t run();
}  // namespace kestrune::StatusWatcherSelfTest
