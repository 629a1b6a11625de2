/*
 * Walks a folder tree, reads each markdown file within the size limit and builds a graph from the
 * texts. Files that cannot be read become lines in the skipped list, and the walk goes on.
 */
#include "MemoryGraph/NotesFolderReader.h"

#include <chrono>
#include <filesystem>

#include "Support/FoundFile.h"

namespace kestrune {

namespace {

namespace fs = std::filesystem;

bool isNoteFile(const fs::path& path) {
    std::string ext = path.extension().string();
    // "README.MD" counts as a note, while a file named just ".md" has no extension and does not.
    // The cast is needed because std::tolower is undefined for negative values.
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".md";
}

std::optional<double> noteModificationSeconds(const fs::path& path) {
    std::error_code ec;
    auto when = fs::last_write_time(path, ec);
    if (ec) return std::nullopt;
    // The file clock's epoch is up to the library, so the time is moved to the system clock to
    // give seconds since 1970, fractions included.
    auto system = std::chrono::file_clock::to_sys(when);
    return std::chrono::duration<double>(system.time_since_epoch()).count();
}

// The notes under a folder and its subfolders (not followed through links). A folder that cannot
// be listed, or whose listing breaks off, gives what it gave; the walk goes on with the others.
void collectNotes(const fs::path& root, const fs::path& folder, std::vector<MemoryNote>& notes,
                  std::vector<std::string>& skipped) {
    std::error_code ec;
    fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    if (ec) return;
    // increment reports an error through ec, where a range-for would throw and lose the notes
    // already gathered.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        const fs::path path = it->path();
        std::error_code kind;
        // is_directory looks through links, so the second test is what keeps a link to a parent
        // folder from recursing without end.
        if (it->is_directory(kind) && !it->is_symlink(kind)) {
            collectNotes(root, path, notes, skipped);
            continue;
        }
        if (!isNoteFile(path)) continue;
        auto content = foundfile::readText(path, NotesFolderReader::maxNoteBytes, "a note");
        if (!content) {
            skipped.push_back(path.lexically_relative(root).string() + " was skipped: " + content.error() + ".");
            continue;
        }
        notes.push_back({path.string(), path.filename().string(), std::move(*content), noteModificationSeconds(path)});
    }
}

}  // namespace

NotesFolderReader::Reading NotesFolderReader::readReporting(const std::string& folder) {
    std::error_code ec;
    // A path that is missing or is a plain file gives an empty reading with no skipped line.
    if (!fs::is_directory(folder, ec)) return {};
    std::vector<MemoryNote> notes;
    Reading reading;
    collectNotes(folder, folder, notes, reading.skipped);
    reading.graph = MemoryGraph::fromNotes(notes);
    return reading;
}

MemoryGraph NotesFolderReader::read(const std::string& folder) { return readReporting(folder).graph; }

}  // namespace kestrune
