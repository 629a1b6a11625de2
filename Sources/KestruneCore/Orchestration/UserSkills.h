#pragma once
// The pure rules of user skill files.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Orchestration/Skill.h"

namespace kestrune::UserSkills {

struct Frontmatter {
    std::map<std::string, std::string> fields;  // lower-case keys
    std::string body;
};
Frontmatter splitFrontmatter(const std::string& text);
std::string unquote(const std::string& value);
std::optional<std::string> firstHeading(const std::string& body);
std::optional<std::string> firstParagraph(const std::string& body);
std::optional<std::string> firstNonEmpty(const std::vector<std::optional<std::string>>& candidates);

// A stored SKILL.md read back; never fails.
Skill parseStored(const std::string& id, const std::string& text);

}  // namespace kestrune::UserSkills
