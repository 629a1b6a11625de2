/*
 * Converts the pinned ids to and from one stored string and looks up their profiles. An empty list
 * encodes to an empty string, which decodes to the default ids, so an empty selection does not
 * survive storage.
 */
#include "Workspace/PinnedAgents.h"

#include <set>

namespace kestrune::PinnedAgents {

const std::vector<std::string>& defaultPinnedIDs() {
    static const std::vector<std::string> ids{"claude", "codex", "kimi"};
    return ids;
}

std::string encode(const std::vector<std::string>& ids) {
    std::string out;
    bool first = true;
    for (const auto& id : ids) {
        if (id.find(',') != std::string::npos) continue;
        // A flag is used instead of the position, since a left-out id must not leave a comma:
        // {"a,b", "codex"} gives "codex".
        if (!first) out += ",";
        out += id;
        first = false;
    }
    return out;
}

std::vector<std::string> decode(const std::string& stored) {
    std::vector<std::string> ids;
    size_t start = 0;
    while (start <= stored.size()) {
        size_t comma = stored.find(',', start);
        std::string part = stored.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        // Drops empty parts, so "claude,,kimi," gives claude and kimi.
        if (!part.empty()) ids.push_back(part);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return ids.empty() ? defaultPinnedIDs() : ids;
}

std::vector<AgentLaunchProfile> resolve(const std::vector<std::string>& pinnedIDs,
                                        const std::vector<AgentLaunchProfile>& profiles) {
    std::vector<AgentLaunchProfile> out;
    std::set<std::string> seen;
    for (const auto& id : pinnedIDs) {
        // The result follows the pinned order, with a repeated id kept at its first place. Ids
        // without a profile drop out.
        if (!seen.insert(id).second) continue;
        for (const auto& p : profiles) {
            if (p.id == id) {
                out.push_back(p);
                break;
            }
        }
    }
    return out;
}

}  // namespace kestrune::PinnedAgents
