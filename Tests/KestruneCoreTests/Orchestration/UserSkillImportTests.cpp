/*
 * Checks how skill text is parsed, stored and imported, from plain strings up to zip archives
 * fetched over HTTP. The UserSkills tests work on strings alone. The UserSkillStoreTest ones write
 * real files under a root that the fixture swaps for a temporary folder, so nothing they save
 * outlives the override. Archives are built in memory by makeZip and given to the importer as
 * bytes or served from a loopback server. Failures are compared by their kind, and by their
 * wording where a user would read it.
 */
#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include "Workspace/UserSkillStore.h"
#include "TestSupport.h"
#include "Workspace/UserSkills.h"
#include "../Git/LoopbackHTTPServer.h"

using namespace kestrune;
using Case = UserSkills::ImportError::Case;

namespace {

// For a regular file, content is the file's bytes; with symlink set it is the path the link points
// to.
struct ZipEntry {
    std::string path;
    std::string content;
    bool symlink = false;
};

// Builds the zip in a fixed 1 MiB buffer, so the packed entries of one call have to fit in it.
// libarchive keeps the number of bytes written in used, which is also the length of the returned
// string.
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
            // The header records the size, so it has to be set before archive_write_header; the
            // data that follows is written against it.
            archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
            archive_write_header(a, entry);
            archive_write_data(a, e.content.data(), e.content.size());
        }
        archive_entry_free(entry);
    }
    // Closing writes the zip's central directory and brings used up to its final value. The string
    // may be cut from the buffer only after this.
    archive_write_close(a);
    archive_write_free(a);
    return std::string(buffer.data(), used);
}

// The root override is static state that outlasts a test, so each test sets its own fresh folder
// and TearDown clears it again; without that, a later test would read the skills of an earlier
// one.
class UserSkillStoreTest : public ::testing::Test {
protected:
    void SetUp() override { UserSkillStore::setRootOverride(kestrune::testing::makeTempDir("skills")); }
    void TearDown() override { UserSkillStore::setRootOverride(std::nullopt); }
};

TEST(UserSkills, ParsingImportedFiles) {
    // Blank lines before the opening "---" are allowed. The folded description joins "one" and
    // "two" with a space, and the id is "user-" followed by the slug of the name.
    auto fm = UserSkills::parse("\n\n---\nname: \"Say \\\"hi\\\"\"\ndescription: >\n  one\n  two\n---\nBody", "x.md");
    ASSERT_TRUE(fm);
    EXPECT_EQ(fm->name, "Say \"hi\"");
    EXPECT_EQ(fm->summary, "one two");
    EXPECT_EQ(fm->id, "user-say-hi");
    EXPECT_EQ(fm->body, "Body");

    // Without front matter the heading gives the name and the first line after it the summary.
    auto heading = UserSkills::parse("# Pairing rules\nAlways pair.\n", "whatever.md");
    ASSERT_TRUE(heading);
    EXPECT_EQ(heading->id, "user-pairing-rules");
    EXPECT_EQ(heading->summary, "Always pair.");

    // A summary is cut to 140 characters: of the 200 letters 139 stay and the ellipsis takes the
    // last place.
    auto longLine = UserSkills::parse("# T\n" + std::string(200, 'a'), "t.md");
    EXPECT_EQ(longLine->summary, std::string(139, 'a') + "\u2026");
    // With neither header nor heading the file name is the last source of a name:
    // "my_review-skill.md" loses its extension and the "-skill" ending, and the underscore becomes
    // a space. "SKILL.md" yields no name this way, so the same text is then refused as empty.
    auto fromFile = UserSkills::parse("just text", "my_review-skill.md");
    EXPECT_EQ(fromFile->name, "my review");
    EXPECT_EQ(UserSkills::parse("just text", "SKILL.md").error(), (UserSkills::ImportError{Case::empty, 0, {}}));
    // A name alone is not enough: a body of nothing but white space counts as empty too.
    EXPECT_EQ(UserSkills::parse("---\nname: x\n---\n  \n", "a.md").error().kind, Case::empty);
    EXPECT_EQ(UserSkills::slug("Code Review!"), "code-review");
    // A name with no usable character still needs an id, hence the fixed word. Letters outside
    // ASCII are kept and lowercased, as the next case shows.
    EXPECT_EQ(UserSkills::slug("?!"), "skill");
    EXPECT_EQ(UserSkills::slug("Überprüfung 2"), "überprüfung-2");
    // Sizes are shown in units of 1024 bytes: 150000 / 1024 is about 146.5, printed as 146 KB.
    EXPECT_EQ((UserSkills::ImportError{Case::tooLarge, 150000, {}}).errorDescription(),
              "Skill file is too large (146 KB; limit 100 KB).");
}

