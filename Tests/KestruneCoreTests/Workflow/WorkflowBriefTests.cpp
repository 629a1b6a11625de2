/*
 * Pins the exact text that is put in front of an agent's input: the preamble for each link kind,
 * the rendered contract and the context sources. Context rendering resolves a source to a local
 * path, reads it through a reader callback and cuts it to a share of the budget, or falls back to
 * a sentence when nothing can be read. The strings are compared literally, so blank lines and
 * punctuation count.
 */
#include <gtest/gtest.h>

#include "Support/Paths.h"
#include "TestSupport.h"
#include "Workflow/WorkflowBrief.h"
#include "Workflow/WorkflowContextBrief.h"

using namespace kestrune;

namespace {
// Ends with a line break, so the "\n---" or "\nIt must satisfy:" that follows it leaves one blank
// line.
const std::string kReviewHead =
    "## Review this work\n\nJudge the output below. Do not continue it, do not rewrite it: say whether it holds up, and "
    "give evidence for the verdict. Cite file:line, command output, or a named missing artifact. Say plainly what you "
    "could not verify.\n";
}

TEST(WorkflowBrief, PreamblesByLinkKind) {
    // The members are, in order, deliverables, acceptance criteria, constraints and failure
    // conditions, as the Render case shows. The empty second criterion still yields a bare "- "
    // line in the review preamble, whereas render() drops blank items.
    WorkflowContract contract{{}, {"tests pass", ""}, {}, {}};
    WorkflowContract noCriteria{{"a"}, {}, {}, {}};
    EXPECT_EQ(WorkflowBrief::preamble(WorkflowLinkKind::then, "U", contract), "U");
    EXPECT_EQ(WorkflowBrief::preamble(WorkflowLinkKind::review, "U", noCriteria), kReviewHead + "\n---\n\nU");
    EXPECT_EQ(WorkflowBrief::preamble(WorkflowLinkKind::review, "U", contract),
              kReviewHead + "\nIt must satisfy:\n- tests pass\n- \n\n---\n\nU");
    auto revise = WorkflowBrief::preamble(WorkflowLinkKind::revise, "U", std::nullopt);
    // rfind with position 0 tests for a prefix. The closing 20 characters are checked apart, which
    // leaves the wording between them free to change.
    EXPECT_EQ(revise.rfind("## Revise your own work\n\nBelow is feedback", 0), 0u);
    EXPECT_EQ(revise.substr(revise.size() - 20), "ignoring it.\n\n---\n\nU");
    // The contract has a criterion, yet the delegate preamble does not mention it.
    EXPECT_EQ(WorkflowBrief::preamble(WorkflowLinkKind::delegate, "U", contract),
              "## A scoped task\n\nDo only what is asked below. Do not widen the scope, and do not take on adjacent work "
              "you happen to notice; report it instead.\n\n---\n\nU");
}

TEST(WorkflowContract, Render) {
    // Items holding nothing but whitespace are dropped, a section with no items left loses its
    // heading, and with no sections the "## Contract" line goes too.
    EXPECT_EQ((WorkflowContract{{" ", "\n"}, {""}, {"\t"}, {}}).render(), "");
    EXPECT_EQ((WorkflowContract{{}, {}, {"  no network  ", ""}, {}}).render(), "## Contract\n### Constraints\n- no network");
    EXPECT_EQ((WorkflowContract{{"a", "b"}, {"c"}, {}, {"d"}}).render(),
              "## Contract\n### Deliverables\n- a\n- b\n\n### Acceptance criteria\n- c\n\n### Failure conditions\n- d");
}

