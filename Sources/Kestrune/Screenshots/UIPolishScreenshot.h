#pragma once
// `--screenshot-ui <folder>`: the application's surfaces rendered from fixture data into PNG
// files, on scratch stores only.
#include <string>

#include "Shell/KestruneApp.h"

namespace kestrune::UIPolishScreenshot {

// Every shot in its order; 0 when all were written, 1 otherwise (also when the folder cannot be made).
int run(const std::string& outputDir);
// The flag's entry for the shell's table.
KestruneApp::BuiltInMode mode();

}  // namespace kestrune::UIPolishScreenshot
