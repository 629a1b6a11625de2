#pragma once
// Squash merges into one repository take turns: per repository path a first-in, first-out
// line of the panes that want to merge. Paths are keys exactly as given.
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestrune {

class MergeQueue {
public:
    struct Admission {
        enum class Kind { queued, proceed, alreadyQueued };
        Kind kind = Kind::proceed;
        int position = 0;  // queued: the panes in front of this one (at least 1)
        static Admission queuedAt(int position) { return {Kind::queued, position}; }
        static Admission proceeding() { return {Kind::proceed, 0}; }
        static Admission alreadyInLine() { return {Kind::alreadyQueued, 0}; }
        bool operator==(const Admission&) const = default;
    };

    std::map<std::string, std::vector<std::string>> lines;

    Admission enqueue(const std::string& repoPath, const std::string& paneID);
    // Leaves the line wherever the pane stands; an emptied line is forgotten.
    void release(const std::string& repoPath, const std::string& paneID);
    std::optional<int> position(const std::string& repoPath, const std::string& paneID) const;
    std::optional<std::string> holder(const std::string& repoPath) const;

    // What a waiting merge does at its next check: go at the head of the line, keep waiting
    // behind others, or stop (its entry is gone: the caller reports the merge as pending).
    enum class Turn { go, wait, lost };
    Turn turn(const std::string& repoPath, const std::string& paneID) const;
    bool operator==(const MergeQueue&) const = default;
};

namespace MergeStaleness {
// `commits` when it is positive and at least `threshold`; otherwise nothing.
std::optional<int> behind(int commits, int threshold);
}  // namespace MergeStaleness

}  // namespace kestrune
