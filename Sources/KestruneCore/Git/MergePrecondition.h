#pragma once
// Entries staged in the index, from `git status --porcelain` (version 1): a squash merge
// refuses while there are any, so the user's own staged work is not swept into it.
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::MergePrecondition {

// In line order; a rename or copy gives its new path; quoted paths stay as git wrote them.
std::vector<std::string> stagedEntries(std::string_view porcelain);

// "Staged changes in the main repo would be swept into the squash commit: a, b, c (+2 more).
// Commit or unstage them first."
std::string stagedEntriesMessage(const std::vector<std::string>& entries);

}  // namespace kestrune::MergePrecondition
