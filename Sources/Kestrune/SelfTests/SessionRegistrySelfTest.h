#pragma once
#include <cstdint>

namespace kestrune::SessionRegistrySelfTest {
// The life of one pane's session record: launch, close, resume.
int32_t run();
}  // namespace kestrune::SessionRegistrySelfTest
