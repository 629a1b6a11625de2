/*
 * Builds, joins and narrows memory graphs, and converts them to and from JSON. fromNotes makes
 * nodes through parseMarkdownNote and resolves links once all notes are known; merge joins two
 * graphs; scoped cuts one down to a workspace. All three return a new graph and leave their inputs
 * unchanged. Edges refer to nodes by id alone, so merge, and scoped when given a path, check both
 * ends of an edge against the nodes they keep.
 */
#include "Memory/MemoryGraph.h"

#include <unordered_map>
#include <unordered_set>
#include <nlohmann/json.hpp>

#include "Memory/MarkdownNote.h"

namespace kestrune {

// Both directions of the conversion use this one table, so a new NodeSource value needs its name
// here.
const WireNames<NodeSource>& nodeSourceNames() {
    static const WireNames<NodeSource> names{{{NodeSource::server, "server"}, {NodeSource::imported, "imported"}}};
    return names;
}

Json toJSON(NodeSource source) { return std::string(nodeSourceNames().name(source)); }
bool fromJSON(const Json& j, NodeSource& out, const JsonPath& path) { return nodeSourceNames().read(j, out, path); }

Json toJSON(const NodeDetail& d) {
    Json j = Json::object();
    putOptional(j, "body", d.body);
    putOptional(j, "project", d.project);
    putOptional(j, "status", d.status);
    putOptional(j, "path", d.path);
    return j;
}
bool fromJSON(const Json& j, NodeDetail& d, const JsonPath& p) {
    ObjectMapper o(j, p);
    // The chain stops at the first member that fails, so d may be partly filled when this returns
    // false. The other readers below work the same way.
    return o && o.mapOptional("body", d.body) && o.mapOptional("project", d.project) && o.mapOptional("status", d.status) &&
           o.mapOptional("path", d.path);
}

Json toJSON(const GraphNode& n) {
    Json j = {{"id", n.id}, {"label", n.label}, {"kind", n.kind}, {"source", toJSON(n.source)}, {"detail", toJSON(n.detail)}};
    putOptional(j, "timestamp", n.timestamp);
    return j;
}
bool fromJSON(const Json& j, GraphNode& n, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("id", n.id) && o.map("label", n.label) && o.map("kind", n.kind) && o.map("source", n.source) &&
           o.map("detail", n.detail) && o.mapOptional("timestamp", n.timestamp);
}

Json toJSON(const GraphEdge& e) {
    return {{"from", e.from}, {"to", e.to}, {"relation", e.relation}, {"source", toJSON(e.source)}};
}
bool fromJSON(const Json& j, GraphEdge& e, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("from", e.from) && o.map("to", e.to) && o.map("relation", e.relation) && o.map("source", e.source);
}

Json toJSON(const MemoryGraph& g) { return {{"nodes", toJSON(g.nodes)}, {"edges", toJSON(g.edges)}}; }
bool fromJSON(const Json& j, MemoryGraph& g, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("nodes", g.nodes) && o.map("edges", g.edges);
}

MemoryGraph MemoryGraph::merge(const MemoryGraph& first, const MemoryGraph& second) {
    MemoryGraph result;
    std::unordered_set<std::string> ids;
    result.nodes = first.nodes;
    for (const auto& n : first.nodes) ids.insert(n.id);
    for (const auto& n : second.nodes) {
        // insert reports false for an id already present, so a node of the second graph is dropped
        // if the first has its id or an earlier node of the second did.
        if (ids.insert(n.id).second) result.nodes.push_back(n);
    }
    // Runs after both node lists are in ids, so an edge of one graph may lead to a node that only
    // the other has. Equal edges are not reduced to one.
    for (const auto* edges : {&first.edges, &second.edges}) {
        for (const auto& e : *edges)
            if (ids.count(e.from) && ids.count(e.to)) result.edges.push_back(e);
    }
    return result;
}

namespace {
// Removes one slash at most, so "/w/app/" and "/w/app" compare equal.
std::string withoutTrailingSlash(std::string s) {
    if (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}
}  // namespace

// For "/w/app/" the root is "/w/app" and the folder "app". A node whose project is either of these
// is a seed, one with project "/x/app" is foreign, and one without a project is kept only if the
// walk below reaches it.
MemoryGraph MemoryGraph::scoped(const std::optional<std::string>& workspacePath) const {
    if (!workspacePath || workspacePath->empty()) return *this;
    const std::string root = withoutTrailingSlash(*workspacePath);
    const size_t slash = root.rfind('/');
    const std::string folder = slash == std::string::npos ? root : root.substr(slash + 1);

    std::unordered_set<std::string> unscoped, foreign;
    std::vector<std::string> seeds;
    for (const auto& n : nodes) {
        if (!n.detail.project) {
            unscoped.insert(n.id);
            continue;
        }
        std::string project = withoutTrailingSlash(*n.detail.project);
        if (project == root || project == folder) {
            seeds.push_back(n.id);
        } else {
            foreign.insert(n.id);
        }
    }
    std::unordered_map<std::string, std::vector<std::string>> neighbours;
    for (const auto& e : edges) {
        // Leaving these edges out keeps the walk from passing through another workspace's node to
        // the project-less ones behind it.
        if (foreign.count(e.from) || foreign.count(e.to)) continue;
        // Entered both ways, because being connected does not depend on an edge's direction.
        neighbours[e.from].push_back(e.to);
        neighbours[e.to].push_back(e.from);
    }
    std::unordered_set<std::string> kept(seeds.begin(), seeds.end());
    std::vector<std::string> work = seeds;
    while (!work.empty()) {
        std::string id = std::move(work.back());
        work.pop_back();
        auto it = neighbours.find(id);
        if (it == neighbours.end()) continue;
        for (const auto& next : it->second) {
            // kept also marks what was visited, so each id is queued once and cycles end. With
            // seed a, project-less b and c and edges a-b and c-b, the walk keeps all three; a
            // project-less d tied only to a foreign node stays out.
            if (unscoped.count(next) && kept.insert(next).second) work.push_back(next);
        }
    }
    MemoryGraph result;
    for (const auto& n : nodes)
        if (kept.count(n.id)) result.nodes.push_back(n);
    // Goes back to the original edges, which keeps their direction, order and relation.
    for (const auto& e : edges)
        if (kept.count(e.from) && kept.count(e.to)) result.edges.push_back(e);
    return result;
}

MemoryGraph MemoryGraph::fromNotes(const std::vector<MemoryNote>& notes) {
    MemoryGraph graph;
    std::unordered_set<std::string> stems;
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& note : notes) {
        std::string stem = noteStem(note.filename);
        stems.insert(stem);
        auto parsed = parseMarkdownNote(note.path, note.filename, note.content);
        parsed.node.timestamp = note.timestamp;
        graph.nodes.push_back(std::move(parsed.node));
        // Links are only collected here and resolved after the loop, since a note may link to one
        // that comes later in the list.
        for (const auto& link : parsed.links) pairs.emplace_back(stem, noteStem(link));
    }
    std::unordered_set<std::string> seen;
    for (const auto& [from, to] : pairs) {
        if (!stems.count(to)) continue;
        // "[[Plan]]" and "[[plan.md|see]]" in note a both give "a->plan" and make one edge. A link
        // back from plan to a has a different key and gets its own.
        if (!seen.insert(from + "->" + to).second) continue;
        graph.edges.push_back(GraphEdge{"note:" + from, "note:" + to, "links", NodeSource::imported});
    }
    return graph;
}

}  // namespace kestrune
