/*
 * Checks the arithmetic behind an animated orb, the row and section ids for voices, and the
 * splitting of markdown into prose and code. The orb test passes times in by hand, so the
 * smoothing can be compared with exact exponentials. Its objects carry state from line to line, so
 * the order of calls matters.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "Chat/ChatMarkdown.h"
#include "Chat/OrbDynamics.h"

namespace kestrune {
namespace {

TEST(OrbDynamics, LevelEnergyAndMotion) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (double quiet : {0.0, -1.0, nan, std::pow(10.0, -2.5)}) EXPECT_NEAR(OrbLevel::map(quiet), 0, 1e-9) << quiet;
    // As 20*log10 of the amplitude, 10^-2.5 is -50 dB and 10^-0.6 is -12 dB. The tested points lie
    // on a line in decibels: -31 dB gives (50 - 31) / 38 = 0.5.
    EXPECT_NEAR(OrbLevel::map(std::pow(10.0, -0.6)), 1, 1e-9);
    EXPECT_EQ(OrbLevel::map(1.0), 1);
    EXPECT_NEAR(OrbLevel::map(std::pow(10.0, -31.0 / 20)), 0.5, 1e-9);

    OrbLevel level;
    // A step as long as the time constant covers 1 - 1/e of the way: 0.05 when rising, 0.18 when
    // falling.
    EXPECT_NEAR(level.update(1.0, 0.05), 1 - std::exp(-1.0), 1e-9);
    const double before = level.level;
    level.update(1.0, 0);
    level.update(1.0, -1);
    EXPECT_EQ(level.level, before);
    level.level = 1;
    EXPECT_NEAR(level.update(0.0, 0.18), std::exp(-1.0), 1e-9);
    level.reset();
    EXPECT_EQ(level.level, 0);

    OrbEnergy energy(true, 10);
    EXPECT_EQ(energy.value(5), 1);
    EXPECT_EQ(energy.value(100), 1);
    energy.retarget(false, 11);
    EXPECT_NEAR(energy.value(11), 1, 1e-12);
    EXPECT_NEAR(energy.value(11.6), std::exp(-1.0), 1e-9);
    const OrbEnergy falling = energy;
    // Aiming at the target already set must change nothing, or the fall would start again at 12.
    energy.retarget(false, 12);
    EXPECT_EQ(energy, falling);
    energy.retarget(true, 11.6);
    EXPECT_NEAR(energy.value(11.6), std::exp(-1.0), 1e-9);
    // The rise starts from the 1/e already reached, so nothing jumps. After 0.3, its time
    // constant, the gap of 0.632 has shrunk to 0.233, giving about 0.767.
    EXPECT_NEAR(energy.value(11.9), 1 + (std::exp(-1.0) - 1) * std::exp(-1.0), 1e-9);

    EXPECT_EQ(OrbMotion(1.5).slowLevel, 1);
    EXPECT_EQ(OrbMotion(-1).slowLevel, 0);
    EXPECT_NEAR(OrbMotion::scaleFactor(0, 0), 1, 1e-12);
    EXPECT_NEAR(OrbMotion::orbitRate(0), 0.09, 1e-12);
    EXPECT_NEAR(OrbMotion::brightness(0, 0), 0.44, 1e-12);
    EXPECT_NEAR(OrbMotion::scaleFactor(1, 1), 1.188, 1e-12);
    EXPECT_NEAR(OrbMotion::orbitRate(1), 0.51, 1e-12);
    EXPECT_NEAR(OrbMotion::brightness(1, 1), 1.18, 1e-12);
    OrbMotion motion;
    motion.update(1, 0.5);
    EXPECT_NEAR(motion.slowLevel, 1 - std::exp(-1.0), 1e-9);
    motion.update(1, nan);
    EXPECT_NEAR(motion.slowLevel, 1 - std::exp(-1.0), 1e-9);
}

TEST(OnboardingVoice, Rows) {
    using namespace OnboardingVoice;
    EXPECT_EQ(micState(3), MicState::authorized);
    EXPECT_EQ(micState(0), MicState::undetermined);
    EXPECT_EQ(micState(1), MicState::denied);
    EXPECT_EQ(micState(2), MicState::denied);
    EXPECT_EQ(selectedRowID("kokoro", "v", "c"), "kokoro");
    EXPECT_EQ(selectedRowID("grok", "v", ""), "grok:");
    EXPECT_EQ(selectedRowID("OpenAI", "com.voice.alex", "c"), "avspeech:com.voice.alex");
    EXPECT_EQ(sectionID(""), "avspeech");
    EXPECT_EQ(sectionID("openai"), "openai");
}

TEST(ChatMarkdown, SplitsAtFences) {
    using ChatMarkdown::Block;
    using ChatMarkdown::blocks;
    using V = std::vector<Block>;
    const auto prose = [](std::string t) { return Block{Block::Kind::prose, std::move(t)}; };
    const auto code = [](std::string t) { return Block{Block::Kind::code, std::move(t)}; };
    EXPECT_EQ(blocks(""), V{});
    EXPECT_EQ(blocks("\n\n"), V{});
    EXPECT_EQ(blocks("   "), (V{prose("   ")}));
    EXPECT_EQ(blocks("\n\nhello *there*\n\n"), (V{prose("hello *there*")}));
    // The word after the opening fence is dropped, while indents and blank lines inside the code
    // stay.
    EXPECT_EQ(blocks("Before\n```swift\n  let x = 1\n\nlet y = 2\n```\nAfter"),
              (V{prose("Before"), code("  let x = 1\n\nlet y = 2"), prose("After")}));
    EXPECT_EQ(blocks("```\n```"), V{});
    // An indented fence counts, and one left open runs to the end of the text.
    EXPECT_EQ(blocks("Intro\n\t```\nrest\nof it"), (V{prose("Intro"), code("rest\nof it")}));
    EXPECT_EQ(blocks("inline ``` not a fence"), (V{prose("inline ``` not a fence")}));
    EXPECT_EQ(blocks("```\na\n```\n\n\n```\nb\n```"), (V{code("a"), code("b")}));
}

}  // namespace
}  // namespace kestrune
