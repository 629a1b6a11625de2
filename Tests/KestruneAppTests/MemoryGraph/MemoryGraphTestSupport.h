#pragma once
// Ground for the memory-graph tests: a memory database made with the memory server's own schema,
// rows added by plain SQL.
#include <sqlite3.h>

#include <QGuiApplication>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <string>

#include "../Shell/ShellTestApp.h"

namespace kestrune::graphtest {

// The web engine starts with the first graph page, after the application object, as in the app.
inline QGuiApplication& graphApp() { return testing::shellApp(); }

// The schema as the server builds it (parts of it are generated), printed by the shipped runtime.
inline std::string serverSchema() {
    auto store = std::filesystem::path(KESTRUNE_TEST_FIXTURES) / ".." / ".." / "server" / "src" / "store.ts";
    auto node = std::filesystem::path(KESTRUNE_RESOURCES_DIR) / "node";
    if (!std::filesystem::exists(node) || !std::filesystem::exists(store)) return {};
    std::string command = "'" + node.string() + "' --no-warnings --input-type=module -e \"const m = await import('" +
                          std::filesystem::canonical(store).string() + "'); process.stdout.write(m.SCHEMA);\"";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
        if (pclose(pipe) != 0) return {};
    }
    return out;
}

// Runs the script on the database, creating it; the error text, empty on success.
inline std::string exec(const std::filesystem::path& db, const std::string& sql) {
    sqlite3* handle = nullptr;
    sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    char* error = nullptr;
    std::string out;
    if (sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) out = error ? error : "error";
    sqlite3_free(error);
    sqlite3_close(handle);
    return out;
}

// An entry row of the server's table: id, type, title, body, project, status, updated_at, superseded_by.
inline std::string entry(const std::string& id, const std::string& type, const std::string& title,
                         const std::string& body = "", const std::string& project = "NULL",
                         const std::string& updated = "2026-07-06T12:13:02Z", const std::string& superseded = "NULL") {
    return "INSERT INTO entries (id, type, title, body, project, status, created_at, updated_at, superseded_by) VALUES ('" +
           id + "','" + type + "','" + title + "','" + body + "'," + project + ",'active','t','" + updated + "'," +
           superseded + ");";
}

inline void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace kestrune::graphtest
