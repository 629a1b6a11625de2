#pragma once
// The memory server's SQLite database as a memory graph, read only and beside the server that
// keeps writing it. A database that cannot be opened gives the empty graph; a table that cannot
// be read is skipped. A locked or damaged database gives the empty graph and says why.
#include <string>

#include "Memory/MemoryGraph.h"

namespace kestrune::MemoryDBReader {

struct Reading {
    MemoryGraph graph;
    std::string problem;  // empty when the database read as it should (or is not there)
};

// How long a statement waits for the server's write lock before the read gives up.
inline constexpr int busyTimeoutMilliseconds = 2000;

Reading load(const std::string& dbPath, int busyTimeout = busyTimeoutMilliseconds);
MemoryGraph read(const std::string& dbPath);

}  // namespace kestrune::MemoryDBReader
