#pragma once
#include <cstdint>

class QObject;

namespace kestrune::MenuSelfTest {
// Opens a main window with the real menu and checks that its Edit menu sends the standard editing
// actions down the focus chain.
int32_t run();
// The same checks on a given menu bar item; nonzero with a line on standard error on the first
// fault.
int32_t check(QObject* menuBar);
}  // namespace kestrune::MenuSelfTest
