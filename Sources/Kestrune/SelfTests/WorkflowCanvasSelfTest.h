#pragma once
#include <cstdint>

namespace kestrune::WorkflowCanvasSelfTest {

// The workflow self-test of the application flag: the runner's scenarios first (their failure
// is the mode's status), then the board editor drawn in a window and the link briefs.
int32_t run();

}  // namespace kestrune::WorkflowCanvasSelfTest
