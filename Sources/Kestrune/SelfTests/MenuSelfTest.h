#pragma once
#include <cstdint>

class QMenuBar;

namespace kestrune::MenuSelfTest {
// Installs the real main menu and checks that its Edit menu sends the standard editing actions
// down the focus chain.
int32_t run();
// The same checks on a given menu bar; nonzero with a line on standard error on the first fault.
int32_t check(QMenuBar* menu);
}  // namespace kestrune::MenuSelfTest
