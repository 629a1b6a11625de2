#pragma once
#include <vector>

#include "Workspace/Skill.h"

namespace kestrune::BuiltinSkills {

// The ten built-in skills, in a fixed order.
const std::vector<Skill>& all();

}  // namespace kestrune::BuiltinSkills
