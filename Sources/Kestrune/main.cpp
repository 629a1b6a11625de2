/*
 * Adds the UI screenshot mode to the built-in self-test modes, then hands the process to the
 * application.
 */
#include "Screenshots/UIPolishScreenshot.h"
#include "SelfTests/SelfTestModes.h"
#include "Shell/KestruneApp.h"

int main(int argc, char** argv) {
    auto builtIns = kestrune::SelfTestModes::builtIns();
    builtIns.modes.push_back(kestrune::UIPolishScreenshot::mode());
    return kestrune::KestruneApp::main(argc, argv, std::move(builtIns));
}
