// Replays the inputs kept beside the fuzz harnesses (seeds, and every input that ever crashed
// one) through the same readers, in the normal build.
#include <filesystem>

#include <gtest/gtest.h>

#include "../../Fuzz/JSONTarget.cpp"
#include "../../Fuzz/StreamTargets.cpp"
#include "../../Fuzz/WireTargets.cpp"
#include "TestSupport.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;

TEST(FuzzRegression, KeptInputsAreReadWithoutFailure) {
    using Target = std::optional<std::string> (*)(std::string_view);
    const std::pair<const char*, Target> harnesses[] = {{"JSON", fuzz::json},
                                                        {"DaemonWire", fuzz::daemonWire},
                                                        {"AutomationWire", fuzz::automationWire},
                                                        {"StreamAdapters", fuzz::streamAdapters}};
    for (const auto& [name, target] : harnesses) {
        size_t replayed = 0;
        for (const auto& entry : fs::directory_iterator(testing::fixturesDir() / "Fuzz" / name)) {
            auto failure = target(testing::readFile(entry.path()));
            EXPECT_FALSE(failure) << entry.path() << ": " << failure.value_or("");
            ++replayed;
        }
        EXPECT_GT(replayed, 0u) << name;
    }
}

}  // namespace
}  // namespace kestrune
