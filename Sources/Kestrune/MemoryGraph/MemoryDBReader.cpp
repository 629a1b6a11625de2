/*
 * Reads four SQLite tables and turns their rows into graph nodes and edges. The queries run one
 * after another through each, which hands every row to a lambda that builds a node or collects an
 * edge. The first fatal result code stops the queries that follow, and a message then takes the
 * place of the half-built graph. Edges wait in a list of their own until all node ids are known,
 * because only then can those with a missing end be dropped.
 */
#include "MemoryGraph/MemoryDBReader.h"

#include <filesystem>
#include <functional>
#include <set>
#include <sqlite3.h>

#include "Memory/MarkdownNote.h"

namespace kestrune {

namespace {

// A NULL column comes back as a null pointer, which std::string must not be built from, so it
// becomes the empty string. The copy is needed because SQLite's buffer does not outlive the row.
std::string text(sqlite3_stmt* s, int column) {
    const unsigned char* t = sqlite3_column_text(s, column);
    return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
}

std::optional<std::string> optionalText(sqlite3_stmt* s, int column) {
    std::string t = text(s, column);
    if (t.empty()) return std::nullopt;
    return t;
}

// A result that means the whole file cannot be trusted or reached now, unlike a missing table.
bool dbReadFatal(int code) {
    // The low byte of an extended result code is its primary code: SQLITE_BUSY_SNAPSHOT is 517,
    // and 517 & 0xff gives 5, SQLITE_BUSY.
    int primary = code & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED || primary == SQLITE_CORRUPT ||
           primary == SQLITE_NOTADB || primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN;
}

std::string dbProblem(int code, sqlite3* db, const std::string& path) {
    int primary = code & 0xff;
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED)
        return "The memory database is locked by another program; refresh to try again.";
    if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB)
        return "The memory database at " + path + " is damaged or not a database.";
    // sqlite3_errmsg describes the connection's latest error, so this has to run before the
    // connection is closed.
    return "The memory database at " + path + " could not be read: " + sqlite3_errmsg(db);
}

// Steps every row of the statement; one that does not prepare (missing table) is skipped. The
// result code of the first failure that spoils the whole read, else SQLITE_OK.
int each(sqlite3* db, const char* sql, const std::function<void(sqlite3_stmt*)>& row) {
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(s);
        // A missing table fails here with SQLITE_ERROR, which is not on the fatal list, so it
        // turns into SQLITE_OK and the next query still runs.
        return dbReadFatal(rc) ? rc : SQLITE_OK;
    }
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) row(s);
    sqlite3_finalize(s);
    return dbReadFatal(rc) ? rc : SQLITE_OK;
}

}  // namespace

MemoryGraph MemoryDBReader::read(const std::string& dbPath) { return load(dbPath).graph; }

MemoryDBReader::Reading MemoryDBReader::load(const std::string& dbPath, int busyTimeout) {
    sqlite3* db = nullptr;
    // Opened read only, SQLite does not create a missing file; the open fails instead.
    int opened = sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    if (opened != SQLITE_OK) {
        std::error_code ec;
        Reading failed;
        // No file yet is a memory server that never ran, not a fault.
        if (std::filesystem::exists(dbPath, ec)) failed.problem = dbProblem(opened, db, dbPath);
        // SQLite usually hands back a connection even when the open fails, and that one has to be
        // closed too.
        if (db) sqlite3_close(db);
        return failed;
    }
    // The server writes while we read: wait a little for its lock rather than fail at once.
    sqlite3_busy_timeout(db, busyTimeout);
    MemoryGraph graph;
    int fatal = SQLITE_OK;
    auto keep = [&](int rc) {
        if (fatal == SQLITE_OK) fatal = rc;
    };
    keep(each(db, "SELECT id, type, title, body, project, status, updated_at FROM entries WHERE superseded_by IS NULL AND type != 'task';",
         [&](sqlite3_stmt* s) {
             GraphNode n;
             std::string id = text(s, 0);
             // The prefix keeps the two tables' ids apart: entry 7 is "server:entry:7" and entity
             // 7 is "server:entity:7".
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
         }));
    if (fatal == SQLITE_OK) keep(each(db, "SELECT id, name, kind FROM entities;", [&](sqlite3_stmt* s) {
        GraphNode n;
        std::string id = text(s, 0);
        n.id = "server:entity:" + id;
        std::string name = text(s, 1);
        n.label = name.empty() ? id : name;
        n.kind = text(s, 2);
        n.source = NodeSource::server;
        graph.nodes.push_back(std::move(n));
    }));
    std::vector<GraphEdge> edges;
    if (fatal == SQLITE_OK) keep(each(db, "SELECT src, dst, relation FROM edges;", [&](sqlite3_stmt* s) {
        edges.push_back({"server:entity:" + text(s, 0), "server:entity:" + text(s, 1), text(s, 2), NodeSource::server});
    }));
    if (fatal == SQLITE_OK) keep(each(db, "SELECT entry_id, entity_id FROM mentions;", [&](sqlite3_stmt* s) {
        edges.push_back({"server:entry:" + text(s, 0), "server:entity:" + text(s, 1), "mentions", NodeSource::server});
    }));
    if (fatal != SQLITE_OK) {
        // The message is made before the close, and the nodes read so far are dropped, so a failed
        // read never shows part of a graph.
        Reading failed{{}, dbProblem(fatal, db, dbPath)};
        sqlite3_close(db);
        return failed;
    }
    sqlite3_close(db);
    std::set<std::string> ids;
    for (const auto& n : graph.nodes) ids.insert(n.id);
    // A mention of entry 7 is dropped when that entry is superseded or a task, since the first
    // query gave it no node.
    for (auto& e : edges)
        if (ids.count(e.from) && ids.count(e.to)) graph.edges.push_back(std::move(e));
    return {std::move(graph), {}};
}

}  // namespace kestrune
