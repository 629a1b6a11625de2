/*
 * Gathers the skills, renders chosen ones as prompt text and derives a short key suffix from their
 * ids. The text keeps the order it is given, while the suffix ignores it by sorting a copy.
 */
#include "Workspace/OrchestrationSkills.h"

#include <algorithm>
#include <cstdio>

#include "Workspace/BuiltinSkills.h"
#include "Workspace/UserSkillStore.h"

namespace kestrune::OrchestrationSkills {

std::vector<Skill> catalog() {
    std::vector<Skill> all = BuiltinSkills::all();
    auto user = UserSkillStore::all();
    all.insert(all.end(), user.begin(), user.end());
    return all;
}

std::string appendix(const std::vector<Skill>& skills) {
    if (skills.empty()) return "";
    std::string out =
        "## Skills\nApply the following skills while working. They are standing guidance, not the task itself.\n\n";
    for (size_t i = 0; i < skills.size(); ++i) {
        if (i) out += "\n\n";
        out += "### Skill: " + skills[i].name + "\n" + skills[i].body;
    }
    return out;
}

std::string keySuffix(const std::vector<std::string>& skillIDs) {
    if (skillIDs.empty()) return "";
    auto sorted = skillIDs;
    std::sort(sorted.begin(), sorted.end());
    std::string joined;
    for (size_t i = 0; i < sorted.size(); ++i) {
        // The separator keeps {"ab", "c"} apart from {"a", "bc"}, which would otherwise both join
        // to "abc".
        if (i) joined += "\n";
        joined += sorted[i];
    }
    // The unsigned product wraps at 32 bits. Changing either constant changes the suffix for the
    // same ids.
    uint32_t h = 0x84222325u;
    for (unsigned char b : joined) {
        h ^= b;
        h *= 0x1B3u;
    }
    char buf[16];
    // Zero padding keeps the width fixed: 0x1a prints as 0000001a.
    std::snprintf(buf, sizeof buf, "%08x", h);
    return std::string("-sk-") + buf;
}

}  // namespace kestrune::OrchestrationSkills
