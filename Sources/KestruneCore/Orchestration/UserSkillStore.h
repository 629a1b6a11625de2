#pragma once
#include <filesystem>
#include <optional>
#include <vector>

#include "Orchestration/Skill.h"

namespace kestrune::UserSkillStore {

// Moves the store to <folder>/skills; none restores the instance root.
void setRootOverride(std::optional<std::filesystem::path> folder);
std::filesystem::path dir();
// One skill per folder, in folder-name order; unreadable folders are skipped. Never fails.
std::vector<Skill> all();

}  // namespace kestrune::UserSkillStore
