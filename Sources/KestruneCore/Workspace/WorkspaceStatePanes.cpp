// Adding, closing, naming and finding panes of a WorkspaceState.
#include <algorithm>
#include <random>
#include <set>

#include "Workspace/AttentionInbox.h"
#include "Workspace/OrchestrationSkills.h"
#include "Support/UUID.h"
#include "Support/Unicode.h"
#include "Workspace/ScalarText.h"
#include "Workspace/SkillCatalog.h"
#include "Workspace/WorkspaceState.h"

namespace kestrune {

// The names are lower case, which lets automaticPaneName compare them directly with the
// lower-cased set from takenNames. A name added with a capital would never be seen as taken.
const std::vector<std::string>& automaticPaneNameList() {
    static const std::vector<std::string> names{"ada",  "grace", "alan", "linus", "ken",   "dennis",
                                                "barbara", "edsger", "donald", "margaret", "tim", "joan"};
    return names;
}

// Tells provider-style names from chosen ones, ignoring case and outer spaces. " Claude 2 "
// becomes "claude 2" and matches, while "claude-2" does not, because a space must follow the base
// word.
bool isLegacyProviderName(const std::string& name) {
    std::string t = unicode::lowercased(unicode::trimmed(name));
    for (const char* base : {"terminal", "opencode", "claude", "codex"}) {
        std::string b = base;
        if (t == b) return true;
        // The size test asks for at least one character after the space, so the substr below
        // starts inside the string. For "codex 12" the prefix is "codex " and the rest is "12".
        if (t.size() > b.size() + 1 && t.compare(0, b.size() + 1, b + " ") == 0) {
            auto rest = scalars::decode(t.substr(b.size() + 1));
            bool numeric = !rest.empty() && std::all_of(rest.begin(), rest.end(), [](char32_t c) {
                return scalars::hasNumericValue(c);
            });
            if (numeric) return true;
        }
    }
    return false;
}

namespace {

// One engine serves the whole process and is seeded once, on first use. It has no lock of its own,
// so calls that draw names must not run at the same time.
std::mt19937_64& randomSource() {
    static std::mt19937_64 engine{std::random_device{}()};
    return engine;
}

// Every pane name of the window, lower-cased: a new name is unique in all of it, so lookups by
// name stay unambiguous.
std::set<std::string> takenNames(const std::vector<WorkspaceSpace>& spaces) {
    std::set<std::string> taken;
    for (const auto& s : spaces)
        for (const auto& t : s.tabs)
            for (const auto& p : t.panes)
                if (p.name) taken.insert(unicode::lowercased(*p.name));
    return taken;
}

// Picks at random among the list names no pane has. Once all are taken it picks any list name and
// counts up from 2: if "ada" is drawn and "ada 2" exists, the result is "ada 3".
std::string automaticPaneName(const std::vector<WorkspaceSpace>& spaces) {
    std::set<std::string> taken = takenNames(spaces);
    const auto& list = automaticPaneNameList();
    std::vector<std::string> free;
    for (const auto& n : list)
        if (!taken.count(n)) free.push_back(n);
    // The check also keeps free.size() - 1 from wrapping round to a huge value when no name is
    // left.
    if (!free.empty()) {
        std::uniform_int_distribution<size_t> pick(0, free.size() - 1);
        return free[pick(randomSource())];
    }
    std::uniform_int_distribution<size_t> pick(0, list.size() - 1);
    const std::string& base = list[pick(randomSource())];
    for (int n = 2;; ++n) {
        std::string candidate = base + " " + std::to_string(n);
        if (!taken.count(candidate)) return candidate;
    }
}

// A given name, with " 2", " 3", … added when another pane of the window has it.
std::string uniqueName(const std::string& name, const std::vector<WorkspaceSpace>& spaces) {
    std::set<std::string> taken = takenNames(spaces);
    if (!taken.count(unicode::lowercased(name))) return name;
    for (int n = 2;; ++n) {
        // The caller's capitals are kept in the result and only the comparison is lower-cased:
        // "Build" becomes "Build 2" when another pane is called "build".
        std::string candidate = name + " " + std::to_string(n);
        if (!taken.count(unicode::lowercased(candidate))) return candidate;
    }
}

// Pointers into the state. The space can be set while the tab is null, so callers test both before
// they use either.
struct Target {
    WorkspaceSpace* space = nullptr;
    WorkspaceTab* tab = nullptr;
};

// A missing id means the current selection, but an id that is given and not found does not fall
// back to it. The tab is looked up only inside the chosen space, so a tab id from another
// workspace gives a null tab.
Target locate(WorkspaceState& s, const std::optional<std::string>& spaceID, const std::optional<std::string>& tabID) {
    Target t;
    t.space = spaceID ? s.space(*spaceID) : s.selectedSpace();
    if (!t.space) return t;
    t.tab = t.space->tab(tabID ? *tabID : t.space->selectedTabID);
    return t;
}

// Appends the pane, places it beside the tab's selected pane and selects it.
void placeBesideSelection(WorkspaceTab& tab, const AgentPane& pane) {
    // The tree is read before the pane is appended, so it describes the earlier layout and the new
    // leaf is added to it once. Both panes and paneTree must name the new pane afterwards.
    auto before = tab.effectivePaneTree();
    tab.panes.push_back(pane);
    tab.paneTree = before ? before->autoInserting(pane.id, tab.selectedPaneID, PanePlacement::maxAcross())
                          : WorkspacePaneTree::leaf(pane.id);
    tab.selectedPaneID = pane.id;
}

// There are three results: no name given yields an automatic one, a usable name is made unique,
// and a name that cleanName rejects leaves the pane unnamed instead of drawing an automatic one.
std::optional<std::string> nameOrAutomatic(const std::optional<std::string>& given, const std::vector<WorkspaceSpace>& spaces) {
    if (given) {
        auto cleaned = AgentPane::cleanName(given);
        return cleaned ? std::optional(uniqueName(*cleaned, spaces)) : std::nullopt;
    }
    return AgentPane::cleanName(automaticPaneName(spaces));
}

}  // namespace

std::string WorkspaceState::addAgentPane(const AgentLaunchProfile& profile, const ProfilePaneOptions& o) {
    auto [space, tab] = locate(*this, o.spaceID, o.tabID);
    if (!space || !tab) return "";
    std::optional<std::string> taskSummary = o.taskSummary;
    if (!profile.skillIDs.empty()) {
        // Going through a set drops repeated skill ids before they are resolved.
        std::set<std::string> ids(profile.skillIDs.begin(), profile.skillIDs.end());
        std::string block = OrchestrationSkills::appendix(SkillCatalog::resolveActive(ids, OrchestrationSkills::catalog()));
        // The skill text follows the caller's summary after a blank line, or becomes the summary
        // when there was none. An empty block leaves the summary as given.
        if (!block.empty()) taskSummary = taskSummary ? *taskSummary + "\n\n" + block : block;
    }
    AgentPane pane;
    pane.id = uuid::make();
    pane.kind = profile.kind;
    pane.autoStart = o.autoStart;
    pane.worktreePath = o.worktreePath;
    pane.launchProfileID = profile.id;
    pane.taskSummary = taskSummary;
    // The name is chosen while the new pane is still outside spaces, so the pane cannot clash with
    // itself.
    pane.name = nameOrAutomatic(o.name, spaces);
    pane.comparisonGroupID = o.comparisonGroupID;
    pane.sourcePaneID = o.sourcePaneID;
    pane.isOrchestrator = o.isOrchestrator;
    placeBesideSelection(*tab, pane);
    // Called once the pane is in both the list and the tree, so that it works on the new layout.
    tab->applyOrchestratorHeroFractions();
    // Adding to a tab other than the selected one also brings that tab forward in its workspace;
    // the selected workspace itself does not change.
    space->selectedTabID = tab->id;
    return pane.id;
}

// With a layout the new pane goes directly after the anchor in that direction; without one
// autoInserting finds the place. Only the selected tab is used.
std::string WorkspaceState::splitAgentPane(AgentPane::Kind kind, std::optional<PaneLayout> layout, bool autoStart,
                                           const std::optional<std::string>& launchProfileID) {
    auto* space = selectedSpace();
    auto* tab = selectedTab();
    if (!space || !tab) return "";
    std::optional<std::string> anchor = tab->selectedPaneID;
    // A tab with panes but no selection is split at its first pane.
    if (!anchor && !tab->panes.empty()) anchor = tab->panes.front().id;
    AgentPane pane;
    pane.id = uuid::make();
    pane.kind = kind;
    pane.autoStart = autoStart;
    pane.launchProfileID = launchProfileID;
    pane.name = nameOrAutomatic(std::nullopt, spaces);
    auto before = tab->effectivePaneTree();
    tab->panes.push_back(pane);
    if (!layout) {
        tab->paneTree = before ? before->autoInserting(pane.id, anchor, PanePlacement::maxAcross())
                               : WorkspacePaneTree::leaf(pane.id);
    } else {
        // The direction is also stored as the tab's own, so later steps that read paneLayout, such
        // as ensureTerminalPaneInSelectedTab, follow the latest explicit split.
        tab->paneLayout = *layout;
        if (!before) {
            tab->paneTree = WorkspacePaneTree::leaf(pane.id);
        } else if (anchor && before->contains(*anchor)) {
            tab->paneTree = before->inserting(pane.id, *anchor, *layout, false);
        } else {
            // When the anchor is missing from the tree, the whole layout is put on one side of a
            // new split so the pane still gets a place.
            tab->paneTree = WorkspacePaneTree::split(*layout, {*before, WorkspacePaneTree::leaf(pane.id)});
        }
    }
    tab->selectedPaneID = pane.id;
    tab->applyOrchestratorHeroFractions();
    return pane.id;
}

std::string WorkspaceState::addAgentPane(AgentPane::Kind kind, bool autoStart, const std::optional<std::string>& worktreePath,
                                         const std::optional<std::string>& tabID, const std::optional<std::string>& name) {
    auto [space, tab] = locate(*this, std::nullopt, tabID);
    if (!space || !tab) return "";
    AgentPane pane;
    pane.id = uuid::make();
    pane.kind = kind;
    pane.autoStart = autoStart;
    pane.worktreePath = worktreePath;
    pane.name = nameOrAutomatic(name, spaces);
    placeBesideSelection(*tab, pane);
    tab->applyOrchestratorHeroFractions();
    space->selectedTabID = tab->id;
    return pane.id;
}

std::string WorkspaceState::addDiffPane(const std::string& worktreePath, const std::optional<std::string>& sourcePaneID) {
    auto* space = selectedSpace();
    auto* tab = selectedTab();
    if (!space || !tab) return "";
    // A tab shows one diff per worktree path: asking again selects the existing pane and returns
    // its id, and the sourcePaneID passed in is then not used.
    for (const auto& p : tab->panes) {
        if (p.kind == AgentPane::Kind::diff && p.worktreePath == worktreePath) {
            tab->selectedPaneID = p.id;
            return p.id;
        }
    }
    AgentPane pane;
    pane.id = uuid::make();
    pane.kind = AgentPane::Kind::diff;
    pane.worktreePath = worktreePath;
    pane.sourcePaneID = sourcePaneID;
    placeBesideSelection(*tab, pane);
    return pane.id;
}

// The pane becomes the selection of its tab, but the workspace's selected tab stays as it is,
// unlike in addTerminalPane and addGraphPane.
std::string WorkspaceState::addBrowserPane(const std::optional<std::string>& url, const std::optional<std::string>& spaceID,
                                           const std::optional<std::string>& tabID) {
    auto [space, tab] = locate(*this, spaceID, tabID);
    if (!space || !tab) return "";
    AgentPane pane;
    pane.id = uuid::make();
    pane.kind = AgentPane::Kind::browser;
    pane.url = url;
    pane.name = nameOrAutomatic(std::nullopt, spaces);
    placeBesideSelection(*tab, pane);
    return pane.id;
}

std::string WorkspaceState::addTerminalPane(const std::optional<std::string>& command,
                                            const std::optional<std::string>& tabID) {
    auto [space, tab] = locate(*this, std::nullopt, tabID);
    if (!space || !tab) return "";
    AgentPane pane;
    pane.id = uuid::make();
    pane.kind = AgentPane::Kind::terminal;
    // A pane added here is marked to start by itself, whether or not a command is given; the
    // terminal made by ensureTerminalPaneInSelectedTab keeps the default instead.
    pane.autoStart = true;
    pane.command = command;
    pane.name = nameOrAutomatic(std::nullopt, spaces);
    placeBesideSelection(*tab, pane);
    space->selectedTabID = tab->id;
    return pane.id;
}

std::string WorkspaceState::addGraphPane(const std::optional<std::string>& tabID) {
    auto [space, tab] = locate(*this, std::nullopt, tabID);
    if (!space || !tab) return "";
    AgentPane pane;
    pane.id = uuid::make();
    pane.kind = AgentPane::Kind::graph;
    pane.name = nameOrAutomatic(std::nullopt, spaces);
    placeBesideSelection(*tab, pane);
    space->selectedTabID = tab->id;
    return pane.id;
}

// A workspace reuses its workflow pane: the first one found in any of its tabs is selected and its
// tab brought forward. Only if there is none is a new tab made.
std::string WorkspaceState::openWorkflowPane() {
    auto* space = selectedSpace();
    if (!space) return "";
    for (auto& t : space->tabs) {
        for (const auto& p : t.panes) {
            if (p.kind != AgentPane::Kind::workflow) continue;
            t.selectedPaneID = p.id;
            space->selectedTabID = t.id;
            return p.id;
        }
    }
    std::string tabID = addTab("workflows", space->id);
    // The tab is looked up by id after addTab, because adding to space->tabs can move the tabs and
    // make earlier pointers to them stale.
    auto* tab = space->tab(tabID);
    AgentPane pane;
    pane.id = uuid::make();
    pane.kind = AgentPane::Kind::workflow;
    pane.name = "workflows";
    tab->panes.push_back(pane);
    tab->paneTree = WorkspacePaneTree::leaf(pane.id);
    tab->selectedPaneID = pane.id;
    return pane.id;
}

std::string WorkspaceState::ensureTerminalPaneInSelectedTab(const std::optional<std::string>& launchProfileID) {
    auto* space = selectedSpace();
    auto* tab = selectedTab();
    if (!space || !tab) return "";
    for (auto& p : tab->panes) {
        if (p.kind != AgentPane::Kind::terminal) continue;
        // The existing terminal is given a new name only when it has none, a blank one or a
        // provider-style one such as "terminal 2"; a chosen name is kept.
        if (!p.name || unicode::isBlank(*p.name) || isLegacyProviderName(*p.name)) {
            p = p.renamed(automaticPaneName(spaces));
        }
        // A selection already made in the tab is left alone, even if it is on another pane.
        if (!tab->selectedPaneID) tab->selectedPaneID = p.id;
        return p.id;
    }
    AgentPane pane;
    pane.id = uuid::make();
    pane.kind = AgentPane::Kind::terminal;
    pane.launchProfileID = launchProfileID;
    pane.name = nameOrAutomatic(std::nullopt, spaces);
    auto before = tab->effectivePaneTree();
    // The terminal goes first both in the list and in the split, ahead of everything already in
    // the tab. That also makes it the pane the loop above finds first next time.
    tab->panes.insert(tab->panes.begin(), pane);
    tab->paneTree = before ? WorkspacePaneTree::split(tab->paneLayout, {WorkspacePaneTree::leaf(pane.id), *before})
                           : WorkspacePaneTree::leaf(pane.id);
    tab->selectedPaneID = pane.id;
    return pane.id;
}

void WorkspaceState::closeAgentPane(const std::string& paneID) {
    auto* tab = selectedTab();
    if (!tab) return;
    auto it = std::find_if(tab->panes.begin(), tab->panes.end(), [&](const auto& p) { return p.id == paneID; });
    if (it == tab->panes.end()) return;
    // The index is kept for choosing the next selection, since the iterator is no longer valid
    // after the erase.
    size_t k = static_cast<size_t>(it - tab->panes.begin());
    bool wasSelected = tab->selectedPaneID == paneID;
    auto tree = tab->effectivePaneTree();
    tab->panes.erase(std::remove_if(tab->panes.begin(), tab->panes.end(), [&](const auto& p) { return p.id == paneID; }),
                     tab->panes.end());
    if (!tab->panes.empty()) {
        tab->paneTree = tree ? tree->removing(paneID) : std::nullopt;
        tab->pruneFractions();
    } else {
        tab->paneTree.reset();
        tab->paneSplitFractions.clear();
    }
    tab->applyOrchestratorHeroFractions();
    if (wasSelected) {
        // The pane that moves up into the closed one's index is selected, or the last pane if the
        // end was closed. With panes a, b, c, closing b (k = 1) selects c, and closing c (k = 2)
        // gives min(2, 1) = 1, which is b.
        tab->selectedPaneID = tab->panes.empty() ? std::nullopt
                                                 : std::optional(tab->panes[std::min(k, tab->panes.size() - 1)].id);
    }
}

std::optional<std::string> WorkspaceState::closeSelectedAgentPane() {
    auto* tab = selectedTab();
    if (!tab || !tab->selectedPaneID) return std::nullopt;
    // A copy is needed: closeAgentPane changes selectedPaneID while it still reads its argument,
    // and the id is also returned afterwards.
    std::string id = *tab->selectedPaneID;
    closeAgentPane(id);
    return id;
}

// Looks through all workspaces, not just the selected tab, so a pane in the background can be
// updated. The selection does not change, and an unknown id has no effect.
void WorkspaceState::updateAgentPaneStatus(const std::string& paneID, AgentPane::Status status) {
    for (auto& s : spaces)
        for (auto& t : s.tabs)
            if (auto* p = t.pane(paneID)) {
                p->status = status;
                return;
            }
}

void WorkspaceState::updateAgentPaneProcess(const std::string& paneID, const AgentPane::Process& process) {
    for (auto& s : spaces)
        for (auto& t : s.tabs)
            if (auto* p = t.pane(paneID)) {
                p->process = process;
                return;
            }
}

void WorkspaceState::renameAgentPane(const std::string& paneID, const std::optional<std::string>& name) {
    for (auto& s : spaces)
        for (auto& t : s.tabs)
            if (auto* p = t.pane(paneID)) {
                *p = p->renamed(name);
                return;
            }
}

void WorkspaceState::assignAutomaticPaneNames(bool replacingProviderNames) {
    for (auto& s : spaces) {
        for (auto& t : s.tabs) {
            for (auto& p : t.panes) {
                bool blank = !p.name || unicode::isBlank(*p.name);
                // A comparison names its panes after their agents on purpose.
                bool legacy = replacingProviderNames && !p.comparisonGroupID && isLegacyProviderName(*p.name);
                // The taken names are gathered again for each pane, so a name given earlier in
                // this loop is not handed out twice.
                if (blank || legacy) p = p.renamed(automaticPaneName(spaces));
            }
        }
    }
}

// Uses the same test as selectNextBlockedPane, so the count equals the number of panes that call
// steps through.
int WorkspaceState::blockedPaneCount() const {
    int n = 0;
    for (const auto& s : spaces)
        for (const auto& t : s.tabs)
            for (const auto& p : t.panes)
                if (AttentionInbox::isAgent(p.kind) && p.status == AgentPane::Status::blocked) ++n;
    return n;
}

}  // namespace kestrune
