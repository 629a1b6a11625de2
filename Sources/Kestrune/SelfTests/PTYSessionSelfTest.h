#pragma once
#include <cstdint>

namespace kestrune::PTYSessionSelfTest {
// Output, typed input and a raw control byte through a child on a pseudo-terminal of its own.
int32_t run();
}  // namespace kestrune::PTYSessionSelfTest
