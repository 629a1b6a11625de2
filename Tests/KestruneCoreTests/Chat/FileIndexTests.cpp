/*
 * Tests the sources of @ completion and the matching of finished mentions. WorkspaceFileIndex
 * walks a real temporary folder and ranks the paths it is given against a query, MentionCompletion
 * builds the token to insert, and MentionExpander finds known pane names in a text.
 */
#include <gtest/gtest.h>

#include "Chat/WorkspaceFileIndex.h"
#include "TestSupport.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;

TEST(WorkspaceFileIndex, ListsBreadthFirstWithoutHiddenOrLinks) {
    const fs::path root = testing::makeTempDir();
    testing::writeFile(root / "b.txt", "");
    testing::writeFile(root / "a.txt", "");
    testing::writeFile(root / "src" / "main.c", "");
    testing::writeFile(root / "src" / "deep" / "x.c", "");
    testing::writeFile(root / ".git" / "HEAD", "");
    testing::writeFile(root / ".env", "");
    fs::create_symlink(root / "a.txt", root / "link.txt");
    fs::create_directory_symlink(root / "src", root / "srclink");
    // Files of a folder come before those of its subfolders, sorted by name. Hidden entries and
    // links are left out, so a link cannot list a file twice or lead into a loop.
    const std::vector<std::string> all{"a.txt", "b.txt", "src/main.c", "src/deep/x.c"};
    EXPECT_EQ(WorkspaceFileIndex::files(root, 2000), all);
    // The limit cuts the list in walk order, so files near the root are the ones kept.
    EXPECT_EQ(WorkspaceFileIndex::files(root, 2), (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_TRUE(WorkspaceFileIndex::files(root, 0).empty());
    EXPECT_TRUE(WorkspaceFileIndex::files(root / "missing", 10).empty());
    const fs::path alias = testing::makeTempDir() / "alias";
    fs::create_directory_symlink(root, alias);
    // The root itself may be a link; only links found below it are skipped.
    EXPECT_EQ(WorkspaceFileIndex::files(alias, 2000), all);

    const std::vector<std::string> paths{"src/reader/x.c", "README.md", "thread.c", "docs/readme.txt", "other"};
    // File names that start with the query come first, then other matches, and both groups keep
    // their input order. Case is ignored.
    EXPECT_EQ(WorkspaceFileIndex::filter(paths, "read", 8),
              (std::vector<std::string>{"README.md", "docs/readme.txt", "src/reader/x.c", "thread.c"}));
    EXPECT_EQ(WorkspaceFileIndex::filter(paths, "", 2), (std::vector<std::string>{"src/reader/x.c", "README.md"}));
    EXPECT_EQ(WorkspaceFileIndex::filter(paths, "READ", 1), (std::vector<std::string>{"README.md"}));

    // Files are mentioned by path, since names can repeat between folders; a pane uses its title.
    EXPECT_EQ((MentionCompletion{"file-src/main.c", PillKind::file, "main.c", "src/main.c", "src/main.c"}.token()), "@src/main.c");
    EXPECT_EQ((MentionCompletion{"pane-1", PillKind::pane, "reviewer", "", "p1"}.token()), "@reviewer");
}

TEST(MentionExpander, FindsMentionedPanes) {
    using MentionExpander::matches;
    using V = std::vector<std::string>;
    // Case is ignored, and the result uses the spelling of the known name.
    EXPECT_EQ(matches("see @Reviewer and @build", {"build", "reviewer"}), (V{"reviewer", "build"}));
    EXPECT_EQ(matches("@build @build", {"build"}), (V{"build"}));
    // The longest known name wins. If no longer name fits, as with "@build-x", the hyphen ends the
    // shorter one.
    EXPECT_EQ(matches("@build-2 done", {"build", "build-2"}), (V{"build-2"}));
    EXPECT_EQ(matches("@build-x", {"build", "build-2"}), (V{"build"}));
    // A letter or digit right after the name makes it another word.
    EXPECT_EQ(matches("@builder @build2", {"build"}), V{});
    EXPECT_EQ(matches("x@build, and @build.", {"build"}), (V{"build"}));
    EXPECT_EQ(matches("@", {"build"}), V{});
    EXPECT_EQ(matches("no mention", {"build"}), V{});
    // An empty name would match at any @, so it is ignored.
    EXPECT_EQ(matches("@build", {"", ""}), V{});
    EXPECT_EQ(matches("@my pane! @my panel", {"my pane"}), (V{"my pane"}));
    EXPECT_EQ(matches("@my panel", {"my pane"}), V{});
}

}  // namespace
}  // namespace kestrune
