// A test program that a test starts (a death-test child, a run the test kills) may never return
// through its main: its scratch folder must be one its parent removes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include "TestSupport.h"

namespace kestrune {
namespace {

// Run only by the test below, as a program of its own that ends without its main's cleanup.
TEST(TestScratchChild, SaysWhereItsFolderIs) {
    if (!std::getenv("KESTRUNE_SCRATCH_CHILD")) GTEST_SKIP() << "run by TestScratchTest";
    std::printf("scratch %s home %s\n", testing::scratchRoot().c_str(), std::getenv("HOME"));
    std::fflush(stdout);
    std::_Exit(0);
}

TEST(TestScratchTest, AChildProgramsFolderLiesInsideItsParents) {
    const std::string parent = testing::scratchRoot().string();
    ASSERT_EQ(parent.find_first_not_of("/abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_"),
              std::string::npos)
        << "a folder name the pattern below does not take literally: " << parent;
    const std::string inside = "scratch " + parent + "/child-[^/ ]+ home " + parent + "/child-[^/ ]+/home";

    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::fprintf(stderr, "scratch %s home %s\n", testing::scratchRoot().c_str(), std::getenv("HOME"));
            std::fflush(stderr);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), inside);

    // Both through the environment: no path is spelled into the shell's command.
    ::setenv("KESTRUNE_SCRATCH_SELF", std::filesystem::read_symlink("/proc/self/exe").c_str(), 1);
    ::setenv("KESTRUNE_SCRATCH_CHILD", "1", 1);
    FILE* child = ::popen("exec \"$KESTRUNE_SCRATCH_SELF\" --gtest_filter=TestScratchChild.SaysWhereItsFolderIs", "r");
    ::unsetenv("KESTRUNE_SCRATCH_CHILD");
    ASSERT_NE(child, nullptr);
    std::string out;
    char buffer[512];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, child)) out.append(buffer, n);
    EXPECT_EQ(::pclose(child), 0) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex(inside))) << out;
}

}  // namespace
}  // namespace kestrune
