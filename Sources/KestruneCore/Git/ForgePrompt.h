#pragma once
// The review prompts typed into an agent's terminal.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Git/Forge.h"

namespace kestrune::ForgePrompt {

// Asks the agent to address a pull request's review comments.
std::string reviewComments(const std::vector<ReviewThread>& threads, int64_t prNumber);
// Asks for a review of the uncommitted changes (the diff is passed on whole).
std::string reviewLocalDiff(const std::string& diff);
// Asks the agent to review a pull request and post its findings on the forge.
std::string reviewPR(int64_t prNumber, const std::optional<std::string>& repoSlug);

}  // namespace kestrune::ForgePrompt
