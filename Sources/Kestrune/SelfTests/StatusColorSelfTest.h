#pragma once
// The status colour self-test: which theme colour stands for each agent-pane status, workspace
// activity and added diff line, and that none is confused with the colour it must not be.
#include <ostream>
#include <vector>

#include "Themes/KestruneTheme.h"
#include "Themes/ThemePair.h"

namespace kestrune::StatusColorSelfTest {

// 0 when every check passes, else 1; the built-in themes.
int run();
// The same checks on given themes: the pane and workspace checks on `theme`, the diff checks on
// both members of every pair. Every check runs; each failure writes its own line to `err`.
int check(const KestruneTheme& theme, const std::vector<ThemePair>& diffPairs, std::ostream& out, std::ostream& err);
// Each component closer than 0.001.
bool equalColor(const KestruneTheme::RGBA& a, const KestruneTheme::RGBA& b);

}  // namespace kestrune::StatusColorSelfTest
