#pragma once
#include <cstdint>

namespace kestrune::GraphReviveSelfTest {
// A graph page whose content process dies comes back drawing the last graph, unasked.
int32_t run();
}  // namespace kestrune::GraphReviveSelfTest
