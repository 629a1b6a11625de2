/*
 * Keeps the merge lines per repository and answers whose turn it is. A pane joins with enqueue,
 * polls turn until it is at the head, and must call release when done, since only that moves the
 * next pane up.
 */
#include "Git/MergeQueue.h"

#include <algorithm>

namespace kestrune {

MergeQueue::Admission MergeQueue::enqueue(const std::string& repoPath, const std::string& paneID) {
    // Creates the line if there is none; the pane then joins it, so no empty line is left behind.
    auto& line = lines[repoPath];
    if (std::find(line.begin(), line.end(), paneID) != line.end()) return Admission::alreadyInLine();
    line.push_back(paneID);
    if (line.size() == 1) return Admission::proceeding();
    // The third pane to join makes the size 3 and has 2 in front.
    return Admission::queuedAt(static_cast<int>(line.size() - 1));
}

void MergeQueue::release(const std::string& repoPath, const std::string& paneID) {
    auto it = lines.find(repoPath);
    if (it == lines.end()) return;
    std::erase(it->second, paneID);
    if (it->second.empty()) lines.erase(it);
}

std::optional<int> MergeQueue::position(const std::string& repoPath, const std::string& paneID) const {
    auto it = lines.find(repoPath);
    if (it == lines.end()) return std::nullopt;
    auto found = std::find(it->second.begin(), it->second.end(), paneID);
    if (found == it->second.end()) return std::nullopt;
    return static_cast<int>(found - it->second.begin());
}

std::optional<std::string> MergeQueue::holder(const std::string& repoPath) const {
    auto it = lines.find(repoPath);
    if (it == lines.end() || it->second.empty()) return std::nullopt;
    return it->second.front();
}

// Worked out afresh from the line at each call, so a waiting pane learns of a release at its next
// check.
MergeQueue::Turn MergeQueue::turn(const std::string& repoPath, const std::string& paneID) const {
    auto p = position(repoPath, paneID);
    if (!p) return Turn::lost;
    return *p == 0 ? Turn::go : Turn::wait;
}

// A threshold of 5 gives nothing for 4 commits and 5 for 5; zero commits give nothing even when
// the threshold is 0.
std::optional<int> MergeStaleness::behind(int commits, int threshold) {
    if (commits > 0 && commits >= threshold) return commits;
    return std::nullopt;
}

}  // namespace kestrune
