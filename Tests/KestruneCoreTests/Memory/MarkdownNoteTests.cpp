#include <gtest/gtest.h>

#include "Memory/MarkdownNote.h"

namespace kestrune {
namespace {

TEST(MarkdownNote, NotesBecomeNodesAndLinksEdges) {
    std::vector<MemoryNote> notes = {
        {"/n/alpha.md", "alpha.md", "---\nname: Alpha\ntype: reference\n---\n# Ignored H1\nsee [[Beta]] and [[Ghost]]\n", 10.0},
        {"/n/beta.md", "beta.md", "# Beta Note\nback to [[Alpha]], [[Alpha|again]], [[dir/alpha.md]], [[beta]] [[Beta#Part]]", std::nullopt},
    };
    MemoryGraph g = MemoryGraph::fromNotes(notes);
    ASSERT_EQ(g.nodes.size(), 2u);
    EXPECT_EQ(g.nodes[0].id, "note:alpha");
    EXPECT_EQ(g.nodes[0].label, "Alpha");
    EXPECT_EQ(g.nodes[0].kind, "reference");
    EXPECT_EQ(g.nodes[0].source, NodeSource::imported);
    EXPECT_EQ(g.nodes[0].timestamp, 10.0);
    EXPECT_EQ(g.nodes[0].detail.path, "/n/alpha.md");
    EXPECT_EQ(g.nodes[0].detail.body, "see [[Beta]] and [[Ghost]]");
    EXPECT_EQ(g.nodes[1].label, "Beta Note");
    EXPECT_EQ(g.nodes[1].kind, "note");
    EXPECT_EQ(g.edges, (std::vector<GraphEdge>{{"note:alpha", "note:beta", "links", NodeSource::imported},
                                               {"note:beta", "note:alpha", "links", NodeSource::imported},
                                               {"note:beta", "note:beta", "links", NodeSource::imported}}));
}

TEST(MarkdownNote, Stems) {
    EXPECT_EQ(noteStem("  Beta|shown "), "beta");
    EXPECT_EQ(noteStem("folder/Beta.MD"), "beta");
    EXPECT_EQ(noteStem("Beta#Heading"), "beta#heading");
    EXPECT_EQ(noteStem("\u00c9t\u00e9.md"), "\u00e9t\u00e9");
}

TEST(MarkdownNote, Frontmatter) {
    auto fm = splitFrontmatter("---\nName: \"Quoted 'x' value\"'\nempty:\nnocolon\ntype: a: b\n---\nbody");
    EXPECT_EQ(fm.fields, (std::map<std::string, std::string>{{"name", "Quoted 'x' value"}, {"type", "a: b"}}));
    EXPECT_EQ(fm.body, "body");
    EXPECT_EQ(splitFrontmatter("---\nname: x\n---").body, "");
    // Unclosed, or CR LF line ends: no frontmatter.
    auto open = splitFrontmatter("---\nname: x\nbody");
    EXPECT_TRUE(open.fields.empty());
    EXPECT_EQ(open.body, "---\nname: x\nbody");
    EXPECT_TRUE(splitFrontmatter("---\r\nname: x\r\n---\r\n").fields.empty());
    EXPECT_EQ(bodyExcerpt(open.body, 200), "--- name: x body");
}

TEST(MarkdownNote, TitlesExcerptsAndLinks) {
    EXPECT_EQ(firstH1("## Sub\n  #  Title  \n# Second"), "Title");
    EXPECT_EQ(firstH1("#NoSpace\n## two"), std::nullopt);
    EXPECT_EQ(bodyExcerpt("# H\n###### six\n  \n", 200), std::nullopt);
    EXPECT_EQ(bodyExcerpt("####### seven\n#tag\n\n  a \t b\n\nc  ", 200), "####### seven #tag a b c");
    std::string word(250, 'w');
    EXPECT_EQ(bodyExcerpt(word, 200), std::string(200, 'w'));
    EXPECT_EQ(bodyExcerpt("e\u0301e\u0301e\u0301", 2), "e\u0301e\u0301");
    EXPECT_EQ(wikilinks("[[a]] [[]] [[b|c]] [[x\ny]] [[[d]]] [[open"), (std::vector<std::string>{"a", "b|c", "x\ny", "[d"}));
}

TEST(MemoryTimestamp, ReadsInternetDateTimes) {
    auto z = MemoryTimestamp::epochSeconds("2026-01-02T03:04:05Z");
    ASSERT_TRUE(z);
    EXPECT_DOUBLE_EQ(*z, 1767323045.0);
    EXPECT_EQ(MemoryTimestamp::epochSeconds("2026-01-02T04:04:05+01:00"), z);
    EXPECT_DOUBLE_EQ(*MemoryTimestamp::epochSeconds("2026-01-02T03:04:05.5Z"), *z + 0.5);
    EXPECT_EQ(MemoryTimestamp::epochSeconds("2026-01-02"), std::nullopt);
    EXPECT_EQ(MemoryTimestamp::epochSeconds("2026-01-02 03:04:05Z"), std::nullopt);
    EXPECT_EQ(MemoryTimestamp::epochSeconds(""), std::nullopt);
    EXPECT_EQ(MemoryTimestamp::epochSeconds(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace kestrune
