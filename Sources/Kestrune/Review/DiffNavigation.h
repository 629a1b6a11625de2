#pragma once
// Which hunk of a diff is current, and the moves between hunks and files that the arrow keys and
// clicks make. Plain state over the diff's files, which its owner keeps.
#include <optional>
#include <vector>

#include "Git/DiffFile.h"

namespace kestrune {

class DiffNavigation {
public:
    struct HunkAddress {
        int file;
        int hunk;
        bool operator==(const HunkAddress&) const = default;
    };

    explicit DiffNavigation(const std::vector<DiffFile>& files) : files_(files) {}

    // Every hunk of every file, in order.
    std::vector<HunkAddress> hunkAddresses() const;
    int current() const { return current_; }
    std::optional<HunkAddress> currentAddress() const;
    bool isCurrent(int file, int hunk) const;
    // -1 when there is no current hunk.
    int currentFile() const;
    int currentHunkInFile() const;

    // Each returns true when the current hunk changed.
    bool set(int hunk);
    bool move(int step);
    // To the first hunk of the file `step` files away.
    bool moveFile(int step);
    bool select(int file, int hunk);
    // After the files changed: the current hunk stays within the hunks there are.
    bool clamp();

private:
    const std::vector<DiffFile>& files_;
    int current_ = 0;
};

}  // namespace kestrune
