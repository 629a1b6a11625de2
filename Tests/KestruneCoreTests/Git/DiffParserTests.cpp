/*
 * Feeds unified diff text to the parser and compares the resulting files, hunks and lines.
 * Hand-written snippets cover odd or ambiguous input with exact expected structures, while one
 * test builds a real repository, stages many kinds of change and parses what git prints. Together
 * they guard the parser's main difficulty, telling file headers from hunk content that looks the
 * same.
 */
#include <gtest/gtest.h>

#include "Git/DiffParser.h"
#include "GitTestRepo.h"

namespace kestrune {
namespace {

using Kind = DiffLine::Kind;
using testing::GitTestRepo;

TEST(DiffParser, ReadsOneModifiedFile) {
    const char* text =
        "diff --git a/f.txt b/f.txt\n"
        "index 3367afd..3e75765 100644\n"
        "--- a/f.txt\n"
        "+++ b/f.txt\n"
        "@@ -1 +1 @@ fn main\n"
        "-old\n"
        "+new\n";
    auto files = DiffParser::parse(text);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].path, "f.txt");
    EXPECT_EQ(files[0].changeKind, DiffChangeKind::modified);
    ASSERT_EQ(files[0].hunks.size(), 1u);
    // The header is kept whole, including the text git appends after the second @@.
    EXPECT_EQ(files[0].hunks[0].header, "@@ -1 +1 @@ fn main");
    EXPECT_EQ(files[0].hunks[0].lines, (std::vector<DiffLine>{{Kind::deletion, "old"}, {Kind::addition, "new"}}));
    EXPECT_EQ(files[0].additions(), 1);
    EXPECT_EQ(files[0].deletions(), 1);
}

TEST(DiffParser, EdgeCasesOfHandWrittenText) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<DiffFile> expected;
    };
    // The counts in a hunk header decide where content ends. With -1,2 +1,2 the parser still
    // expects two old and two new lines, so "--- gone" is a deletion of "-- gone" and not a
    // header. With -1 +1 the hunk is full after one line of each kind, so a following "--- a/two"
    // is no longer content. Without a "diff --git" line it opens no new file either, and the
    // second hunk joins the first file.
    const std::vector<Case> cases = {
        {"empty text", "", {}},
        {"not a diff", "hello\nworld\n", {}},
        {"path containing ' b/' takes everything after the first one",
         "diff --git a/x b/y b/x b/y\n", {{"y b/x b/y", DiffChangeKind::modified, {}}}},
        {"lone plus is an empty addition; empty line inside a hunk is ignored",
         "diff --git a/f b/f\n@@ -1,2 +1,3 @@\n a\n\n+\n b\n",
         {{"f", DiffChangeKind::modified, {{"@@ -1,2 +1,3 @@", {{Kind::context, "a"}, {Kind::addition, ""}, {Kind::context, "b"}}}}}}},
        {"content that looks like file headers stays content",
         "diff --git a/f b/f\n--- a/f\n+++ b/f\n@@ -1,2 +1,2 @@\n--- gone\n-x\n+++ b/added\n+y\n",
         {{"f", DiffChangeKind::modified,
           {{"@@ -1,2 +1,2 @@", {{Kind::deletion, "-- gone"}, {Kind::deletion, "x"}, {Kind::addition, "++ b/added"}, {Kind::addition, "y"}}}}}}},
        {"no-newline marker is dropped, CR of CR LF line ends too",
         "diff --git a/f b/f\n@@ -1 +1 @@\n-a\r\n\\ No newline at end of file\n+b\n",
         {{"f", DiffChangeKind::modified, {{"@@ -1 +1 @@", {{Kind::deletion, "a"}, {Kind::addition, "b"}}}}}}},
        {"plain unified diff without file header takes the first +++ path",
         "--- a/one\n+++ b/one\n@@ -1 +1 @@\n-a\n+b\n--- a/two\n+++ b/two\n@@ -5 +5 @@\n-c\n+d\n",
         {{"one", DiffChangeKind::modified,
           {{"@@ -1 +1 @@", {{Kind::deletion, "a"}, {Kind::addition, "b"}}},
            {"@@ -5 +5 @@", {{Kind::deletion, "c"}, {Kind::addition, "d"}}}}}}},
        {"quoted paths are unquoted",
         "diff --git \"a/caf\\303\\251 \\\"x\\\".txt\" \"b/caf\\303\\251 \\\"x\\\".txt\"\nnew file mode 100644\n",
         {{"caf\xc3\xa9 \"x\".txt", DiffChangeKind::added, {}}}},
        {"hunk header without counts falls back to prefixes",
         "diff --git a/f b/f\n@@ weird @@\n+a\n-b\n c\n",
         {{"f", DiffChangeKind::modified, {{"@@ weird @@", {{Kind::addition, "a"}, {Kind::deletion, "b"}, {Kind::context, "c"}}}}}}},
    };
    // The case name is printed on failure, since the compared structures are hard to tell apart by
    // themselves.
    for (const auto& c : cases) {
        EXPECT_EQ(DiffParser::parse(c.text), c.expected) << c.name;
    }
}

