#pragma once
// The assistant tests' ground: a recording speaker, a launcher state reset per test, and fake
// brain programs put first on the launcher's PATH.
#include <filesystem>
#include <string>
#include <vector>

#include "../Shell/ShellTestApp.h"
#include "Assistant/BrainLauncher.h"
#include "Support/LoginEnvironment.h"
#include "TestSupport.h"
#include "Voice/SpeechOutput.h"

namespace kestrune::testing {

class RecordingSpeech : public SpeechOutput {
public:
    std::vector<std::string> spoken;
    int stops = 0;
    void speak(const std::string& text) override { spoken.push_back(text); }
    void stop() override { ++stops; }
};

// The login environment counts as known (this process's own), so no capture races a test.
inline void resetLauncher() {
    shellApp();
    LoginEnvironment::shared().settle(LoginEnvironment::baseEnvironment());
}

// A folder of fake agent programs, first on the PATH every brain command runs with.
inline std::filesystem::path fakeBrainPATH() {
    const auto bin = makeTempDir("fake-brains");
    auto environment = LoginEnvironment::baseEnvironment();
    environment["PATH"] = bin.string() + ":/usr/local/bin:/usr/bin:/bin";
    LoginEnvironment::shared().settle(environment);
    return bin;
}

}  // namespace kestrune::testing
