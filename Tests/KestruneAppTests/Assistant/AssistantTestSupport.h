#pragma once
// The assistant tests' ground: a recording speaker, a launcher state reset per test, and fake
// brain programs put first on the launcher's PATH.
#include <filesystem>
#include <string>
#include <vector>

#include "../Shell/ShellTestApp.h"
#include "Assistant/BrainLauncher.h"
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

// No background PATH capture races a test: it counts as started, and nothing is captured.
inline void resetLauncher() {
    shellApp();
    BrainLauncher::pathResolutionStarted() = true;
    BrainLauncher::cachedLoginPATH().reset();
}

// A folder of fake agent programs, first on the PATH every brain command runs with.
inline std::filesystem::path fakeBrainPATH() {
    const auto bin = makeTempDir("fake-brains");
    BrainLauncher::cachedLoginPATH() = bin.string() + ":/usr/local/bin:/usr/bin:/bin";
    return bin;
}

}  // namespace kestrune::testing
