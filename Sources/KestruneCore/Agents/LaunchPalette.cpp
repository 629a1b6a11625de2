/*
 * Sorts profiles and recent sessions into the palette's groups, keeping the given order within
 * each.
 */
#include "Agents/LaunchPalette.h"

#include "Support/Unicode.h"

namespace kestrune {

LaunchPaletteRows paletteRows(const std::vector<AgentLaunchProfile>& profiles, const std::vector<AgentSessionRecord>& recents) {
    LaunchPaletteRows rows;
    for (const auto& p : profiles) {
        if (p.kind != AgentPane::Kind::terminal)
            rows.agents.push_back(p);
        else if (!rows.shell)
            rows.shell = p;
    }
    for (const auto& r : recents) {
        if (!r.title) continue;
        std::string title = unicode::trimmed(*r.title);
        // A session with a missing or blank title gets no row.
        if (title.empty()) continue;
        rows.recents.push_back(LaunchPaletteRecent{r.id, std::move(title), r.sessionID, r.cwd});
    }
    return rows;
}

}  // namespace kestrune
