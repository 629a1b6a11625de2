/*
 * Counts a file's added and deleted lines by walking its hunks at each call, so the totals follow
 * any change to the hunks.
 */
#include "Git/DiffFile.h"

namespace kestrune {

namespace {
int64_t countLines(const std::vector<DiffHunk>& hunks, DiffLine::Kind kind) {
    int64_t n = 0;
    for (const auto& hunk : hunks)
        for (const auto& line : hunk.lines)
            if (line.kind == kind) ++n;
    return n;
}
}  // namespace

int64_t DiffFile::additions() const { return countLines(hunks, DiffLine::Kind::addition); }
int64_t DiffFile::deletions() const { return countLines(hunks, DiffLine::Kind::deletion); }

}  // namespace kestrune
