#include <gtest/gtest.h>

#include <sstream>

#include "SelfTests/StatusColorSelfTest.h"

namespace kestrune {
namespace {

using RGBA = KestruneTheme::RGBA;

TEST(StatusColorSelfTest, BuiltInThemesPass) {
    std::ostringstream out, err;
    EXPECT_EQ(StatusColorSelfTest::check(KestruneTheme::controlRoomDark(), ThemePair::defaultPairs(), out, err), 0) << err.str();
    EXPECT_EQ(out.str(), "status color self-test passed\n");
    EXPECT_EQ(err.str(), "");
}

TEST(StatusColorSelfTest, ColoursCloserThanAThousandthAreEqual) {
    RGBA a{0.5, 0.5, 0.5, 1};
    EXPECT_TRUE(StatusColorSelfTest::equalColor(a, RGBA{0.5009, 0.5, 0.5, 1}));
    EXPECT_FALSE(StatusColorSelfTest::equalColor(a, RGBA{0.5, 0.5, 0.5, 0.9985}));
    EXPECT_FALSE(StatusColorSelfTest::equalColor(a, RGBA{0.5, 0.502, 0.5, 1}));
}

// A theme whose running and blocked colours are one colour cannot tell those states apart: the
// pane and workspace checks that cross them fail, each with its own line, while the diff check,
// which cannot tell done from running either, is skipped.
TEST(StatusColorSelfTest, IndistinguishableTokensFailEachCrossedCheck) {
    KestruneTheme theme = KestruneTheme::controlRoomDark();
    theme.status.blocked = theme.status.running;
    ThemePair pair{theme, theme};
    pair.dark.status.done = pair.dark.status.running;
    std::ostringstream out, err;
    EXPECT_EQ(StatusColorSelfTest::check(theme, {pair}, out, err), 1);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(),
              "status color self-test failed: AgentPane.running still maps to the crossed token\n"
              "status color self-test failed: WorkspaceActivity.question still maps to the crossed token\n");
}

}  // namespace
}  // namespace kestrune
