#include "Workspace/UserSkillStore.h"

#include <algorithm>
#include <system_error>

#include "Support/AtomicFile.h"
#include "Support/Unicode.h"
#include "Workspace/InstanceRoot.h"
#include "Workspace/UserSkills.h"

namespace kestrune::UserSkillStore {
namespace {
std::optional<std::filesystem::path>& rootOverride() {
    static std::optional<std::filesystem::path> folder;
    return folder;
}
}  // namespace

void setRootOverride(std::optional<std::filesystem::path> folder) { rootOverride() = std::move(folder); }

std::filesystem::path dir() { return rootOverride().value_or(workspace::instanceRoot()) / "skills"; }

std::vector<Skill> all() {
    std::error_code ec;
    std::vector<std::string> names;
    for (std::filesystem::directory_iterator it(dir(), ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    if (ec) return {};
    std::sort(names.begin(), names.end());
    std::vector<Skill> skills;
    for (const auto& name : names) {
        auto text = files::read(dir() / name / "SKILL.md");
        if (!text || !unicode::isValidUTF8(*text)) continue;
        skills.push_back(UserSkills::parseStored(name, *text));
    }
    return skills;
}

}  // namespace kestrune::UserSkillStore
