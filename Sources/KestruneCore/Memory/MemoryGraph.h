#pragma once
// The memory graph: memories and entities from the memory server's database and notes from a
// notes folder as nodes, with directed, labelled edges between them.
#include <optional>
#include <string>
#include <vector>

#include "Support/JSON.h"

namespace kestrune {

enum class NodeSource { server, imported };

struct NodeDetail {
    std::optional<std::string> body;
    std::optional<std::string> project;  // a workspace path or folder name; decides scoping
    std::optional<std::string> status;
    std::optional<std::string> path;  // the file a note was read from
    bool operator==(const NodeDetail&) const = default;
};

struct GraphNode {
    std::string id;  // "note:…", "server:entry:…", "server:entity:…"
    std::string label;
    std::string kind;
    NodeSource source = NodeSource::server;
    NodeDetail detail;
    std::optional<double> timestamp;  // seconds since 1970
    bool operator==(const GraphNode&) const = default;
};

struct GraphEdge {
    std::string from;
    std::string to;
    std::string relation;
    NodeSource source = NodeSource::server;
    bool operator==(const GraphEdge&) const = default;
};

// One markdown note as the notes-folder reader hands it over.
struct MemoryNote {
    std::string path;
    std::string filename;
    std::string content;
    std::optional<double> timestamp;
};

struct MemoryGraph {
    std::vector<GraphNode> nodes;
    std::vector<GraphEdge> edges;
    bool operator==(const MemoryGraph&) const = default;

    // The union, the first graph winning on equal ids; edges whose ends are missing go.
    static MemoryGraph merge(const MemoryGraph& first, const MemoryGraph& second);
    // The workspace's own memories and the project-less nodes connected to them through
    // project-less nodes. No path (or an empty one): the graph unchanged.
    MemoryGraph scoped(const std::optional<std::string>& workspacePath) const;
    // One node per note and one "links" edge per link to a note that exists.
    static MemoryGraph fromNotes(const std::vector<MemoryNote>& notes);
};

const WireNames<NodeSource>& nodeSourceNames();
Json toJSON(NodeSource source);
bool fromJSON(const Json& j, NodeSource& out, const JsonPath& path);
Json toJSON(const NodeDetail& detail);
bool fromJSON(const Json& j, NodeDetail& out, const JsonPath& path);
Json toJSON(const GraphNode& node);
bool fromJSON(const Json& j, GraphNode& out, const JsonPath& path);
Json toJSON(const GraphEdge& edge);
bool fromJSON(const Json& j, GraphEdge& out, const JsonPath& path);
Json toJSON(const MemoryGraph& graph);
bool fromJSON(const Json& j, MemoryGraph& out, const JsonPath& path);

}  // namespace kestrune
