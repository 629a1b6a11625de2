/*
 * Covers two small readers of git output and the texts made from them: line totals from numstat,
 * and the staged paths from porcelain status. Each is tried on written samples and then on the
 * output of a temporary repository.
 */
#include <gtest/gtest.h>

#include "Git/DiffStat.h"
#include "Git/MergePrecondition.h"
#include "GitTestRepo.h"

namespace kestrune {
namespace {

TEST(DiffStatParser, ReadsNumstatLines) {
    EXPECT_EQ(DiffStatParser::parse(""), (DiffStat{}));
    EXPECT_TRUE(DiffStatParser::parse("").isEmpty());
    // The fields are files, additions and deletions. A binary file shows dashes and counts as a
    // file with no lines.
    EXPECT_EQ(DiffStatParser::parse("3\t1\tsrc/a.c\n-\t-\tlogo.png\n"), (DiffStat{2, 3, 1}));
    // Only the last two lines are usable: 5 + 2 gives 7 additions and 5 - 1 gives 4 deletions.
    EXPECT_EQ(DiffStatParser::parse("x\t1\ta\n\t2\tb\n4\tonly-one-tab\n5\t5\tname\twith\ttabs\n+2\t-1\tsigned\n"), (DiffStat{2, 7, 4}));
    // Twenty nines do not fit in 64 bits, so the line is skipped.
    EXPECT_EQ(DiffStatParser::parse("99999999999999999999\t1\thuge\n"), (DiffStat{}));
    EXPECT_EQ((DiffStat{4, 120, 7}).summary(), "+120 \u22127");
    EXPECT_EQ((DiffStat{}).summary(), "+0 \u22120");
}

TEST(DiffStatParser, ReadsRealNumstatOutput) {
    testing::GitTestRepo repo;
    repo.write("a.txt", "1\n2\n3\n");
    repo.write("bin.dat", std::string("\0\1\2", 3));
    repo.commitAll("base");
    repo.write("a.txt", "1\ntwo\n3\n4\n");
    repo.write("bin.dat", std::string("\0\1\3", 3));
    EXPECT_EQ(DiffStatParser::parse(repo.git({"diff", "--numstat"})), (DiffStat{2, 2, 1}));
}

TEST(MergePrecondition, StagedEntriesOfPorcelainOutput) {
    // The first status column is the index, so " M" is not staged but "MM" is. A rename yields its
    // new name.
    EXPECT_EQ(MergePrecondition::stagedEntries("M  a.txt\n M b.txt\nMM c.txt\n?? d.txt\n!! e/\nR  old.txt -> new.txt\nA  \n"),
              (std::vector<std::string>{"a.txt", "c.txt", "new.txt"}));

    testing::GitTestRepo repo;
    repo.write("one.txt", "1\n");
    repo.write("two.txt", "2\n");
    repo.commitAll("base");
    repo.git({"mv", "one.txt", "uno.txt"});
    repo.write("two.txt", "changed\n");
    repo.write("new.txt", "new\n");
    repo.git({"add", "new.txt"});
    repo.write("untracked.txt", "u\n");
    EXPECT_EQ(MergePrecondition::stagedEntries(repo.git({"status", "--porcelain"})),
              (std::vector<std::string>{"new.txt", "uno.txt"}));

    EXPECT_EQ(MergePrecondition::stagedEntriesMessage({"a", "b"}),
              "Staged changes in the main repo would be swept into the squash commit: a, b. Commit or unstage them first.");
    // Only three names are spelled out; the other two become a count.
    EXPECT_EQ(MergePrecondition::stagedEntriesMessage({"a", "b", "c", "d", "e"}),
              "Staged changes in the main repo would be swept into the squash commit: a, b, c (+2 more). Commit or "
              "unstage them first.");
}

}  // namespace
}  // namespace kestrune
