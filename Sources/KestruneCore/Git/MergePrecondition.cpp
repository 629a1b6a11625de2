/*
 * Picks the staged paths out of git's porcelain status text and words the refusal that lists them.
 */
#include "Git/MergePrecondition.h"

#include "Support/Unicode.h"

namespace kestrune::MergePrecondition {

std::vector<std::string> stagedEntries(std::string_view porcelain) {
    std::vector<std::string> entries;
    size_t start = 0;
    while (start <= porcelain.size()) {
        size_t end = porcelain.find('\n', start);
        std::string_view line = porcelain.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // Past the last line, start goes one beyond the size, which ends the loop. A final newline
        // only yields an empty line, skipped below.
        start = end == std::string_view::npos ? porcelain.size() + 1 : end + 1;
        if (line.empty() || unicode::graphemeCount(line) <= 3) continue;
        char index = line.front();
        // The first column is the index state. "M  a.txt" is staged and gives "a.txt"; " M a.txt"
        // is changed only in the working tree and is skipped, as are untracked and ignored
        // entries.
        if (index == ' ' || index == '?' || index == '!') continue;
        std::string_view path = line.substr(3);
        // "R  old.txt -> new.txt" gives "new.txt".
        if (size_t arrow = path.rfind(" -> "); arrow != std::string_view::npos) path = path.substr(arrow + 4);
        entries.emplace_back(path);
    }
    return entries;
}

std::string stagedEntriesMessage(const std::vector<std::string>& entries) {
    std::string listed;
    for (size_t i = 0; i < entries.size() && i < 3; ++i) listed += (i ? ", " : "") + entries[i];
    if (entries.size() > 3) listed += " (+" + std::to_string(entries.size() - 3) + " more)";
    return "Staged changes in the main repo would be swept into the squash commit: " + listed +
           ". Commit or unstage them first.";
}

}  // namespace kestrune::MergePrecondition
