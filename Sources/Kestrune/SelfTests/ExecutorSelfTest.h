#pragma once
#include <cstdint>

namespace kestrune::ExecutorSelfTest {

// The executor store persists and resolves an executor; a Claude launch is rewritten into a
// `docker run` line with the right mounts, variables and host mapping. Starts no container.
// 0 on success, 1 on failure.
int32_t run();

}  // namespace kestrune::ExecutorSelfTest
