#pragma once
// The front matter of a skill file read by a YAML parser: the top-level names with a text value,
// lower-cased. Nested values (`metadata: name:`) are no field of the skill's.
#include <map>
#include <string>

#include "Support/Result.h"

namespace kestrune::SkillFrontMatter {

// The fields of the YAML between the "---" lines; an error that says what is wrong (and on which
// line) when it is no YAML, or no mapping of names to values.
Result<std::map<std::string, std::string>, std::string> fields(const std::string& yaml);

}  // namespace kestrune::SkillFrontMatter
