/*
 * Finds the skill store's folder and reads the skills in it. Both go through dir, which looks up
 * the override on each call, so a new root applies from the next call on.
 */
#include "Workspace/UserSkillStore.h"

#include <algorithm>
#include <system_error>

#include "Support/AtomicFile.h"
#include "Support/FoundFile.h"
#include "Support/Unicode.h"
#include "Workspace/InstanceRoot.h"
#include "Workspace/UserSkills.h"

namespace kestrune::UserSkillStore {
namespace {
// A static inside the function is set up on first use, whatever the order in which other globals
// start.
std::optional<std::filesystem::path>& rootOverride() {
    static std::optional<std::filesystem::path> folder;
    return folder;
}
}  // namespace

void setRootOverride(std::optional<std::filesystem::path> folder) { rootOverride() = std::move(folder); }

std::filesystem::path dir() { return rootOverride().value_or(workspace::instanceRoot()) / "skills"; }

Listing list() {
    std::error_code ec;
    std::vector<std::string> names;
    for (std::filesystem::directory_iterator it(dir(), ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    // A store folder that is missing or cannot be read lists as empty.
    if (ec) return {};
    // Directory iteration has no fixed order.
    std::sort(names.begin(), names.end());
    Listing listing;
    for (const auto& name : names) {
        const auto file = dir() / name / "SKILL.md";
        const std::string shown = "skills/" + name + "/SKILL.md";
        std::error_code missing;
        if (!std::filesystem::exists(file, missing)) continue;  // a folder without one
        auto text = foundfile::readText(file, maxSkillBytes, "a skill");
        if (!text) {
            listing.skipped.push_back(shown + " was skipped: " + text.error() + ".");
            continue;
        }
        listing.skills.push_back(UserSkills::parseStored(name, *text));
    }
    return listing;
}

// Drops the lines about skipped files; callers that show them use list.
std::vector<Skill> all() { return list().skills; }

}  // namespace kestrune::UserSkillStore
