/*
 * Builds the row menu and the relocate and close texts as plain values from the workspace, tabs
 * and report passed in; whether a folder is there is asked only through the `exists` callback. The
 * close texts take two passes: busyAgents and otherLive sort the panes into two lists that share
 * no pane, and closeInformative or tabCloseInformative then turn both lists into sentences. Both
 * lists have to come from the same tabs, because their sizes added together decide between "it"
 * and "them".
 */
#include "MainWindow/WorkspaceContextMenu.h"

#include <algorithm>

#include "MainWindow/WorkspaceStatusHelpers.h"
#include "Panes/AgentStatusHandler.h"
#include "Workspace/AttentionInbox.h"

namespace kestrune::WorkspaceContextMenu {

namespace {

Item action(std::string id, std::string title) {
    Item item;
    item.action = std::move(id);
    item.title = std::move(title);
    return item;
}

Item separator() {
    Item item;
    item.kind = Item::Kind::separator;
    return item;
}

std::string quoted(const std::string& name) { return "\u201C" + name + "\u201D"; }

}  // namespace

// The folder items are there only for a workspace with a path and no remote host, since a remote
// path means nothing to the local file manager. The pin, unread, color and close items follow for
// every workspace.
std::vector<Item> items(const WorkspaceSpace& space, const std::function<bool(const std::string&)>& exists) {
    std::vector<Item> out;
    if (!space.remoteHostID && space.path) {
        // An empty `exists` counts as a missing folder: the menu then has no reveal item and the
        // relocate item says "Folder Missing".
        bool present = exists && exists(*space.path);
        if (present) out.push_back(action("reveal", "Reveal in File Manager"));
        out.push_back(action("relocate", present ? "Relocate\u2026" : "Folder Missing \u2014 Relocate\u2026"));
        out.push_back(action("copyPath", "Copy Path"));
        out.push_back(separator());
    }
    out.push_back(action("pin", space.pinned ? "Unpin" : "Pin"));
    // The id names what the click will do, not the present state: a workspace with `unreadSince`
    // set offers "read".
    out.push_back(space.unreadSince ? action("read", "Mark Read") : action("unread", "Mark Unread"));
    out.push_back(separator());
    Item colors;
    colors.kind = Item::Kind::submenu;
    colors.title = "Color";
    for (auto tint : allTints()) {
        // The tint's name travels inside the id after "tint:", so whoever handles the action has
        // to split it off again.
        Item item = action("tint:" + std::string(tintNames().name(tint)), WorkspaceStatus::tintTitle(tint));
        item.checked = tint == space.tint;
        colors.items.push_back(std::move(item));
    }
    out.push_back(std::move(colors));
    out.push_back(separator());
    Item close = action("close", "Close Workspace");
    close.destructive = true;
    out.push_back(std::move(close));
    return out;
}

std::string panelMessage(const std::string& name) { return "Where is " + quoted(name) + " now?"; }

std::string confirmMessage(const std::string& name) { return "Relocate " + quoted(name) + "?"; }

std::string confirmInformative(const std::string& from, const std::string& to) {
    return "Everything Kestrune remembers about this workspace is keyed to its old path and will be repointed: "
           "memories, workflow boards, assistant history and agent sessions.\n\nFrom:  " +
           from + "\nTo:    " + to + "\n\nNothing in the folder itself is touched.";
}

Result result(const std::string& name, const WorkspaceRelocation::Report& report) {
    // Errors alone decide the warning. A report whose memories are still pending but which has no
    // errors counts as relocated, and its summary says that the memories follow later.
    if (report.errors.empty()) return {false, "Relocated " + quoted(name), report.summary()};
    // Whatever moved before the failure stays moved, so "nothing is stranded" holds only when
    // nothing moved at all.
    bool movedAny = (report.memoriesMoved && *report.memoriesMoved > 0) || !report.movedFiles.empty() ||
                    report.sessionPathsRewritten > 0;
    std::string note = movedAny ? "\n\nThe workspace still points at its old path, but some of its data was already "
                                  "repointed to the new one."
                                : "\n\nThe workspace still points at its old path, so nothing is stranded.";
    return {true, "Could not relocate " + quoted(name), report.summary() + note};
}

// Only agent panes that are running or blocked count as busy, and blocked is what becomes
// `waitsForAnswer`. The result keeps the order of the tabs and, within each, of its panes.
std::vector<BusyAgent> busyAgents(const std::vector<WorkspaceTab>& tabs) {
    std::vector<BusyAgent> busy;
    for (const auto& tab : tabs)
        for (const auto& pane : tab.panes)
            if (AttentionInbox::isAgent(pane.kind) &&
                (pane.status == AgentPane::Status::running || pane.status == AgentPane::Status::blocked))
                busy.push_back({AgentStatusHandler::displayName(pane), pane.status == AgentPane::Status::blocked});
    return busy;
}

// No agents give an empty text, which joined() then drops without leaving a stray space.
std::string busySentences(const std::vector<BusyAgent>& agents) {
    std::string text;
    for (const auto& a : agents)
        text += (text.empty() ? "" : " ") + a.name + (a.waitsForAnswer ? " is waiting for your answer." : " is still working.");
    return text;
}

std::string closeMessage(const std::string& name) { return "Close " + quoted(name) + "?"; }

std::vector<LivePane> otherLive(const std::vector<WorkspaceTab>& tabs,
                                const std::function<bool(const AgentPane&)>& isLive) {
    std::vector<LivePane> out;
    for (const auto& tab : tabs)
        for (const auto& pane : tab.panes) {
            // This has to stay the same test as in busyAgents. If the two drifted apart, a pane
            // could be named in both lists and counted twice, or be left out of both.
            const bool busy = AttentionInbox::isAgent(pane.kind) &&
                              (pane.status == AgentPane::Status::running || pane.status == AgentPane::Status::blocked);
            // Without an `isLive` callback nothing is listed. A live pane that is no agent lands
            // here even with status running or blocked, so statusPhrase needs words for those too.
            if (!busy && isLive && isLive(pane)) out.push_back({AgentStatusHandler::displayName(pane), pane.status});
        }
    return out;
}

// Both fields must be set on the same pane: one in a comparison group but without a worktree path
// does not count.
bool holdsComparisonWorktrees(const std::vector<WorkspaceTab>& tabs) {
    for (const auto& t : tabs)
        for (const auto& p : t.panes)
            if (p.comparisonGroupID && p.worktreePath) return true;
    return false;
}

namespace {

// The word the pane's status shows, said of it: "is done", "are idle".
std::string statusPhrase(AgentPane::Status status, bool several) {
    using S = AgentPane::Status;
    const std::string be = several ? "are " : "is ";
    switch (status) {
    case S::running: return be + "working";
    case S::blocked: return be + "blocked";
    case S::done: return be + "done";
    case S::failed: return several ? "have failed" : "has failed";
    // Idle leaves the switch for the return below it, so the function returns a phrase on every
    // path.
    case S::idle: break;
    }
    return be + "idle";
}

// "Shell is idle." / "Reviewer is done. Shell and Notes are idle." — one sentence per status, in
// the order the panes come.
std::string othersSentence(const std::vector<LivePane>& others) {
    // A vector and a linear search, not a map, because the sentences must follow the order in
    // which each status first appears.
    std::vector<std::pair<AgentPane::Status, std::vector<std::string>>> byStatus;
    for (const auto& pane : others) {
        // Shell idle, Reviewer done, Notes idle: Notes joins Shell's group, giving "Shell and
        // Notes are idle. Reviewer is done."
        auto group = std::find_if(byStatus.begin(), byStatus.end(), [&](const auto& g) { return g.first == pane.status; });
        if (group == byStatus.end()) byStatus.push_back({pane.status, {pane.name}});
        else group->second.push_back(pane.name);
    }
    std::string text;
    for (const auto& [status, names] : byStatus) {
        std::string list;
        // With three names the separators are "", ", " and " and ", giving "A, B and C"; with two,
        // the second is already the last and gets " and ".
        for (size_t i = 0; i < names.size(); ++i)
            list += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
        text += (text.empty() ? "" : " ") + list + " " + statusPhrase(status, names.size() > 1) + ".";
    }
    return text;
}

std::string joined(const std::string& a, const std::string& b) { return a.empty() ? b : b.empty() ? a : a + " " + b; }

}  // namespace

std::string closeInformative(const std::vector<BusyAgent>& busy, const std::vector<LivePane>& others,
                             bool removesCleanComparisonWorktrees) {
    // One busy agent and no others make 1, so the text ends in "stops it"; one of each makes 2 and
    // "stops them". With 0 the sentence must not speak of stopping anything.
    const size_t stopped = busy.size() + others.size();
    std::string text = joined(busySentences(busy), othersSentence(others));
    text = joined(text, stopped == 0   ? "Closing the workspace closes its tabs."
                        : stopped == 1 ? "Closing the workspace closes its tabs and stops it."
                                       : "Closing the workspace closes its tabs and stops them.");
    if (removesCleanComparisonWorktrees)
        text += " Its comparison worktrees without uncommitted changes are removed; the others are kept.";
    return text;
}

// There is no wording for two empty lists here, so it is meant for a tab in which the close stops
// at least one pane.
std::string tabCloseInformative(const std::vector<BusyAgent>& busy, const std::vector<LivePane>& others) {
    const size_t stopped = busy.size() + others.size();
    return joined(joined(busySentences(busy), othersSentence(others)),
                  std::string("Closing the tab stops ") + (stopped == 1 ? "it." : "them."));
}

}  // namespace kestrune::WorkspaceContextMenu
