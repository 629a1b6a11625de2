#pragma once
// Where the memory graph's two sources live, and the graph they make together for a workspace:
// the database's memories of that workspace merged with the notes of its notes folder.
#include <optional>
#include <string>
#include <vector>

#include "Memory/MemoryGraph.h"

namespace kestrune::MemoryGraphAssembler {

// The configured database path, else "memory.db" in the shared root; worked out on each call.
std::string defaultDBPath();
// The notes-folder setting when it holds more than blanks (tilde expanded), else the Claude
// agent's memory folder of the workspace, else ~/.claude/projects.
std::string notesFolder(const std::optional<std::string>& workspacePath, const std::string& override);

struct Assembled {
    MemoryGraph graph;
    std::string problem;  // why the database gave nothing, when it is locked or damaged
    std::vector<std::string> skippedNotes;  // a line for each note left out, saying why
};
// Blocking: the database read, the scoping, the notes walk and the merge.
Assembled assemble(const std::string& dbPath, const std::string& notesFolder,
                   const std::optional<std::string>& workspacePath);

}  // namespace kestrune::MemoryGraphAssembler
