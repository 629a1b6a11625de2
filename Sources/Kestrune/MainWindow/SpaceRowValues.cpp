/*
 * Computes the texts, dots and marks of a workspace row from the workspace and lookups passed in,
 * and keeps no state. statusWeight is the one ranking of urgency: sortedStatuses orders by it and
 * worst compares by it. The sorted list is what dots expects, since it cuts the list from the
 * front. Agents whose status is unknown, or whose process was stopped, come in as separate counts
 * beside the statuses.
 */
#include "MainWindow/SpaceRowValues.h"

#include <algorithm>
#include <cctype>

#include "MainWindow/WorkspaceStatusHelpers.h"
#include "Support/Unicode.h"
#include "Workspace/AttentionInbox.h"

namespace kestrune::SpaceRowValues {

using S = AgentPane::Status;

int statusWeight(S status) {
    switch (status) {
    case S::blocked: return 4;
    case S::failed: return 3;
    case S::running: return 2;
    case S::done: return 1;
    case S::idle: return 0;
    }
    return 0;
}

std::vector<S> sortedStatuses(const WorkspaceSpace& space) {
    auto statuses = WorkspaceStatus::agentPaneStatuses(space);
    // Stable, so panes of equal weight keep the order in which agentPaneStatuses gave them and
    // their dots do not swap places between rebuilds.
    std::stable_sort(statuses.begin(), statuses.end(),
                     [](S a, S b) { return statusWeight(a) > statusWeight(b); });
    return statuses;
}

std::string statusSummary(const std::vector<S>& statuses, int stopped) {
    std::string out;
    auto add = [&](long n, std::string_view word) {
        if (n <= 0) return;
        if (!out.empty()) out += " · ";
        out += std::to_string(n) + " " + std::string(word);
    };
    // This list sets the order of the words and must name each status, or its agents would be
    // missing from the summary; zero counts are skipped by add.
    for (S s : {S::blocked, S::failed, S::running, S::done, S::idle}) add(std::count(statuses.begin(), statuses.end(), s), wireName(s));
    add(stopped, "stopped");
    return out;
}

std::string agentCountLabel(const std::vector<S>& statuses, int unknown) {
    size_t n = statuses.size() + size_t(std::max(unknown, 0));
    if (n == 0) return {};
    std::string out = std::to_string(n) + " agent" + (n == 1 ? "" : "s");
    auto blocked = std::count(statuses.begin(), statuses.end(), S::blocked);
    if (blocked > 0) out += ", " + std::to_string(blocked) + " blocked";
    // When n equals unknown there are no known statuses, and the number is left out: 0 known and 2
    // unknown give "2 agents, status unknown", 1 known and 2 unknown give "3 agents, 2 status
    // unknown".
    if (unknown > 0) out += size_t(unknown) == n ? ", status unknown" : ", " + std::to_string(unknown) + " status unknown";
    return out;
}

Dots dots(const std::vector<S>& sorted, int unknown) {
    constexpr size_t shownMax = 4;
    unknown = std::max(unknown, 0);
    Dots out;
    out.shown.assign(sorted.begin(), sorted.begin() + long(std::min(sorted.size(), shownMax)));
    // Unknown dots take only the places the known ones leave. With 3 known and 3 unknown, shown
    // holds 3, unknown is 1 and hidden is 0 + 3 - 1 = 2; with 6 known and 2 unknown, they are 4, 0
    // and 2 + 2 - 0 = 4.
    out.unknown = int(std::min(size_t(unknown), shownMax - out.shown.size()));
    out.hidden = int(sorted.size() - out.shown.size()) + unknown - out.unknown;
    return out;
}

std::vector<std::string> agentPaneIDs(const WorkspaceSpace& space) {
    std::vector<std::string> ids;
    for (const auto& tab : space.tabs)
        for (const auto& pane : tab.panes)
            if (AttentionInbox::isAgent(pane.kind)) ids.push_back(pane.id);
    return ids;
}

std::optional<std::string> usageRollup(const WorkspaceSpace& space, const RollupFunction& rollup) {
    // Calling an empty std::function would throw, so no rollup function means no text.
    if (!rollup) return std::nullopt;
    Rollup sum = rollup(agentPaneIDs(space));
    if (sum.usage.grandTotalTokens() < 1) return std::nullopt;
    std::string text = sum.usage.compactTotal();
    if (auto cost = sum.cost.display()) text += " · " + *cost;
    return text;
}

std::optional<std::string> newestDigest(const WorkspaceSpace& space,
                                        const std::map<std::string, PaneDigestStore::Digest>& byPane) {
    const PaneDigestStore::Digest* newest = nullptr;
    for (const auto& tab : space.tabs)
        for (const auto& pane : tab.panes) {
            auto it = byPane.find(pane.id);
            if (it == byPane.end()) continue;
            if (!newest || it->second.date > newest->date) newest = &it->second;
        }
    if (!newest) return std::nullopt;
    return newest->text;
}

std::optional<S> worst(const std::vector<S>& statuses) {
    // Must come before front(), which is undefined on an empty vector.
    if (statuses.empty()) return std::nullopt;
    S current = statuses.front();
    for (S s : statuses)
        if (statusWeight(s) > statusWeight(current)) current = s;
    return current;
}

std::string monogram(const std::string& name) {
    // An ASCII character before another (CR LF aside) is a whole grapheme: no break iterator
    // for the common name at every rebuild of the rows.
    auto ascii = [](char c) { return static_cast<unsigned char>(c) < 0x80; };
    // The second byte is checked because a combining mark may follow an ASCII letter and belong to
    // the same character; such a name takes the slower path below.
    if (!name.empty() && ascii(name[0]) && (name.size() == 1 || (ascii(name[1]) && !(name[0] == '\r' && name[1] == '\n'))))
        return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(name[0]))));
    return unicode::uppercased(unicode::graphemePrefix(name, 1));
}

const PRStatusModel::Entry* chipEntry(const WorkspaceSpace& space,
                                      const std::map<std::string, PRStatusModel::Entry>& entries) {
    // A remote workspace is turned away before the lookup, so its path cannot match the entry of a
    // local folder of the same name.
    if (space.remoteHostID || !space.path) return nullptr;
    auto it = entries.find(*space.path);
    return it == entries.end() ? nullptr : &it->second;
}

bool hasPR(const WorkspaceSpace& space, const std::map<std::string, PRStatusModel::Entry>& entries) {
    const auto* entry = chipEntry(space, entries);
    return entry && (entry->warning || entry->status);
}

}  // namespace kestrune::SpaceRowValues
