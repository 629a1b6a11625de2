#pragma once
// What the terminal emulator tests share: a recorder of what the screen tells, and its fixtures.
#include <string>
#include <string_view>

#include "Platform/TerminalEmulator.h"
#include "TestSupport.h"

namespace kestrune::testing {

struct EmulatorRecorder {
    std::string typed, replies, clipboard, title;
    int bells = 0;
    explicit EmulatorRecorder(TerminalEmulator& t) {
        auto& cb = t.callbacks();
        cb.output = [this](std::string_view b, bool reply) { (reply ? replies : typed).append(b); };
        cb.clipboardWrite = [this](const std::string& b) { clipboard = b; };
        cb.title = [this](const std::string& s) { title = s; };
        cb.bell = [this] { ++bells; };
    }
};

inline std::string terminalFixture(const std::string& name) { return readFile(fixturesDir() / "Terminal" / name); }

}  // namespace kestrune::testing