// Scalars by YAML's rules, where a split at the first colon and a strip of one quote on each
// side read them wrong; a name stored and read again stays the same.
TEST(UserSkills, FrontMatterScalars) {
    // A "#" starts a comment only after white space, so "x # a comment" is cut to "x" while "C#
    // tips" and "issue#4" stay whole. The last case carries a tab and a control character, which
    // storedText has to escape for the second reading to match.
    const std::pair<std::string, std::string> cases[] = {
        {"'it''s mine'", "it's mine"},
        {"x # a comment", "x"},
        {"'quoted' # why", "quoted"},
        {"\"a \\\"b\\\"\"  # c", "a \"b\""},
        {"C# tips", "C# tips"},
        {"issue#4", "issue#4"},
        {"\"caf\\u00e9 \\t\\x01\"", "caf\u00e9 \t\x01"},
    };
    for (const auto& [written, read] : cases) {
        auto skill = UserSkills::parse("---\nname: " + written + "\n---\nBody", "x.md");
        ASSERT_TRUE(skill) << written;
        EXPECT_EQ(skill->name, read) << written;
        // "SKILL.md" gives no name of its own and the body has no heading, so the name read here
        // can come only from the stored header.
        auto again = UserSkills::parse(UserSkills::storedText(*skill), "SKILL.md");
        ASSERT_TRUE(again) << written;
        EXPECT_EQ(again->name, read) << written;
    }
}

// The front matter is YAML: what a hand-made reading of it got wrong, and what it refuses.
TEST(UserSkills, FrontMatterIsReadAsYAML) {
    // The body used below has a heading and one line. "Heading" and "Body line" in the expected
    // columns therefore mean that the front matter gave no name or no description and the body
    // filled in.
    const struct {
        const char* what;
        std::string frontMatter;
        std::string name, summary;
    } read[] = {
        {"a nested name is no name of the skill's", "name: outer\nmetadata:\n  name: inner\n  version: 2", "outer", "Body line"},
        {"a nested name alone leaves the heading's", "metadata:\n  name: inner", "Heading", "Body line"},
        {"a description that goes on over lines is kept whole", "name: x\ndescription: Reviews the change\n  and names each risk",
         "x", "Reviews the change and names each risk"},
        {"escapes in double quotes are decoded", "name: \"Caf\\u00e9 \\\"rules\\\"\"", "Caf\u00e9 \"rules\"", "Body line"},
        {"a block scalar keeps its indentation", "name: x\ndescription: |\n  Steps:\n    1. read\n    2. write\n  Done", "x",
         "Steps:\n  1. read\n  2. write\nDone"},
        {"a folded block joins its lines", "name: x\ndescription: >\n  one\n  two\n\n  three", "x", "one two\nthree"},
        {"an empty front matter has no fields", "", "Heading", "Body line"},
    };
    for (const auto& c : read) {
        auto skill = UserSkills::parse("---\n" + c.frontMatter + "\n---\n# Heading\nBody line\n", "x.md");
        ASSERT_TRUE(skill) << c.what << ": " << skill.error().errorDescription();
        EXPECT_EQ(skill->name, c.name) << c.what;
        EXPECT_EQ(skill->summary, c.summary) << c.what;
        // The body begins right after the closing "---" line; a heading that served as the name is
        // not taken out of it.
        EXPECT_EQ(skill->body, "# Heading\nBody line\n") << c.what;
    }

    const struct {
        const char* what;
        std::string frontMatter;
        std::string says;
    } refused[] = {
        {"a list", "- name\n- description", "the front matter is a list, not names with values"},
        {"a single value", "just some words", "the front matter is a single value, not names with values"},
        {"an unclosed list", "name: x\ntags: [one, two\ndescription: x", "the front matter is not valid YAML on line "},
        {"a second colon in a plain value", "name: x\ndescription: a: b", "the front matter is not valid YAML on line 3"},
    };
    for (const auto& c : refused) {
        auto skill = UserSkills::parse("---\n" + c.frontMatter + "\n---\nBody\n", "x.md");
        ASSERT_FALSE(skill) << c.what;
        EXPECT_EQ(skill.error().kind, Case::badFrontMatter) << c.what;
        const std::string description = skill.error().errorDescription();
        // rfind with position 0 can match only at the start, which makes this a prefix test.
        EXPECT_EQ(description.rfind("That skill's header between the \"---\" lines cannot be read: " + c.says, 0), 0u)
            << c.what << ": " << description;
    }
    // A stored file whose header does not read still gives its skill, named by its id.
    Skill stored = UserSkills::parseStored("user-x", "---\n- a\n---\nBody\n");
    EXPECT_EQ(stored.name, "user-x");
    EXPECT_EQ(stored.body, "Body\n");
}

