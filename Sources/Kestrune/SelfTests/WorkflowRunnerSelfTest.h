#pragma once
#include <cstdint>

namespace kestrune::WorkflowRunnerSelfTest {

// Runs the workflow runner's scenarios against an in-memory store and fake agent turns;
// 0 when all pass, 1 at the first failure (one line on standard error).
int32_t run();

}  // namespace kestrune::WorkflowRunnerSelfTest
