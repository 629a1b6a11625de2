// Replays the inputs that ever failed the terminal fuzz harness (a hang, a cursor off the screen)
// through the same script, in the normal build.
#include <filesystem>

#include <gtest/gtest.h>

#include "../../Fuzz/TerminalTarget.cpp"
#include "TestSupport.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;

TEST(TerminalFuzzRegression, KeptInputsRunWithoutFailure) {
    size_t replayed = 0;
    for (const auto& entry : fs::directory_iterator(testing::fixturesDir() / "Fuzz" / "Terminal")) {
        auto failure = fuzz::terminal(testing::readFile(entry.path()));
        EXPECT_FALSE(failure) << entry.path() << ": " << failure.value_or("");
        ++replayed;
    }
    EXPECT_GT(replayed, 0u);
}

}  // namespace
}  // namespace kestrune
