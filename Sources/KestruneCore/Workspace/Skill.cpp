/*
 * Maps a skill to and from a JSON object; decoding stops at the first of the four fields that
 * fails to map.
 */
#include "Workspace/Skill.h"

#include <nlohmann/json.hpp>

namespace kestrune {

Json toJSON(const Skill& s) {
    return Json{{"id", s.id}, {"name", s.name}, {"summary", s.summary}, {"body", s.body}};
}

bool fromJSON(const Json& j, Skill& s, const JsonPath& path) {
    ObjectMapper o(j, path);
    return o && o.map("id", s.id) && o.map("name", s.name) && o.map("summary", s.summary) && o.map("body", s.body);
}

}  // namespace kestrune
