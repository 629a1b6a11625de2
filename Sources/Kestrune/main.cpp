#include "Shell/KestruneApp.h"

int main(int argc, char** argv) { return kestrune::KestruneApp::main(argc, argv); }
