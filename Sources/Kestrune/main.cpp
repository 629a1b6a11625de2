#include "Shell/KestruneApp.h"

int main(int argc, char** argv) {
    kestrune::KestruneApp::main(argc, argv);
    return 0;
}
