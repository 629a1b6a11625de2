#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>

#include "Workspace/UserSkillStore.h"
#include "TestSupport.h"
#include "Workspace/UserSkills.h"

using namespace kestrune;
using Case = UserSkills::ImportError::Case;

namespace {

struct ZipEntry {
    std::string path;
    std::string content;
    bool symlink = false;
};

std::string makeZip(const std::vector<ZipEntry>& entries) {
    std::vector<char> buffer(1 << 20);
    size_t used = 0;
    struct archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
    for (const auto& e : entries) {
        struct archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.path.c_str());
        if (e.symlink) {
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, e.content.c_str());
            archive_entry_set_perm(entry, 0777);
            archive_write_header(a, entry);
        } else {
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_perm(entry, 0644);
            archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
            archive_write_header(a, entry);
            archive_write_data(a, e.content.data(), e.content.size());
        }
        archive_entry_free(entry);
    }
    archive_write_close(a);
    archive_write_free(a);
    return std::string(buffer.data(), used);
}

class UserSkillStoreTest : public ::testing::Test {
protected:
    void SetUp() override { UserSkillStore::setRootOverride(kestrune::testing::makeTempDir("skills")); }
    void TearDown() override { UserSkillStore::setRootOverride(std::nullopt); }
};

TEST(UserSkills, ParsingImportedFiles) {
    auto fm = UserSkills::parse("\n\n---\nname: \"Say \\\"hi\\\"\"\ndescription: >\n  one\n  two\n---\nBody", "x.md");
    ASSERT_TRUE(fm);
    EXPECT_EQ(fm->name, "Say \"hi\"");
    EXPECT_EQ(fm->summary, "one two");
    EXPECT_EQ(fm->id, "user-say-hi");
    EXPECT_EQ(fm->body, "Body");

    auto heading = UserSkills::parse("# Pairing rules\nAlways pair.\n", "whatever.md");
    ASSERT_TRUE(heading);
    EXPECT_EQ(heading->id, "user-pairing-rules");
    EXPECT_EQ(heading->summary, "Always pair.");

    auto longLine = UserSkills::parse("# T\n" + std::string(200, 'a'), "t.md");
    EXPECT_EQ(longLine->summary, std::string(139, 'a') + "\u2026");
    auto fromFile = UserSkills::parse("just text", "my_review-skill.md");
    EXPECT_EQ(fromFile->name, "my review");
    EXPECT_EQ(UserSkills::parse("just text", "SKILL.md").error(), (UserSkills::ImportError{Case::empty, 0, {}}));
    EXPECT_EQ(UserSkills::parse("---\nname: x\n---\n  \n", "a.md").error().kind, Case::empty);
    EXPECT_EQ(UserSkills::slug("Code Review!"), "code-review");
    EXPECT_EQ(UserSkills::slug("?!"), "skill");
    EXPECT_EQ(UserSkills::slug("Überprüfung 2"), "überprüfung-2");
    EXPECT_EQ((UserSkills::ImportError{Case::tooLarge, 150000, {}}).errorDescription(),
              "Skill file is too large (146 KB; limit 100 KB).");
}

TEST(UserSkills, GitHubAddresses) {
    std::vector<std::string> expected = {"https://codeload.github.com/acme/tools/zip/refs/heads/main",
                                         "https://codeload.github.com/acme/tools/zip/refs/heads/master"};
    for (const char* url : {"https://github.com/acme/tools", "github.com/acme/tools", "https://www.github.com/acme/tools",
                            " https://github.com/acme/tools.git\n", "https://github.com/acme/tools/tree/dev/x"})
        EXPECT_EQ(UserSkills::githubZipURLs(url), expected) << url;
    for (const char* url : {"https://gitlab.com/acme/tools", "https://github.com/acme", "https://evil.com/github.com/a/b",
                            "https://github.com/acme/to;ols"})
        EXPECT_FALSE(UserSkills::githubZipURLs(url)) << url;
}

TEST_F(UserSkillStoreTest, SaveListRemoveAndLineBreaks) {
    Skill odd{"user-odd", "Back\\slash \"quoted\"", "two\nlines", "# Odd\nbody"};
    ASSERT_TRUE(UserSkillStore::save(odd));
    auto all = UserSkillStore::all();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0], odd);
    EXPECT_EQ(kestrune::testing::readFile(UserSkillStore::dir() / "user-odd" / "SKILL.md"),
              "---\nname: \"Back\\\\slash \\\"quoted\\\"\"\ndescription: \"two\\nlines\"\n---\n# Odd\nbody");
    ASSERT_TRUE(UserSkillStore::remove("user-odd"));
    ASSERT_TRUE(UserSkillStore::remove("user-odd"));
    EXPECT_TRUE(UserSkillStore::all().empty());
}

TEST_F(UserSkillStoreTest, MarkdownImportLimitsAndNoSilentOverwrite) {
    std::string exact = "# Big\n" + std::string(UserSkills::maxBytes - 6, 'a');
    ASSERT_EQ(exact.size(), UserSkills::maxBytes);
    EXPECT_TRUE(UserSkillStore::importMarkdown(exact, "big.md"));
    auto tooBig = UserSkillStore::importMarkdown(exact + "a", "big.md");
    EXPECT_EQ(tooBig.error(), (UserSkills::ImportError{Case::tooLarge, 102401, {}}));
    EXPECT_EQ(tooBig.error().errorDescription(), "Skill file is too large (100 KB; limit 100 KB).");
    EXPECT_EQ(UserSkillStore::importMarkdown("\xff\xfe", "x.md").error().kind, Case::empty);

    auto again = UserSkillStore::importMarkdown("# Big\nsecond", "big.md");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->id, "user-big-2");
    EXPECT_EQ(UserSkillStore::all().size(), 2u);
}

TEST_F(UserSkillStoreTest, ZipImportInProcess) {
    auto zip = makeZip({{"docs/SKILL.md", "# Docs skill\nUse docs."},
                        {"__MACOSX/docs/SKILL.md", "# Mac junk\nx"},
                        {"other/skills.md", "# Other\nMore."},
                        {"nameless/SKILL.md", "no heading here"},
                        {"readme.md", "# Not a skill\nx"}});
    auto imported = UserSkillStore::importZip(zip);
    ASSERT_TRUE(imported) << imported.error().errorDescription();
    ASSERT_EQ(imported->size(), 2u);
    EXPECT_EQ((*imported)[0].id, "user-docs-skill");
    EXPECT_EQ((*imported)[1].id, "user-other");

    EXPECT_EQ(UserSkillStore::importZip(makeZip({{"readme.md", "# x\ny"}})).error().kind, Case::noSkillsFound);
    EXPECT_EQ(UserSkillStore::importZip("not a zip").error().kind, Case::commandFailed);
    for (const auto& bad : std::vector<std::vector<ZipEntry>>{{{"../evil/SKILL.md", "# E\nx"}},
                                                              {{"/abs/SKILL.md", "# E\nx"}},
                                                              {{"link/SKILL.md", "/etc/passwd", true}}}) {
        auto refused = UserSkillStore::importZip(makeZip(bad));
        ASSERT_FALSE(refused) << bad[0].path;
        EXPECT_EQ(refused.error().kind, Case::commandFailed);
        EXPECT_NE(refused.error().message.find("refused"), std::string::npos) << refused.error().message;
    }
    EXPECT_EQ(UserSkillStore::all().size(), 2u);
    EXPECT_EQ(UserSkillStore::importGitHub("https://example.com/a/b").error().kind, Case::badURL);
}

}  // namespace