TEST(WorkflowContextBrief, BudgetsAndFallbacks) {
    EXPECT_EQ(WorkflowContextBrief::render({}, "/p", 0), "");

    std::vector<std::string> asked;
    std::map<std::string, std::string> files;
    auto reader = [&](const std::string& path) -> std::optional<std::string> {
        asked.push_back(path);
        auto it = files.find(path);
        if (it == files.end()) return std::nullopt;
        return it->second;
    };
    // Three sources share 4000 characters, so each gets 4000 / 3 = 1333. The a and b lines with
    // the break between them take 1301, so the cut lands among the c's and moves back to the
    // preceding line break. The flat file has no break and is cut at exactly 1333.
    std::string lines = std::string(1000, 'a') + "\n" + std::string(300, 'b') + "\n" + std::string(3699, 'c');
    files["/p/lines.md"] = lines;
    files["/p/flat.md"] = std::string(5000, 'x');
    files["/p/blank.md"] = "  \n ";
    std::vector<WorkflowContextSource> sources = {
        {"Lines", " lines.md ", 0, {}},
        {"Flat", "flat.md", 0, {}},
        {"Web", "HTTPS://example.com/x", 0, {"m1", "m2"}},
    };
    auto text = WorkflowContextBrief::render(sources, "/p", 4000, reader);
    EXPECT_EQ(text, "## Context sources\n### Lines\nlines.md\n```\n" + std::string(1000, 'a') + "\n" +
                        std::string(300, 'b') + "\n\u2026 (truncated)\n```\n\n### Flat\nflat.md\n```\n" +
                        std::string(1333, 'x') + "\n\u2026 (truncated)\n```\n\n### Web\nHTTPS://example.com/x\n"
                        "Indexed in shared memory \u2014 call memory_get for: m1, m2");
    // Each local file is read once, in source order, from its trimmed path. The web address is not
    // passed to the reader, although its scheme is in capitals.
    EXPECT_EQ(asked, (std::vector<std::string>{"/p/lines.md", "/p/flat.md"}));
    // No memory server: the indexed source names no memory tool.
    auto offline = WorkflowContextBrief::render({sources[2]}, "/p", 4000, reader, false);
    EXPECT_EQ(offline, "## Context sources\n### Web\nHTTPS://example.com/x\n"
                       "(not indexed and not readable as a local file \u2014 fetch or open it yourself)");

    // The file exists but holds only whitespace, and is reported just like one that cannot be
    // read.
    auto unreadable = WorkflowContextBrief::render({{"Blank", "blank.md", 0, {}}}, "/p", 4000, reader);
    EXPECT_EQ(unreadable, "## Context sources\n### Blank\nblank.md\n"
                          "(not indexed and not readable as a local file \u2014 fetch or open it yourself)");

    std::vector<WorkflowContextSource> many(40, WorkflowContextSource{"F", "flat.md", 0, {}});
    auto manyText = WorkflowContextBrief::render(many, "/p", 4000, reader);
    // An even split would leave 4000 / 40 = 100 characters each, but a source gets at least 200.
    // The fence before and the line break after make the match exact.
    EXPECT_NE(manyText.find("```\n" + std::string(200, 'x') + "\n\u2026"), std::string::npos);
}

TEST(WorkflowContextBrief, LocalPaths) {
    auto home = paths::home().string();
    EXPECT_EQ(WorkflowContextBrief::localPath("notes/a.md", "/proj"), "/proj/notes/a.md");
    EXPECT_EQ(WorkflowContextBrief::localPath("~/a.md", "/proj"), home + "/a.md");
    EXPECT_EQ(WorkflowContextBrief::localPath("/abs/a.md", "/proj"), "/abs/a.md");
    // A file URL loses its scheme and has its percent escapes decoded; http addresses and empty
    // text give no path.
    EXPECT_EQ(WorkflowContextBrief::localPath("file:///tmp/a%20b.md", "/proj"), "/tmp/a b.md");
    EXPECT_EQ(WorkflowContextBrief::localPath("http://x/y", "/proj"), std::nullopt);
    EXPECT_EQ(WorkflowContextBrief::localPath("", "/proj"), std::nullopt);

    auto dir = kestrune::testing::makeTempDir("ctx");
    kestrune::testing::writeFile(dir / "real.md", "  hello\n");
    // With no reader passed, the file is read from disk relative to the given directory, and its
    // surrounding whitespace is trimmed.
    auto text = WorkflowContextBrief::render({{"Real", "real.md", 0, {}}}, dir.string());
    EXPECT_EQ(text, "## Context sources\n### Real\nreal.md\n```\nhello\n```");
}
