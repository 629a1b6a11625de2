#include <gtest/gtest.h>

#include <string>

#include "Platform/FirstFrameGate.h"

namespace kestrune {
namespace {

// Held, the work waits and runs in the order given when the gate opens; work that work queues
// then, or anything given after, runs at once; opening again runs nothing twice.
TEST(FirstFrameGate, HeldWorkRunsOnceInOrderWhenTheGateOpens) {
    std::string ran;
    platform::afterFirstFrame([&] { ran += "now "; });
    EXPECT_EQ(ran, "now ");  // never held: at once

    platform::holdUntilFirstFrame();
    platform::afterFirstFrame([&] { ran += "a "; });
    platform::afterFirstFrame([&] {
        ran += "b ";
        platform::afterFirstFrame([&] { ran += "inner "; });
    });
    platform::afterFirstFrame(nullptr);
    EXPECT_EQ(ran, "now ");
    platform::openFirstFrameGate();
    EXPECT_EQ(ran, "now a b inner ");
    platform::afterFirstFrame([&] { ran += "after "; });
    platform::openFirstFrameGate();
    EXPECT_EQ(ran, "now a b inner after ");
}

}  // namespace
}  // namespace kestrune
