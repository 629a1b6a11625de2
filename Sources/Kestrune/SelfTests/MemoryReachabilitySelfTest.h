#pragma once
#include <cstdint>

namespace kestrune::MemoryReachabilitySelfTest {
// The port probe and its 5-second reachability cache against a loopback listener.
int32_t run();
}  // namespace kestrune::MemoryReachabilitySelfTest
