#pragma once
// kestrune-ptyd --self-test: a daemon in this process on a scratch socket, driven end to end over
// real connections. Prints "rezu self-test passed", or one "rezu self-test failed: ..." line on
// standard error.
#include <cstdint>

namespace kestrune::PTYDaemonSelfTest {

int32_t run();

}  // namespace kestrune::PTYDaemonSelfTest
