#pragma once
#include <cstdint>

namespace kestrune::DetectionSelfTest {
// Screen inference for panes without hooks, and its interplay with hook-reported status.
int32_t run();
}  // namespace kestrune::DetectionSelfTest
