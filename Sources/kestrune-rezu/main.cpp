#include <cstring>

#include "DaemonEntry.h"

int main(int argc, char** argv) {
    kestrune::prepareDaemonProcess();
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--self-test") == 0) kestrune::runSelfTest();
    return kestrune::serveDaemon(kestrune::socketArg(argc, argv));
}
