#pragma once
#include <cstdint>

namespace kestrune::MemoryServerSupervisorSelfTest {
// The probe the supervisor adopts by, and its reading of login-shell output for node.
int32_t run();
}  // namespace kestrune::MemoryServerSupervisorSelfTest
