#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Memory/MemoryGraph.h"

namespace kestrune {
namespace {

GraphNode node(std::string id, std::optional<std::string> project = std::nullopt, std::string label = "") {
    GraphNode n;
    n.id = std::move(id);
    n.label = label.empty() ? n.id : label;
    n.kind = "entry";
    n.detail.project = std::move(project);
    return n;
}
GraphEdge edge(std::string from, std::string to) { return GraphEdge{std::move(from), std::move(to), "rel", NodeSource::server}; }

std::vector<std::string> ids(const MemoryGraph& g) {
    std::vector<std::string> out;
    for (const auto& n : g.nodes) out.push_back(n.id);
    return out;
}

TEST(MemoryGraph, JSONForm) {
    GraphNode full = node("server:entry:1", "/p");
    full.detail.body = "text";
    full.timestamp = 12.5;
    MemoryGraph g{{full, node("note:a")}, {edge("server:entry:1", "note:a")}};
    Json j = toJSON(g);
    EXPECT_EQ(j["nodes"][1]["detail"], Json::object());
    EXPECT_FALSE(j["nodes"][1].contains("timestamp"));
    EXPECT_EQ(decodeJSON<MemoryGraph>(j).value(), g);

    auto decoded = decodeJSON<MemoryGraph>(std::string_view(
        R"({"nodes":[{"id":"a","label":"A","kind":"k","source":"imported","detail":{"body":null},"timestamp":null,"x":1}],"edges":[]})"));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->nodes[0].timestamp, std::nullopt);
    EXPECT_EQ(decoded->nodes[0].source, NodeSource::imported);
    EXPECT_FALSE(decodeJSON<MemoryGraph>(std::string_view(R"({"nodes":[{"id":"a","label":"A","kind":"k","source":"server"}],"edges":[]})")));
    EXPECT_FALSE(decodeJSON<MemoryGraph>(std::string_view(R"({"nodes":[{"id":"a","label":"A","kind":"k","source":"cloud","detail":{}}],"edges":[]})")));
    EXPECT_FALSE(decodeJSON<MemoryGraph>(std::string_view(R"({"nodes":[]})")));
}

TEST(MemoryGraph, MergeKeepsTheFirstGraphsNodes) {
    MemoryGraph a{{node("x", {}, "first x"), node("y")}, {edge("x", "y"), edge("x", "ghost")}};
    MemoryGraph b{{node("x", {}, "second x"), node("z"), node("z", {}, "later z")},
                  {edge("y", "z"), edge("y", "z"), edge("z", "nowhere")}};
    MemoryGraph m = MemoryGraph::merge(a, b);
    EXPECT_EQ(ids(m), (std::vector<std::string>{"x", "y", "z"}));
    EXPECT_EQ(m.nodes[0].label, "first x");
    EXPECT_EQ(m.nodes[2].label, "z");
    EXPECT_EQ(m.edges, (std::vector<GraphEdge>{edge("x", "y"), edge("y", "z"), edge("y", "z")}));
    EXPECT_EQ(MemoryGraph::merge(MemoryGraph{}, a), (MemoryGraph{a.nodes, {edge("x", "y")}}));
    EXPECT_EQ(MemoryGraph::merge(a, MemoryGraph{}), (MemoryGraph{a.nodes, {edge("x", "y")}}));
}

TEST(MemoryGraph, ScopingKeepsTheWorkspaceAndItsProjectlessNeighbours) {
    MemoryGraph g{{node("mine", "/work/app"), node("mine2", "app/"), node("entity"), node("chainA"), node("chainB"),
                   node("other", "/work/other"), node("viaOther"), node("lonely"), node("emptyProject", "")},
                  {edge("mine", "entity"), edge("entity", "chainA"), edge("chainB", "chainA"), edge("other", "viaOther"),
                   edge("mine", "other"), edge("mine2", "mine")}};
    EXPECT_EQ(g.scoped(std::nullopt), g);
    EXPECT_EQ(g.scoped(""), g);
    MemoryGraph s = g.scoped("/work/app/");
    EXPECT_EQ(ids(s), (std::vector<std::string>{"mine", "mine2", "entity", "chainA", "chainB"}));
    EXPECT_EQ(s.edges, (std::vector<GraphEdge>{edge("mine", "entity"), edge("entity", "chainA"), edge("chainB", "chainA"),
                                               edge("mine2", "mine")}));
    EXPECT_EQ(g.scoped("/nowhere"), MemoryGraph{});
    EXPECT_EQ(ids(g.scoped("/")), (std::vector<std::string>{"emptyProject"}));
}

}  // namespace
}  // namespace kestrune