TEST(DiffParser, UnquotesGitPaths) {
    EXPECT_EQ(DiffParser::unquotePath("plain name"), "plain name");
    EXPECT_EQ(DiffParser::unquotePath("\"tab\\there\""), "tab\there");
    // Octal escapes stand for single bytes, not characters: 346, 227 and 245 are E6, 97 and A5,
    // which together form one UTF-8 character.
    EXPECT_EQ(DiffParser::unquotePath("\"\\346\\227\\245.md\""), "\xe6\x97\xa5.md");
    EXPECT_EQ(DiffParser::unquotePath("\"unterminated"), std::nullopt);
    // 9 is not an octal digit, so the whole path is rejected instead of being partly decoded.
    EXPECT_EQ(DiffParser::unquotePath("\"bad \\9\""), std::nullopt);
}

// The returned pointer refers into the vector, so it is usable only while that vector lives
// unchanged.
const DiffFile* find(const std::vector<DiffFile>& files, const std::string& path) {
    for (const auto& f : files)
        if (f.path == path) return &f;
    return nullptr;
}

TEST(DiffParser, ReadsRealGitDiffOutput) {
    GitTestRepo repo;
    std::string longText;
    for (int i = 0; i < 20; ++i) longText += "line " + std::to_string(i) + "\n";
    repo.write("modified.txt", "a\nb\nc\n");
    repo.write("deleted.txt", "bye\n");
    repo.write("renamed-old.txt", longText);
    repo.write("pure-old.txt", "same\n");
    repo.write("script.sh", "echo hi\n");
    repo.write("noeol.txt", "x\ny");
    // The explicit length of 7 keeps the zero bytes, at which a plain C string would end. Those
    // bytes also make git treat the file as binary, so its change has no hunks.
    repo.write("logo.bin", std::string("\x89PNG\0\0\x01", 7));
    repo.commitAll("base");

    // In the diff the first new line appears as "+++ b/tricky", exactly the shape of a file
    // header.
    repo.write("modified.txt", "a\nB\nc\n++ b/tricky\n-- dashes\n");
    repo.git({"rm", "-q", "deleted.txt"});
    repo.git({"mv", "renamed-old.txt", "renamed-new.txt"});
    // One line added to twenty leaves the files similar enough for git to report a rename with a
    // small edit.
    repo.write("renamed-new.txt", longText + "one more\n");
    repo.git({"mv", "pure-old.txt", "pure-new.txt"});
    repo.git({"update-index", "--chmod=+x", "script.sh"});
    repo.write("noeol.txt", "x\nz");
    repo.write("logo.bin", std::string("\x89PNG\0\0\x02", 7));
    repo.write("caf\xc3\xa9 d\xc3\xa9j\xc3\xa0.txt", "unicode\n");
    repo.write("tab\there.txt", "tab\n");
    repo.git({"add", "-A"});
    // Adding everything can take the mode from the worktree, where the file was never made
    // executable, so the bit is set in the index again.
    repo.git({"update-index", "--chmod=+x", "script.sh"});

    // The diff is between the index and HEAD, which is why every change has to be staged first,
    // untracked files included. -M makes git report the moves as renames.
    auto files = DiffParser::parse(repo.git({"diff", "--cached", "-M", "HEAD"}));

    auto check = [&](const std::string& path, DiffChangeKind kind, size_t hunks, int64_t add, int64_t del) {
        // A failed assertion here leaves only the lambda, so the remaining files are still
        // checked.
        const DiffFile* f = find(files, path);
        ASSERT_NE(f, nullptr) << path;
        EXPECT_EQ(f->changeKind, kind) << path;
        EXPECT_EQ(f->hunks.size(), hunks) << path;
        EXPECT_EQ(f->additions(), add) << path;
        EXPECT_EQ(f->deletions(), del) << path;
    };
    // Three additions are B and the two tricky lines; the one deletion is b.
    check("modified.txt", DiffChangeKind::modified, 1, 3, 1);
    check("deleted.txt", DiffChangeKind::deleted, 1, 0, 1);
    check("renamed-new.txt", DiffChangeKind::renamed, 1, 1, 0);
    check("pure-new.txt", DiffChangeKind::renamed, 0, 0, 0);
    check("script.sh", DiffChangeKind::modified, 0, 0, 0);
    check("noeol.txt", DiffChangeKind::modified, 1, 1, 1);
    check("logo.bin", DiffChangeKind::modified, 0, 0, 0);
    check("caf\xc3\xa9 d\xc3\xa9j\xc3\xa0.txt", DiffChangeKind::added, 1, 1, 0);
    check("tab\there.txt", DiffChangeKind::added, 1, 1, 0);
    // Each rename counts as one file, not as a deletion plus an addition.
    EXPECT_EQ(files.size(), 9u);

    const auto& lines = find(files, "modified.txt")->hunks[0].lines;
    EXPECT_NE(std::find(lines.begin(), lines.end(), DiffLine{Kind::addition, "++ b/tricky"}), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), DiffLine{Kind::addition, "-- dashes"}), lines.end());
    const auto& noeol = find(files, "noeol.txt")->hunks[0].lines;
    // The marker for the missing final newline must not become a line, so z stays last.
    EXPECT_EQ(noeol.back(), (DiffLine{Kind::addition, "z"}));
}

}  // namespace
}  // namespace kestrune
