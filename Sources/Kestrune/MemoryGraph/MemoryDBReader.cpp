#include "MemoryGraph/MemoryDBReader.h"

#include <set>
#include <sqlite3.h>

#include "Memory/MarkdownNote.h"

namespace kestrune {

namespace {

std::string text(sqlite3_stmt* s, int column) {
    const unsigned char* t = sqlite3_column_text(s, column);
    return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
}

std::optional<std::string> optionalText(sqlite3_stmt* s, int column) {
    std::string t = text(s, column);
    if (t.empty()) return std::nullopt;
    return t;
}

// Steps every row of the statement; one that does not prepare (missing table, not a database)
// is skipped.
void each(sqlite3* db, const char* sql, const std::function<void(sqlite3_stmt*)>& row) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) {
        sqlite3_finalize(s);
        return;
    }
    while (sqlite3_step(s) == SQLITE_ROW) row(s);
    sqlite3_finalize(s);
}

}  // namespace

MemoryGraph MemoryDBReader::read(const std::string& dbPath) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        if (db) sqlite3_close(db);
        return {};
    }
    MemoryGraph graph;
    each(db, "SELECT id, type, title, body, project, status, updated_at FROM entries WHERE superseded_by IS NULL AND type != 'task';",
         [&](sqlite3_stmt* s) {
             GraphNode n;
             std::string id = text(s, 0);
             n.id = "server:entry:" + id;
             std::string title = text(s, 2);
             n.label = title.empty() ? id : title;
             n.kind = text(s, 1);
             n.source = NodeSource::server;
             n.detail.body = optionalText(s, 3);
             n.detail.project = optionalText(s, 4);
             n.detail.status = optionalText(s, 5);
             n.timestamp = MemoryTimestamp::epochSeconds(optionalText(s, 6));
             graph.nodes.push_back(std::move(n));
         });
    each(db, "SELECT id, name, kind FROM entities;", [&](sqlite3_stmt* s) {
        GraphNode n;
        std::string id = text(s, 0);
        n.id = "server:entity:" + id;
        std::string name = text(s, 1);
        n.label = name.empty() ? id : name;
        n.kind = text(s, 2);
        n.source = NodeSource::server;
        graph.nodes.push_back(std::move(n));
    });
    std::vector<GraphEdge> edges;
    each(db, "SELECT src, dst, relation FROM edges;", [&](sqlite3_stmt* s) {
        edges.push_back({"server:entity:" + text(s, 0), "server:entity:" + text(s, 1), text(s, 2), NodeSource::server});
    });
    each(db, "SELECT entry_id, entity_id FROM mentions;", [&](sqlite3_stmt* s) {
        edges.push_back({"server:entry:" + text(s, 0), "server:entity:" + text(s, 1), "mentions", NodeSource::server});
    });
    sqlite3_close(db);
    std::set<std::string> ids;
    for (const auto& n : graph.nodes) ids.insert(n.id);
    for (auto& e : edges)
        if (ids.count(e.from) && ids.count(e.to)) graph.edges.push_back(std::move(e));
    return graph;
}

}  // namespace kestrune