TEST(UserSkills, GitHubAddresses) {
    std::vector<std::string> expected = {"https://codeload.github.com/acme/tools/zip/refs/heads/main",
                                         "https://codeload.github.com/acme/tools/zip/refs/heads/master"};
    for (const char* url : {"https://github.com/acme/tools", "github.com/acme/tools", "https://www.github.com/acme/tools",
                            " https://github.com/acme/tools.git\n", "https://github.com/acme/tools/tree/dev/x"})
        EXPECT_EQ(UserSkills::githubZipURLs(url), expected) << url;
    // Refused are another host, an address without a repository, "github.com" standing in the path
    // instead of the host, and a repository name with a character outside the allowed ones.
    for (const char* url : {"https://gitlab.com/acme/tools", "https://github.com/acme", "https://evil.com/github.com/a/b",
                            "https://github.com/acme/to;ols"})
        EXPECT_FALSE(UserSkills::githubZipURLs(url)) << url;
}

TEST_F(UserSkillStoreTest, SaveListRemoveAndLineBreaks) {
    // The line break in the summary is written as the escape \n, which keeps the header at one
    // line per field. The id is not in the file: it comes back from the folder's name.
    Skill odd{"user-odd", "Back\\slash \"quoted\"", "two\nlines", "# Odd\nbody"};
    ASSERT_TRUE(UserSkillStore::save(odd));
    auto all = UserSkillStore::all();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0], odd);
    EXPECT_EQ(kestrune::testing::readFile(UserSkillStore::dir() / "user-odd" / "SKILL.md"),
              "---\nname: \"Back\\\\slash \\\"quoted\\\"\"\ndescription: \"two\\nlines\"\n---\n# Odd\nbody");
    ASSERT_TRUE(UserSkillStore::remove("user-odd"));
    // Removing a skill that is already gone succeeds as well, so callers need not check first.
    ASSERT_TRUE(UserSkillStore::remove("user-odd"));
    EXPECT_TRUE(UserSkillStore::all().empty());
}

TEST_F(UserSkillStoreTest, MarkdownImportLimitsAndNoSilentOverwrite) {
    // "# Big\n" takes 6 bytes, so the filler brings the text exactly to the limit, which is still
    // accepted.
    std::string exact = "# Big\n" + std::string(UserSkills::maxBytes - 6, 'a');
    ASSERT_EQ(exact.size(), UserSkills::maxBytes);
    EXPECT_TRUE(UserSkillStore::importMarkdown(exact, "big.md"));
    auto tooBig = UserSkillStore::importMarkdown(exact + "a", "big.md");
    // One byte past the limit is refused, and the error carries the real size, 102401. In KB that
    // shows as 100, the same figure as the limit.
    EXPECT_EQ(tooBig.error(), (UserSkills::ImportError{Case::tooLarge, 102401, {}}));
    EXPECT_EQ(tooBig.error().errorDescription(), "Skill file is too large (100 KB; limit 100 KB).");
    // Bytes that are not UTF-8 are reported as an empty skill by this import.
    EXPECT_EQ(UserSkillStore::importMarkdown("\xff\xfe", "x.md").error().kind, Case::empty);

    // The same heading gives the id "user-big", which is taken, so the new skill gets "-2" and the
    // first stays. The count of two also shows that the refused imports stored nothing.
    auto again = UserSkillStore::importMarkdown("# Big\nsecond", "big.md");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->id, "user-big-2");
    EXPECT_EQ(UserSkillStore::all().size(), 2u);
}

