#pragma once
// The memory server's SQLite database as a memory graph, read only. A database that cannot be
// opened gives the empty graph; a table that cannot be read is skipped.
#include <string>

#include "Memory/MemoryGraph.h"

namespace kestrune::MemoryDBReader {

MemoryGraph read(const std::string& dbPath);

}  // namespace kestrune::MemoryDBReader
