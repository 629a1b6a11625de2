// libFuzzer harness: see FuzzTargets.h.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "FuzzMain.h"
#include "FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (auto failure = kestrune::fuzz::terminalDirect(std::string_view(reinterpret_cast<const char*>(data), size))) {
        std::fprintf(stderr, "%s\n", failure->c_str());
        // Aborting makes libFuzzer report a crash and keep the input; the message has to be
        // printed before that.
        std::abort();
    }
    return 0;
}