// What the store holds is read within the import's limits: a file at the limit is listed, one
// past it, a FIFO or a file that is no UTF-8 is left out with a line saying which and why, and a
// front matter past its own limit is not parsed.
TEST_F(UserSkillStoreTest, TheListingSkipsWhatIsPastTheLimitsAndSaysWhy) {
    const auto dir = UserSkillStore::dir();
    // The heading line takes 5 bytes, so this file is exactly maxSkillBytes long. That limit is
    // the store's own and larger than the one for a Markdown import.
    kestrune::testing::writeFile(dir / "at-limit" / "SKILL.md", "# At\n" + std::string(UserSkillStore::maxSkillBytes - 5, 'a'));
    kestrune::testing::writeFile(dir / "past" / "SKILL.md", std::string(UserSkillStore::maxSkillBytes + 1, 'a'));
    kestrune::testing::writeFile(dir / "latin1" / "SKILL.md", "caf\xe9");
    std::filesystem::create_directories(dir / "pipe");
    // Opening a FIFO for reading blocks until a writer comes, so the listing must look at the
    // file's type before it opens it, or this test would hang.
    ASSERT_EQ(::mkfifo((dir / "pipe" / "SKILL.md").c_str(), 0600), 0);
    // A folder without a SKILL.md is neither listed nor reported as skipped.
    std::filesystem::create_directories(dir / "empty-folder");
    // Each key takes its number from the length so far ("k0", then "k6"), so no key repeats and
    // size alone is what rules this header out.
    std::string keys;
    while (keys.size() <= UserSkills::maxFrontMatterBytes) keys += "k" + std::to_string(keys.size()) + ": v\n";
    kestrune::testing::writeFile(dir / "wide" / "SKILL.md", "---\nname: Wide\n" + keys + "---\n# Wide body\n");
    auto listing = UserSkillStore::list();
    std::vector<std::string> names;
    for (const auto& s : listing.skills) names.push_back(s.id + "=" + s.name);
    // The wide one is named by its heading: its front matter was not read.
    EXPECT_EQ(names, (std::vector<std::string>{"at-limit=At", "wide=Wide body"}));
    // The lines come in the order of the folder names. A size one byte over the limit is shown as
    // 1.1 MB, so it never reads the same as the 1.0 MB allowed.
    EXPECT_EQ(listing.skipped, (std::vector<std::string>{
                                   "skills/latin1/SKILL.md was skipped: it is not UTF-8 text.",
                                   "skills/past/SKILL.md was skipped: it is 1.1 MB, more than the 1.0 MB a skill may hold.",
                                   "skills/pipe/SKILL.md was skipped: it is not a regular file.",
                               }));
    auto wide = UserSkills::splitFrontmatter(kestrune::testing::readFile(dir / "wide" / "SKILL.md"));
    EXPECT_TRUE(wide.fields.empty());
    EXPECT_NE(wide.error.find("more than the 64 KB it may be"), std::string::npos) << wide.error;
}

TEST_F(UserSkillStoreTest, ZipImportInProcess) {
    // Two of the five entries become skills: the "__MACOSX" copy, the file without a heading or
    // name, and the readme are passed over without failing the import.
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
    // Entries that would leave the target folder, by "..", by an absolute path or through a
    // symbolic link, make the import fail with a message that says "refused".
    for (const auto& bad : std::vector<std::vector<ZipEntry>>{{{"../evil/SKILL.md", "# E\nx"}},
                                                              {{"/abs/SKILL.md", "# E\nx"}},
                                                              {{"link/SKILL.md", "/etc/passwd", true}}}) {
        auto refused = UserSkillStore::importZip(makeZip(bad));
        ASSERT_FALSE(refused) << bad[0].path;
        EXPECT_EQ(refused.error().kind, Case::commandFailed);
        EXPECT_NE(refused.error().message.find("refused"), std::string::npos) << refused.error().message;
    }
    // The two skills are those of the first import; the failed ones left nothing behind.
    EXPECT_EQ(UserSkillStore::all().size(), 2u);
    EXPECT_EQ(UserSkillStore::importGitHub("https://example.com/a/b").error().kind, Case::badURL);
}

// The archive comes over HTTP in process: a missing one and one that is no archive are passed
// over for the next address, and the last failure is the one reported.
TEST_F(UserSkillStoreTest, ImportsTheFirstArchiveThatDownloads) {
    const std::string zip = makeZip({{"repo-main/skills/a/SKILL.md", "# Fetched\nbody"}});
    // The first route holds zip by reference, so zip is declared before the server and outlives
    // it.
    kestrune::testing::LoopbackHTTPServer server(kestrune::testing::routes({
        {"GET /good.zip", [&](const auto&) { return kestrune::testing::CannedResponse{200, zip, {}}; }},
        {"GET /moved.zip", [](const auto&) { return kestrune::testing::CannedResponse{302, "", {{"Location", "/good.zip"}}}; }},
        {"GET /text.zip", [](const auto&) { return kestrune::testing::CannedResponse{200, "not a zip", {}}; }},
    }));
    const std::string base = server.baseURL();
    // The first address answers 404, the second 200 with text that is no archive, and the third
    // redirects to the good one. The import thus has to go on after both kinds of failure and
    // follow the redirect.
    auto imported = UserSkillStore::importZipURLs({base + "/missing.zip", base + "/text.zip", base + "/moved.zip"});
    ASSERT_TRUE(imported) << imported.error().errorDescription();
    ASSERT_EQ(imported->size(), 1u);
    EXPECT_EQ((*imported)[0].name, "Fetched");

    // With the order turned round the 404 comes last, so its message is the one expected, not the
    // one about the text.
    auto missing = UserSkillStore::importZipURLs({base + "/text.zip", base + "/missing.zip"});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "download failed: HTTP 404 from " + base + "/missing.zip");
    auto refused = UserSkillStore::importZipURLs({"file:///etc/passwd"});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message.rfind("download failed: ", 0), 0u) << refused.error().message;
}

}  // namespace
