#pragma once
#include <string>
#include <vector>

#include "Workspace/Skill.h"

namespace kestrune::OrchestrationSkills {

// The built-in skills followed by the user's, read afresh.
std::vector<Skill> catalog();
// The "## Skills" section appended to an agent's task; empty for no skills.
std::string appendix(const std::vector<Skill>& skills);
// "-sk-" and eight hexadecimal digits that depend on the sorted ids; empty for no ids.
std::string keySuffix(const std::vector<std::string>& skillIDs);

}  // namespace kestrune::OrchestrationSkills
