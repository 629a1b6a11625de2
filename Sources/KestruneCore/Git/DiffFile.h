#pragma once
// A parsed unified diff: files, their hunks and the hunks' lines.
#include <cstdint>
#include <string>
#include <vector>

namespace kestrune {

enum class DiffChangeKind { added, modified, deleted, renamed };

struct DiffLine {
    enum class Kind { context, addition, deletion };
    Kind kind = Kind::context;
    std::string text;  // without the one-character prefix and the line feed
    bool operator==(const DiffLine&) const = default;
};

struct DiffHunk {
    std::string header;  // the whole "@@ ... @@ context" line
    std::vector<DiffLine> lines;
    bool operator==(const DiffHunk&) const = default;
};

struct DiffFile {
    std::string path;  // relative to the repository root; the new path of a rename
    DiffChangeKind changeKind = DiffChangeKind::modified;
    std::vector<DiffHunk> hunks;

    const std::string& id() const { return path; }
    int64_t additions() const;
    int64_t deletions() const;
    bool operator==(const DiffFile&) const = default;
};

}  // namespace kestrune
