#pragma once
#include <set>
#include <string>
#include <vector>

#include "Workspace/Skill.h"

namespace kestrune::SkillCatalog {

// The skills of the catalog whose id is in the set, in catalog order.
std::vector<Skill> resolveActive(const std::set<std::string>& ids, const std::vector<Skill>& catalog);

}  // namespace kestrune::SkillCatalog
