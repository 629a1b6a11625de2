// The daemon's log stays capped however long it runs: the full file is kept as rezu.log.1 and
// a new one begins; nothing of the newest lines is lost.
#include <gtest/gtest.h>

#include "DaemonLog.h"
#include "TestSupport.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;

size_t countOf(const std::string& text, const std::string& word) {
    size_t n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
    return n;
}

TEST(DaemonLog, RotatesAtItsLimitAndKeepsOneOldFile) {
    auto dir = testing::makeTempDir("rezu-log");
    auto log = dir / "rezu.log";
    auto kept = dir / "rezu.log.1";
    // Each line is about 40 bytes: the limit of 400 is reached every ten lines or so.
    DaemonLog::open(log, 400);
    for (int i = 0; i < 100; ++i) DaemonLog::write("line " + std::to_string(i));
    DaemonLog::write("the last line");

    ASSERT_TRUE(fs::exists(kept));
    EXPECT_FALSE(fs::exists(dir / "rezu.log.2"));
    EXPECT_LT(fs::file_size(log), 400u);
    EXPECT_GE(fs::file_size(kept), 400u);
    EXPECT_LT(fs::file_size(kept), 400u + 64u);
    auto newest = testing::readFile(log), older = testing::readFile(kept);
    // The newest lines are in the two files, in order, each line whole and once.
    std::string both = older + newest;
    EXPECT_NE(both.find("] line 99\n"), std::string::npos);
    EXPECT_LT(both.find("] line 98\n"), both.find("] line 99\n"));
    EXPECT_EQ(countOf(both, "] line 99\n"), 1u);
    EXPECT_EQ(both.back(), '\n');
    EXPECT_NE(both.find("the last line"), std::string::npos);
    EXPECT_EQ(fs::status(log).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    // A daemon that starts again appends to the file it finds.
    DaemonLog::open(log, 4000);
    DaemonLog::write("after a restart");
    EXPECT_EQ(testing::readFile(log), newest + testing::readFile(log).substr(newest.size()));
    EXPECT_NE(testing::readFile(log).find("after a restart"), std::string::npos);
    DaemonLog::open(dir / "closed" / "rezu.log");  // leaves the scratch folder's files alone
}

}  // namespace
}  // namespace kestrune
