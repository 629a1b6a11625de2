/*
 * Decides where the database and the notes live, reads both and merges them into one graph. Only
 * the database's part is narrowed to the workspace, and the troubles of each source travel beside
 * the graph.
 */
#include "MemoryGraph/MemoryGraphAssembler.h"

#include "Memory/MemoryServerConfig.h"
#include "MemoryGraph/MemoryDBReader.h"
#include "MemoryGraph/NotesFolderReader.h"
#include "Support/AppPaths.h"
#include "Support/Paths.h"
#include "Support/Unicode.h"

namespace kestrune {

std::string MemoryGraphAssembler::defaultDBPath() {
    if (auto config = MemoryServerConfig::load(MemoryServerConfig::defaultURL())) return config->dbPath;
    return (AppPaths::sharedRoot() / "memory.db").string();
}

std::string MemoryGraphAssembler::notesFolder(const std::optional<std::string>& workspacePath,
                                              const std::string& override) {
    // A setting of nothing but blanks counts as not set.
    std::string chosen = unicode::trimmed(override);
    if (!chosen.empty()) return paths::expandTilde(chosen);
    auto home = paths::home();
    if (workspacePath && !workspacePath->empty()) {
        // Each slash becomes a dash to form the folder name: "/home/me/app" gives "-home-me-app".
        std::string flat = *workspacePath;
        for (auto& c : flat)
            if (c == '/') c = '-';
        return (home / ".claude" / "projects" / flat / "memory").string();
    }
    // With no workspace the result is the parent of the project folders, and the notes walk goes
    // down into each of them.
    return (home / ".claude" / "projects").string();
}

MemoryGraphAssembler::Assembled MemoryGraphAssembler::assemble(const std::string& dbPath,
                                                               const std::string& notesFolder,
                                                               const std::optional<std::string>& workspacePath) {
    // A locked or damaged database gives an empty graph here, so the notes still show, together
    // with the problem text.
    auto reading = MemoryDBReader::load(dbPath);
    MemoryGraph scoped = reading.graph.scoped(workspacePath);
    // The notes folder is already the workspace's own: its notes are not scoped.
    auto notes = NotesFolderReader::readReporting(notesFolder);
    return {MemoryGraph::merge(scoped, notes.graph), std::move(reading.problem), std::move(notes.skipped)};
}

}  // namespace kestrune
