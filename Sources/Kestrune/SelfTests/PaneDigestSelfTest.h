#pragma once
#include <cstdint>

namespace kestrune::PaneDigestSelfTest {

// Drives a private digest store whose reply source is a fixed string: which kinds get digests,
// forgetting, narrowing to live panes, and the generation guard of the delayed re-read.
// 0 on success, 1 at the first failure.
int32_t run();

}  // namespace kestrune::PaneDigestSelfTest
