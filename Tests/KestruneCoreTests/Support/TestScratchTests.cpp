// A death-test child runs the test program again and never returns through its main: its
// scratch folder must be one its parent removes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "TestSupport.h"

namespace kestrune {
namespace {

TEST(TestScratchTest, ADeathTestChildsFolderLiesInsideItsParents) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string parent = testing::scratchRoot().string();
    ASSERT_EQ(parent.find_first_not_of("/abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_"),
              std::string::npos)
        << "a folder name the pattern below does not take literally: " << parent;
    EXPECT_EXIT(
        {
            std::fprintf(stderr, "scratch %s home %s\n", testing::scratchRoot().c_str(), std::getenv("HOME"));
            std::fflush(stderr);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "scratch " + parent + "/child-[^/ ]+ home " + parent + "/child-[^/ ]+/home");
}

}  // namespace
}  // namespace kestrune
