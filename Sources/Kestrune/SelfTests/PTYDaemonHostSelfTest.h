#pragma once
#include <cstdint>

namespace kestrune::PTYDaemonHostSelfTest {
// A shell in a private daemon through the real supervisor and terminal hosts: typing, Ctrl-C,
// a dropped stream repaired, adoption with replay, displacement under load, stop.
int32_t run();
}  // namespace kestrune::PTYDaemonHostSelfTest
