#pragma once
#include <filesystem>
#include <optional>
#include <vector>

#include "Workspace/Skill.h"
#include "Workspace/UserSkills.h"

namespace kestrune::UserSkillStore {

// Moves the store to <folder>/skills; none restores the instance root.
void setRootOverride(std::optional<std::filesystem::path> folder);
std::filesystem::path dir();
// One skill per folder, in folder-name order; unreadable folders are skipped. Never fails.
std::vector<Skill> all();

// Writes <dir>/<id>/SKILL.md, replacing it whole.
Result<Skill, UserSkills::ImportError> save(const Skill& skill);
Result<void, UserSkills::ImportError> remove(const std::string& id);
// Imports never replace a stored skill: a taken id gets "-2", "-3", ... appended.
Result<Skill, UserSkills::ImportError> importMarkdown(const std::string& bytes, const std::string& filename);
// Read in process; absolute paths, "..", links and special files refuse the archive.
Result<std::vector<Skill>, UserSkills::ImportError> importZip(const std::string& bytes);
Result<std::vector<Skill>, UserSkills::ImportError> importGitHub(const std::string& url);
// Downloads each archive in turn until one imports; the last failure otherwise.
Result<std::vector<Skill>, UserSkills::ImportError> importZipURLs(const std::vector<std::string>& urls);

}  // namespace kestrune::UserSkillStore
