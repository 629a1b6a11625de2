#include "Workspace/UserSkillStore.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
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

namespace {
// A file's size is rounded up, so that one past the limit never reads as the limit.
std::string sizeText(uintmax_t bytes, bool roundUp) {
    char text[32];
    if (bytes >= 1000000) {
        const uintmax_t tenths = (bytes + (roundUp ? 99999 : 0)) / 100000;
        std::snprintf(text, sizeof text, "%ju.%ju MB", tenths / 10, tenths % 10);
    } else {
        std::snprintf(text, sizeof text, "%ju KB", (bytes + (roundUp ? 1023 : 0)) / 1024);
    }
    return text;
}
}  // namespace

Listing list() {
    std::error_code ec;
    std::vector<std::string> names;
    for (std::filesystem::directory_iterator it(dir(), ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    if (ec) return {};
    std::sort(names.begin(), names.end());
    Listing listing;
    for (const auto& name : names) {
        const auto file = dir() / name / "SKILL.md";
        const std::string shown = "skills/" + name + "/SKILL.md";
        struct stat st {};
        if (::stat(file.c_str(), &st) != 0) continue;  // a folder without one
        if (!S_ISREG(st.st_mode)) {
            listing.skipped.push_back(shown + " was skipped: it is not a regular file.");
            continue;
        }
        if (uintmax_t(st.st_size) > maxSkillBytes) {
            listing.skipped.push_back(shown + " was skipped: it is " + sizeText(uintmax_t(st.st_size), true) +
                                      ", more than the " + sizeText(maxSkillBytes, false) + " a skill may hold.");
            continue;
        }
        auto text = files::readOrError(file, maxSkillBytes);
        if (!text) {
            listing.skipped.push_back(shown + " was skipped: " + text.error().message + ".");
            continue;
        }
        if (!unicode::isValidUTF8(*text)) {
            listing.skipped.push_back(shown + " was skipped: it is not UTF-8 text.");
            continue;
        }
        listing.skills.push_back(UserSkills::parseStored(name, *text));
    }
    return listing;
}

std::vector<Skill> all() { return list().skills; }

}  // namespace kestrune::UserSkillStore
