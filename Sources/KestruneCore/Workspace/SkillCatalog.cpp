/*
 * Filters by walking the catalog, not the set, so ids that the catalog lacks are silently ignored.
 */
#include "Workspace/SkillCatalog.h"

namespace kestrune::SkillCatalog {

std::vector<Skill> resolveActive(const std::set<std::string>& ids, const std::vector<Skill>& catalog) {
    std::vector<Skill> out;
    for (const auto& s : catalog)
        if (ids.count(s.id)) out.push_back(s);
    return out;
}

}  // namespace kestrune::SkillCatalog
