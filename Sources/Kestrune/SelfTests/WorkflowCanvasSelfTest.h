#pragma once
#include <cstdint>

namespace kestrune::WorkflowCanvasSelfTest {

// The workflow self-test of the application flag: the runner's scenarios first; a failure there
// is the mode's status.
int32_t run();

}  // namespace kestrune::WorkflowCanvasSelfTest
