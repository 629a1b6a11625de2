#pragma once
#include <cstdint>

namespace kestrune::UsageTrackerSelfTest {
// Transcript to token usage and cost per pane, through the session registry and the tracker.
int32_t run();
}  // namespace kestrune::UsageTrackerSelfTest
