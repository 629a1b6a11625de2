/*
 * Loads, saves and imports launch profiles, keeping the built-in ones present and in a fixed
 * order. Loading and saving both go through merged, which normalizes the entries first and then
 * lays them over the defaults. Import has its own path: decodedProfiles reads the file and
 * normalizedForImport prepares a profile so that it cannot replace a built-in or existing one.
 */
#include "Themes/LaunchProfileStore.h"

#include <nlohmann/json.hpp>

#include "Support/Unicode.h"
#include "Support/UserDefaults.h"
#include "Support/UUID.h"
#include "Themes/ProfileFileName.h"

namespace kestrune {

// The pointer leads into the list that defaultProfiles() hands back, so it is good only as long as
// that list lives.
const AgentLaunchProfile* LaunchProfileStore::builtIn(std::string_view id) {
    for (const auto& p : AgentLaunchProfile::defaultProfiles())
        if (p.id == id) return &p;
    return nullptr;
}

namespace {

// A blank name falls back to the wire name of the kind, and a blank shortcut becomes no shortcut.
// The command may end up empty.
void normalizeTexts(AgentLaunchProfile& p) {
    p.name = unicode::trimmed(p.name);
    if (p.name.empty()) p.name = std::string(wireName(p.kind));
    p.command = unicode::trimmed(p.command);
    if (p.shortcut) {
        std::string s = unicode::trimmed(*p.shortcut);
        if (s.empty())
            p.shortcut.reset();
        else
            p.shortcut = std::move(s);
    }
}

// The terminal profile's former fixed default, stored by earlier versions with every profile
// change: it stands for the default, which is now the user's login shell.
bool storedDefaultTerminalCommand(const std::string& command) { return command == "zsh -il"; }

}  // namespace

AgentLaunchProfile LaunchProfileStore::normalized(const AgentLaunchProfile& profile) {
    AgentLaunchProfile p = profile;
    normalizeTexts(p);
    // A blank id gets a fresh one on each call, so it becomes lasting only once the result is
    // saved.
    if (unicode::trimmed(p.id).empty()) p.id = uuid::make();
    if (const auto* b = builtIn(p.id)) {
        // The built-in's kind replaces the given one before the terminal test below, which relies
        // on it. Name, command and shortcut remain the user's.
        p.kind = b->kind;
        p.isBuiltIn = true;
        if (p.kind == AgentPane::Kind::terminal && storedDefaultTerminalCommand(p.command)) p.command = b->command;
    }
    return p;
}

// A built-in missing from the input returns with its defaults, so leaving it out does not delete
// it. If two entries share a built-in id, the first wins and the later one is dropped; other
// entries keep their order after the built-ins.
std::vector<AgentLaunchProfile> LaunchProfileStore::merged(const std::vector<AgentLaunchProfile>& profiles) {
    std::vector<AgentLaunchProfile> normalizedList;
    for (const auto& p : profiles) normalizedList.push_back(normalized(p));
    std::vector<AgentLaunchProfile> out;
    for (const auto& b : AgentLaunchProfile::defaultProfiles()) {
        // This points into normalizedList, which must not change until the copy into out is made.
        const AgentLaunchProfile* mine = nullptr;
        for (const auto& p : normalizedList)
            if (p.id == b.id) {
                mine = &p;
                break;
            }
        out.push_back(mine ? *mine : b);
    }
    for (const auto& p : normalizedList)
        if (!builtIn(p.id)) out.push_back(p);
    return out;
}

std::vector<AgentLaunchProfile> LaunchProfileStore::load() {
    auto data = UserDefaults::standard().data(key);
    if (!data) return AgentLaunchProfile::defaultProfiles();
    auto list = decodeJSON<std::vector<AgentLaunchProfile>>(std::string_view(*data));
    // Unreadable data also gives the defaults, and the stored value is left in place until the
    // next save.
    if (!list) return AgentLaunchProfile::defaultProfiles();
    return merged(*list);
}

std::string encodeLaunchProfiles(const std::vector<AgentLaunchProfile>& profiles) {
    return prettySortedJSON(toJSON(profiles));
}

void LaunchProfileStore::save(const std::vector<AgentLaunchProfile>& profiles) {
    UserDefaults::standard().setData(key, encodeLaunchProfiles(merged(profiles)));
}

std::string LaunchProfileStore::fileName(std::string_view name) {
    return profileFileName(name, "Kestrune Agent", ".kestrune-agent.json");
}

// A file may hold a list or a single profile. The list is tried first; if both attempts fail, the
// error comes from the single-profile one.
Result<std::vector<AgentLaunchProfile>, JsonError> LaunchProfileStore::decodedProfiles(std::string_view data) {
    if (auto list = decodeJSON<std::vector<AgentLaunchProfile>>(data)) return std::move(*list);
    auto one = decodeJSON<AgentLaunchProfile>(data);
    if (!one) return unexpected(one.error());
    return std::vector<AgentLaunchProfile>{std::move(*one)};
}

AgentLaunchProfile LaunchProfileStore::normalizedForImport(const AgentLaunchProfile& profile,
                                                           const std::set<std::string>& existingIDs) {
    AgentLaunchProfile p = profile;
    normalizeTexts(p);
    // existingIDs is not updated here, so a caller importing several profiles has to add each
    // returned id before the next call to keep them distinct.
    if (unicode::trimmed(p.id).empty() || existingIDs.count(p.id) || builtIn(p.id)) p.id = uuid::make();
    p.isBuiltIn = false;
    return p;
}

}  // namespace kestrune
