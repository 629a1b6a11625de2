#pragma once
// The size of a change (files, inserted and deleted lines), read from `git diff --numstat`.
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrune {

struct DiffStat {
    int64_t filesChanged = 0;
    int64_t insertions = 0;
    int64_t deletions = 0;

    bool isEmpty() const { return filesChanged == 0 && insertions == 0 && deletions == 0; }
    // "+120 −7" (with U+2212); the file count does not show.
    std::string summary() const;
    bool operator==(const DiffStat&) const = default;
};

namespace DiffStatParser {
// Lines it cannot read are skipped; a binary file ("-") counts as a file without lines.
DiffStat parse(std::string_view numstat);
}  // namespace DiffStatParser

}  // namespace kestrune
