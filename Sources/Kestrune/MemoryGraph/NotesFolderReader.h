#pragma once
// A folder tree of markdown notes as a memory graph. A missing folder gives the empty graph; a
// note that cannot be read is left out. Blocking file work: call it off the GUI thread.
#include <string>

#include "Memory/MemoryGraph.h"

namespace kestrune::NotesFolderReader {

MemoryGraph read(const std::string& folder);

}  // namespace kestrune::NotesFolderReader
