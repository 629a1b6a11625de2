#pragma once
#include <string>

#include "Support/JSON.h"

namespace kestrune {

// A named piece of standing guidance for coding agents.
struct Skill {
    std::string id;
    std::string name;
    std::string summary;
    std::string body;  // Markdown
    bool operator==(const Skill&) const = default;
};

Json toJSON(const Skill& skill);
bool fromJSON(const Json& j, Skill& skill, const JsonPath& path);

}  // namespace kestrune
