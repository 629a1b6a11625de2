#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Workspace/Skill.h"
#include "Workspace/UserSkills.h"

namespace kestrune::UserSkillStore {

// Moves the store to <folder>/skills; none restores the instance root.
void setRootOverride(std::optional<std::filesystem::path> folder);
std::filesystem::path dir();
// The most a stored SKILL.md may hold: a skill is instructions an agent reads whole. An import
// takes at most UserSkills::maxBytes and adds its name and description.
inline constexpr size_t maxSkillBytes = size_t(1) << 20;
struct Listing {
    std::vector<Skill> skills;
    // One line for each SKILL.md left out, saying which and why.
    std::vector<std::string> skipped;
};
// One skill per folder, in folder-name order; a SKILL.md that is too long, no regular file or
// not UTF-8 is left out with a line saying so, a folder without one is passed over. Never
// fails; reads files, so never on the GUI thread.
Listing list();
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
