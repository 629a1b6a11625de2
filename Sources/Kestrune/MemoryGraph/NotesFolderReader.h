#pragma once
// A folder tree of markdown notes as a memory graph. A missing folder gives the empty graph; a
// note that cannot be read is left out. Blocking file work: call it off the GUI thread.
#include <string>
#include <vector>

#include "Memory/MemoryGraph.h"

namespace kestrune::NotesFolderReader {

// A note is a page an agent wrote for itself: a longer file is no note and is not read.
inline constexpr size_t maxNoteBytes = size_t(1) << 20;

struct Reading {
    MemoryGraph graph;
    // One line for each note left out (too long, no regular file, not UTF-8), saying which and why.
    std::vector<std::string> skipped;
};
Reading readReporting(const std::string& folder);
MemoryGraph read(const std::string& folder);

}  // namespace kestrune::NotesFolderReader
