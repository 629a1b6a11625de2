#pragma once
// The built-in self-test modes and the --open-diff-review fixture, handed to the shell by main():
// the shell sits below this folder and never includes it.
#include "Shell/KestruneApp.h"

namespace kestrune::SelfTestModes {

KestruneApp::BuiltIns builtIns();

}  // namespace kestrune::SelfTestModes
