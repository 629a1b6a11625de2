#pragma once
#include <cstdint>

namespace kestrune::InputSignalSelfTest {
// Only what the user types into a pane counts as input; the emulator's own answers do not.
int32_t run();
}  // namespace kestrune::InputSignalSelfTest
