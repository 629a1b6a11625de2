/*
 * Keeps the current hunk as one running index over the hunks of all files and translates it to a
 * file and hunk pair by rebuilding the address list. Moves and selections end in set, whose return
 * value tells the caller whether the index changed.
 */
#include "Review/DiffNavigation.h"

#include <algorithm>

namespace kestrune {

std::vector<DiffNavigation::HunkAddress> DiffNavigation::hunkAddresses() const {
    std::vector<HunkAddress> out;
    // With 2, 0 and 3 hunks the list is (0,0), (0,1), (2,0), (2,1), (2,2), so index 2 is the first
    // hunk of the third file.
    for (int f = 0; f < static_cast<int>(files_.size()); ++f)
        for (int h = 0; h < static_cast<int>(files_[static_cast<size_t>(f)].hunks.size()); ++h) out.push_back({f, h});
    return out;
}

std::optional<DiffNavigation::HunkAddress> DiffNavigation::currentAddress() const {
    const auto addresses = hunkAddresses();
    if (current_ < 0 || current_ >= static_cast<int>(addresses.size())) return std::nullopt;
    return addresses[static_cast<size_t>(current_)];
}

bool DiffNavigation::isCurrent(int file, int hunk) const { return currentAddress() == HunkAddress{file, hunk}; }

int DiffNavigation::currentFile() const {
    auto at = currentAddress();
    return at ? at->file : -1;
}

int DiffNavigation::currentHunkInFile() const {
    auto at = currentAddress();
    return at ? at->hunk : -1;
}

bool DiffNavigation::set(int hunk) {
    if (current_ == hunk) return false;
    current_ = hunk;
    return true;
}

bool DiffNavigation::move(int step) {
    const int count = static_cast<int>(hunkAddresses().size());
    // std::clamp must not get an upper bound below its lower one, which count - 1 would be here.
    if (count == 0) return false;
    return set(std::clamp(current_ + step, 0, count - 1));
}

bool DiffNavigation::moveFile(int step) {
    const auto addresses = hunkAddresses();
    auto at = currentAddress();
    if (!at) return false;
    // At the last file a further step stays on it and goes to its first hunk.
    const int target = std::clamp(at->file + step, 0, static_cast<int>(files_.size()) - 1);
    for (size_t i = 0; i < addresses.size(); ++i)
        if (addresses[i].file == target) return set(static_cast<int>(i));
    return false;
}

bool DiffNavigation::select(int file, int hunk) {
    const auto addresses = hunkAddresses();
    for (size_t i = 0; i < addresses.size(); ++i)
        if (addresses[i] == HunkAddress{file, hunk}) return set(static_cast<int>(i));
    return false;
}

bool DiffNavigation::clamp() {
    const int count = static_cast<int>(hunkAddresses().size());
    // Index 5 with 3 hunks left becomes 2; with none left it becomes 0.
    return set(std::min(current_, std::max(count - 1, 0)));
}

}  // namespace kestrune
