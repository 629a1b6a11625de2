#pragma once
#include <cstdint>

namespace kestrune::MemoryGraphSelfTest {
// The graph pane's sources end to end: a fixture memory database and two notes, read, scoped
// and merged, checked node by node and edge by edge.
int32_t run();
}  // namespace kestrune::MemoryGraphSelfTest
