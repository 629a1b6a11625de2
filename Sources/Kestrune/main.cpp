#include "SelfTests/SelfTestModes.h"
#include "Shell/KestruneApp.h"

int main(int argc, char** argv) {
    return kestrune::KestruneApp::main(argc, argv, kestrune::SelfTestModes::builtIns());
}
