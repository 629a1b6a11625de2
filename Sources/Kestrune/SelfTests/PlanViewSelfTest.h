#pragma once
#include <cstdint>

namespace kestrune::PlanViewSelfTest {

// Parses the plan fixture of the source tree (the current directory), renders the plan page,
// reads it back and inspects it; 0 on success, 1 on failure.
int32_t run();

}  // namespace kestrune::PlanViewSelfTest
