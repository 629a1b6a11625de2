#include "Platform/FontConfigWarmUp.h"

#include <thread>

#include "Platform/SharedLibrary.h"

namespace kestrune::platform {

namespace {
// fontconfig's entry point; the library is already mapped for Qt's text.
using FcInitFunction = int();
}  // namespace

void warmFontConfiguration() {
    static SharedLibrary fontconfig({"libfontconfig.so.1"});
    auto* init = fontconfig.function<FcInitFunction>("FcInit");
    if (!init) return;
    // The library publishes the loaded configuration atomically: a caller that comes meanwhile
    // loads its own, and one of the two is kept.
    std::thread([init] { init(); }).detach();
}

}  // namespace kestrune::platform
