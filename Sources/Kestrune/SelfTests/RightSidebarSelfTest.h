#pragma once
// --self-test-right-sidebar: the launch menu without the janitor, the janitor footer's text, the
// sidebar toggle on the real window, and the assistant transcript's folding on a scripted brain.
#include <cstdint>

namespace kestrune::RightSidebarSelfTest {
int32_t run();
}  // namespace kestrune::RightSidebarSelfTest
