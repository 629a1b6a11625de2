// The action layer's lookups and its actions on workspaces, tabs and panes: listing, making,
// selecting, renaming and closing them, and the group's bindings.
#include <filesystem>

#include "Automation/AppActions.h"
#include "Automation/AppActionTable.h"
#include "Browser/BrowserController.h"
#include "Orchestration/RunHistoryStore.h"
#include "Panes/CheckpointQueue.h"
#include "Panes/PaneHostStore.h"
#include "Panes/PaneRoom.h"
#include "Panes/UsageTracker.h"
#include "Support/Paths.h"
#include "Support/Unicode.h"
#include "Workspace/AttentionInbox.h"

namespace kestrune {

namespace {

std::string kindWord(AgentPane::Kind kind) { return std::string(wireName(kind)); }
// An unnamed pane goes by its kind's wire word. renamePane stores no name for blank input, so such
// a pane comes back to this word too.
std::string displayName(const AgentPane& pane) { return pane.name.value_or(kindWord(pane.kind)); }

// Builds the candidate list for resolveTab's messages: tabs "main" named Build and "t2" named
// Tests give "main (Build), t2 (Tests)". Ids come first because the id is what the caller is asked
// to retry with.
std::string tabList(const std::vector<const WorkspaceTab*>& tabs) {
    std::string out;
    for (size_t i = 0; i < tabs.size(); ++i) out += (i ? ", " : "") + tabs[i]->id + " (" + tabs[i]->name + ")";
    return out;
}

}  // namespace

// MARK: lookups

std::optional<AgentPane> AppActions::findPane(const std::string& paneID, const WorkspaceState& state) {
    // Walks workspaces, tabs and panes in stored order and hands back a copy, so the result stays
    // usable after the caller edits or drops the state. The match is on the exact id; names are
    // resolvePaneReference's work.
    for (const auto& s : state.spaces)
        for (const auto& t : s.tabs)
            for (const auto& p : t.panes)
                if (p.id == paneID) return p;
    return std::nullopt;
}

// The same walk as findPane, but it gives the ids of the enclosing workspace and tab. Ids, unlike
// pointers, survive the edits that callers such as closePane go on to make to their state.
std::optional<AppActions::PaneLocation> AppActions::locate(const std::string& paneID, const WorkspaceState& state) {
    for (const auto& s : state.spaces)
        for (const auto& t : s.tabs)
            for (const auto& p : t.panes)
                if (p.id == paneID) return PaneLocation{s.id, t.id};
    return std::nullopt;
}

// Copies the workspace along with the pane, for callers that need both: runningHost hands the pair
// on to the host store, and screenshotPane uses the pane alone.
std::optional<std::pair<WorkspaceSpace, AgentPane>> AppActions::locateSpacePane(const std::string& paneID,
                                                                               const WorkspaceState& state) {
    for (const auto& s : state.spaces)
        for (const auto& t : s.tabs)
            for (const auto& p : t.panes)
                if (p.id == paneID) return std::pair{s, p};
    return std::nullopt;
}

std::vector<std::string> AppActions::tabPaneIDs(const std::string& tabID, const WorkspaceState& state) {
    // Tab ids repeat across workspaces ("main"): the selected workspace's tab first.
    if (const WorkspaceSpace* selected = state.selectedSpace())
        for (const auto& t : selected->tabs)
            if (t.id == tabID) {
                // A match in the selected workspace ends the search even when the tab holds no
                // panes; the empty list is then the answer, and a tab of the same id elsewhere is
                // not consulted.
                std::vector<std::string> ids;
                for (const auto& p : t.panes) ids.push_back(p.id);
                return ids;
            }
    // Reached when the selected workspace has no such tab, or none is selected. The first match in
    // stored order wins.
    for (const auto& s : state.spaces)
        for (const auto& t : s.tabs)
            if (t.id == tabID) {
                std::vector<std::string> ids;
                for (const auto& p : t.panes) ids.push_back(p.id);
                return ids;
            }
    // An unknown tab and a tab without panes both give an empty list, so a caller cannot tell the
    // two apart from this result.
    return {};
}

// Tries the reference as an exact tab id, then as a name without regard to case, and throws unless
// exactly one tab is meant. Tab actions call this before they change anything, so a bad reference
// leaves the state as it was.
AppActions::PaneLocation AppActions::resolveTab(const std::string& reference, const WorkspaceState& state) {
    // Only the selected workspace's tabs: a reference never reaches a tab the user is not looking at.
    const WorkspaceSpace* selected = state.selectedSpace();
    if (!selected) throw AppActionError::noWorkspace();
    // Only names are compared in lower case. "Main" does not match the id "main", though it does
    // match a tab named "main".
    const std::string wanted = unicode::lowercased(reference);
    // Collects the tabs bearing the wanted name, leaving out the one passed in. Tabs are told
    // apart by address, and the pointers hold because the state is const for the whole call.
    auto named = [&](const WorkspaceTab* except) {
        std::vector<const WorkspaceTab*> out;
        for (const auto& t : selected->tabs)
            if (&t != except && unicode::lowercased(t.name) == wanted) out.push_back(&t);
        return out;
    };
    for (const auto& t : selected->tabs) {
        if (t.id != reference) continue;
        // An id match alone is not enough. With a tab of id "t1" and a second tab named "T1", the
        // reference "t1" could mean either and is refused. The matched tab is left out of the
        // count, so one whose own name equals its id stays unambiguous.
        auto others = named(&t);
        if (others.empty()) return {selected->id, t.id};
        // The tab matched by id heads the list in the message, ahead of those matched by name.
        others.insert(others.begin(), &t);
        throw AppActionError::invalidParams("ambiguous '" + reference + "' — matches a tabID and other tab names: " +
                                            tabList(others) +
                                            " — retry with an unambiguous tabID, or rename one of the tabs first");
    }
    // No id matched, so there is no tab to leave out and the names alone decide.
    auto byName = named(nullptr);
    if (byName.empty()) throw AppActionError::invalidParams("no tab named '" + reference + "'");
    if (byName.size() == 1) return {selected->id, byName.front()->id};
    throw AppActionError::invalidParams("multiple tabs named '" + reference + "': " + tabList(byName) +
                                        " — retry with a tabID");
}

// Drops the workspace id, which is the selected workspace's whenever resolveTab returns.
std::string AppActions::resolveTabID(const std::string& reference, const WorkspaceState& state) {
    return resolveTab(reference, state).tabID;
}

// Without a bound state there is nothing to match against, so the reference goes back as it came.
std::string AppActions::paneReference(const std::string& reference) {
    if (!isBound()) return reference;
    return resolvePaneReference(reference, readState());
}

// Turns an id or a name into a pane id. Panes are searched in all workspaces, unlike tabs, which
// resolveTab takes from the selected one.
std::string AppActions::resolvePaneReference(const std::string& reference, const WorkspaceState& state) {
    // An id wins outright, even if another pane bears the same text as its name. resolveTab treats
    // that clash as an error.
    if (findPane(reference, state)) return reference;
    std::string wanted = unicode::lowercased(reference);
    std::vector<std::pair<std::string, std::string>> named;  // id, name
    for (const auto& s : state.spaces)
        for (const auto& t : s.tabs)
            for (const auto& p : t.panes)
                if (p.name && unicode::lowercased(*p.name) == wanted) named.emplace_back(p.id, *p.name);
    // An unknown reference is returned unchanged, not refused. The method that gets it then
    // reports the missing pane, and statusWord can still answer for a closed pane whose id is in
    // the session records.
    if (named.empty()) return reference;
    if (named.size() == 1) return named.front().first;
    std::string list;
    for (size_t i = 0; i < named.size(); ++i) list += (i ? ", " : "") + named[i].first + " (" + named[i].second + ")";
    throw AppActionError::invalidParams("multiple panes named '" + reference + "': " + list + " — retry with a paneID");
}

std::string AppActions::resolveWorkspace(const std::string& reference, const WorkspaceState& state) {
    // The entries keep the order of orderedSpaces, and the names gathered alongside serve the
    // error message, which lists what would have been accepted.
    std::vector<WorkspaceRef::Entry> entries;
    std::string names;
    for (const auto& s : state.orderedSpaces()) {
        entries.push_back({s.id, s.name});
        names += (names.empty() ? "" : ", ") + s.name;
    }
    if (auto id = WorkspaceRef::resolve(reference, entries)) return *id;
    throw AppActionError::invalidParams("no workspace matching '" + reference + "' — valid workspaces: " + names);
}

// Compares the stored path character by character, so "/src/app/" does not find "/src/app";
// workspaceID is the lookup that evens out spelling. Remote workspaces are passed over, since
// their path names a folder on another machine.
std::optional<WorkspaceSpace> AppActions::space(const std::string& repoPath) const {
    if (!isBound()) return std::nullopt;
    for (const auto& s : state_.get().spaces)
        if (!s.isRemote() && s.path && *s.path == repoPath) return s;
    return std::nullopt;
}

// Finds a workspace by folder with both sides brought to one spelling. With the home folder at
// /home/u, "~/work/../app/" becomes "/home/u/app" and matches a workspace stored under either
// form.
std::optional<std::string> AppActions::workspaceID(const std::string& projectPath) const {
    if (!isBound()) return std::nullopt;
    auto standard = [](const std::string& p) {
        std::string expanded = p.starts_with("~") ? paths::home().string() + p.substr(1) : p;
        // This works on the text of the path: the folder need not exist, and symbolic links are
        // not followed. Normalizing keeps a trailing slash, so the loop after it strips that,
        // stopping at one character to leave the root "/" whole.
        std::string s = std::filesystem::path(expanded).lexically_normal().string();
        while (s.size() > 1 && s.back() == '/') s.pop_back();
        return s;
    };
    std::string wanted = standard(projectPath);
    for (const auto& s : state_.get().spaces)
        if (s.path && (standard(*s.path) == wanted || *s.path == projectPath)) return s.id;
    return std::nullopt;
}

// A missing or empty reference means the selected workspace. A reference that matches nothing
// throws from resolveWorkspace; the error at the end covers a selected id that names no workspace.
WorkspaceSpace AppActions::resolveSpace(const std::optional<std::string>& reference, const WorkspaceState& state) const {
    std::string id = reference && !reference->empty() ? resolveWorkspace(*reference, state) : state.selectedSpaceID;
    if (const WorkspaceSpace* s = state.space(id)) return *s;
    throw AppActionError::noWorkspace();
}

// Looks in order of precedence: transient profiles by id, the current profiles by id and then by
// name, then the default profiles the same way. Ids match exactly, names without regard to case.
std::optional<AgentLaunchProfile> AppActions::resolveProfile(const std::string& word) const {
    if (isBound())
        for (const auto& p : state_.get().transientLaunchProfiles)
            if (p.id == word) return p;
    std::string lower = unicode::lowercased(word);
    auto profiles = launchProfiles();
    // Ids get a full pass before any name is tried, so a profile with the id "fast" is found even
    // if an earlier one is named "Fast".
    for (const auto& p : profiles)
        if (p.id == word) return p;
    for (const auto& p : profiles)
        if (unicode::lowercased(p.name) == lower) return p;
    // The defaults come last, so a current profile with the same id or name takes their place.
    // They still let a default's word resolve when launchProfiles() does not list it.
    for (const auto& p : AgentLaunchProfile::defaultProfiles())
        if (p.id == word) return p;
    for (const auto& p : AgentLaunchProfile::defaultProfiles())
        if (unicode::lowercased(p.name) == lower) return p;
    return std::nullopt;
}

// MARK: structure

ListWorkspacesResult AppActions::listWorkspaces() { return listWorkspaces(readState(), hosts_); }

bool AppActions::statusMayNotStand(const AgentPane& pane, const WorkspaceSpace& space, const TerminalHostChannel* channel) {
    // Only the GUI thread knows whether a remote host is reached, whether a pane whose
    // process ended is being started again, and whether a chat runs its own program in a pane
    // whose terminal ended (claude's, kimi's); the rest is the pane's own state.
    if (space.remoteHostID) return true;
    // For a local pane whose process has not ended, the state's own status is good enough to tell
    // from any thread.
    if (!pane.process.ended()) return false;
    // True makes the handlers in bindOffMainMethods give up their answer. An ended codex pane with
    // no channel gives false and is answered from the snapshot; an ended claude pane gives true
    // whatever its channel.
    return (channel && !channel->hasEnded()) || pane.kind == AgentPane::Kind::claude || pane.kind == AgentPane::Kind::kimi;
}

// Chooses the one status word that listings, paneStatus and waitIdle report. With a host store the
// store decides; a null store is the off-GUI path, which relies on statusMayNotStand having been
// asked first.
std::string AppActions::toldStatus(const AgentPane& pane, const WorkspaceSpace& space, const PaneHostStore* hosts) {
    // Its process gone or its host not reached, a pane has no status of its own to tell.
    if (hosts) return hosts->statusWord(pane, space.remoteHostID);
    // The ended word replaces the status only for kinds that run a process. Other kinds fall
    // through to their stored status.
    if (auto ended = endedWord(pane.process); ended && runsProcess(pane.kind)) return std::string(*ended);
    return std::string(wireName(pane.status));
}

// Ties the code to the word told, so the two cannot contradict each other: a pane with a recorded
// exit code of 1 that is told as "running" gives no code.
std::optional<int64_t> AppActions::toldExitCode(const AgentPane& pane, const std::string& told) {
    if (told != "exited" || !pane.process.exitCode) return std::nullopt;
    return *pane.process.exitCode;
}

// Needs nothing but its arguments, so the GUI thread and the snapshot handler share it. Workspaces
// come out in stored order, and a null store makes toldStatus fall back on the pane's own state.
ListWorkspacesResult AppActions::listWorkspaces(const WorkspaceState& state, const PaneHostStore* hosts) {
    ListWorkspacesResult result;
    for (const auto& s : state.spaces) {
        WorkspaceInfo info{s.id, s.name, s.path, s.id == state.selectedSpaceID, {}};
        for (const auto& t : s.tabs) {
            TabInfo tab{t.id, t.name, {}};
            for (const auto& p : t.panes)
            {
                std::string told = toldStatus(p, s, hosts);
                // The code is worked out before the next line moves the word away; swapped, it
                // would be tested against a moved-from string.
                std::optional<int64_t> code = toldExitCode(p, told);
                tab.panes.push_back({p.id, p.name, kindWord(p.kind), std::move(told), p.worktreePath, code});
            }
            info.tabs.push_back(std::move(tab));
        }
        result.workspaces.push_back(std::move(info));
    }
    return result;
}

// The pattern of the actions that change structure: edit a local copy of the state, then publish
// it with writeState. A throw in between discards the copy, and the window's state stays
// untouched.
CreateTabResult AppActions::createTab(const std::optional<std::string>& name) {
    WorkspaceState state = readState();
    // An empty name counts as no name. The empty id tested next means that no workspace took the
    // tab.
    std::string id = state.addTab(name && !name->empty() ? *name : "New Tab");
    if (id.empty()) throw AppActionError::noWorkspace();
    writeState(state);
    return {id};
}

PaneResult AppActions::splitPane(const std::optional<std::string>& layout, const std::optional<std::string>& kind) {
    WorkspaceState state = readState();
    std::optional<PaneLayout> placement;
    // The layout word is checked before the copy is edited. With no layout given, placement stays
    // empty and the choice is left to splitAgentPane.
    if (layout) {
        auto l = paneLayoutNames().value(*layout);
        if (!l) throw AppActionError::invalidParams("layout must be horizontal or vertical");
        placement = *l;
    }
    AgentPane::Kind k = AgentPane::Kind::terminal;
    if (kind)
        if (auto v = agentPaneKindNames().value(*kind)) k = *v;
    // A diff pane shows the changes of a worktree it is opened for; split open it would have none.
    if (k == AgentPane::Kind::diff)
        throw AppActionError::invalidParams("a diff pane is opened from the pane whose changes it shows, not split open");
    // The new pane is tied to the profile that the kind's word resolves to, or to the bare word
    // when none does.
    auto profile = resolveProfile(kindWord(k));
    std::string id = state.splitAgentPane(k, placement, true, profile ? profile->id : kindWord(k));
    if (id.empty()) throw AppActionError::invalidParams("no active tab to split");
    // Room is judged on the copy with the new pane already in it. A refusal throws before
    // writeState, so the trial split disappears with the copy.
    if (auto refusal = PaneRoom::refusal(state)) throw AppActionError::refused(*refusal);
    writeState(state);
    return {id};
}

CreateTabResult AppActions::selectTab(const std::string& tab) {
    WorkspaceState state = readState();
    auto where = resolveTab(tab, state);
    state.selectTab(where.tabID);
    writeState(state);
    // Answers with the resolved id, so a caller that passed a name learns the id to use from then
    // on.
    return {where.tabID};
}

CreateTabResult AppActions::renameTab(const std::string& tab, const std::string& name) {
    WorkspaceState state = readState();
    auto where = resolveTab(tab, state);
    state.renameTab(where.tabID, name);
    writeState(state);
    return {where.tabID};
}

PaneResult AppActions::selectPane(const std::string& paneID) {
    WorkspaceState state = readState();
    auto where = locate(paneID, state);
    if (!where) throw AppActionError::paneNotFound();
    // The workspace is set before the tab because tab ids repeat across workspaces; the id "main"
    // means the right tab only once its workspace is the selected one.
    state.selectedSpaceID = where->spaceID;
    state.selectTab(where->tabID);
    state.selectAgentPane(paneID);
    writeState(state);
    return {paneID};
}

PaneResult AppActions::renamePane(const std::string& paneID, const std::string& name) {
    WorkspaceState state = readState();
    if (!findPane(paneID, state)) throw AppActionError::paneNotFound();
    // A name of nothing but white space clears the pane's name, and displayName then falls back to
    // the kind's word.
    std::string cleaned = unicode::trimmed(name);
    state.renameAgentPane(paneID, cleaned.empty() ? std::nullopt : std::optional(cleaned));
    writeState(state);
    return {paneID};
}

WorkspaceResult AppActions::selectWorkspace(const std::optional<std::string>& workspace,
                                            const std::optional<std::string>& direction) {
    WorkspaceState state = readState();
    bool hasWorkspace = workspace && !workspace->empty();
    bool hasDirection = direction && !direction->empty();
    // Equal flags cover both wrong calls at once: neither argument given, or both. Empty strings
    // count as not given.
    if (hasWorkspace == hasDirection)
        throw AppActionError::invalidParams("provide exactly one of 'workspace' or 'direction'");
    if (hasDirection) {
        std::string d = unicode::lowercased(*direction);
        if (d == "prev" || d == "previous") state.selectAdjacentWorkspace(-1);
        else if (d == "next") state.selectAdjacentWorkspace(1);
        else throw AppActionError::invalidParams("direction must be 'prev' or 'next'");
    } else {
        state.selectedSpaceID = resolveWorkspace(*workspace, state);
    }
    writeState(state);
    // Read from the edited copy, so the answer names the workspace now selected, or is empty if
    // there is none.
    const WorkspaceSpace* selected = state.selectedSpace();
    return {true, selected ? selected->name : ""};
}

// Each flag is optional and one left out is not touched. The answer reports the pin and unread
// marks after the change, whichever was asked for.
WorkspaceFlagResult AppActions::workspaceFlag(const std::string& workspace, std::optional<bool> pinned,
                                              std::optional<bool> read) {
    WorkspaceState state = readState();
    if (!pinned && !read) throw AppActionError::invalidParams("provide at least one of 'pinned' or 'read'");
    std::string id = resolveWorkspace(workspace, state);
    // The state offers a toggle, not a setter, so it is called only when the pin differs. Asking
    // to pin a workspace already pinned would otherwise unpin it.
    if (pinned && state.space(id)->pinned != *pinned) state.togglePin(id);
    if (read) {
        if (*read) state.markRead(id);
        else state.markUnread(id, dates::now());
    }
    writeState(state);
    // The id came from resolveWorkspace on this same state, which is why the pointer is used
    // without a null test.
    const WorkspaceSpace* s = state.space(id);
    return {true, s->name, s->pinned, s->unreadSince.has_value()};
}

// MARK: closing

namespace {

// Needs the pane still present in the state, as its kind and folder are read from there. Both
// closing actions therefore call it before they take anything out.
void deleteCheckpoints(const std::string& paneID, const WorkspaceState& state, CheckpointQueue& queue) {
    for (const auto& s : state.spaces)
        for (const auto& t : s.tabs)
            for (const auto& p : t.panes) {
                if (p.id != paneID) continue;
                if (!AttentionInbox::isAgent(p.kind)) return;
                // A pane with its own worktree has its checkpoints removed there, any other in the
                // workspace's folder. With neither path, nothing is queued.
                auto folder = p.worktreePath ? p.worktreePath : s.path;
                if (folder) queue.removeAll(paneID, *folder);
                return;
            }
}

}  // namespace

// Records the closing under the pane's display name with the cost as it stands now. It must run
// before the pane leaves the state: a pane it cannot find is skipped without an error.
void AppActions::stampWorkerClosed(const std::string& paneID, WorkspaceState& state,
                                   const std::function<std::optional<Cost>(const std::string&)>& cost) {
    auto pane = findPane(paneID, state);
    if (!pane) return;
    // An empty function and a function that knows no cost come to the same: the outcome is
    // recorded with zero.
    Cost frozen = (cost ? cost(paneID) : std::nullopt).value_or(Cost::zero());
    state.recordRunOutcome(RunOutcome{RunOutcome::WorkerClosed{displayName(*pane), frozen, dates::now()}}, paneID);
}

OKResult AppActions::closePane(const std::string& paneID) {
    WorkspaceState state = readState();
    auto where = locate(paneID, state);
    if (!where) throw AppActionError::paneNotFound();
    // What ends its process once it is out of the model: its kind and its host.
    const AgentPane::Kind kind = findPane(paneID, state)->kind;
    // The workspace is known to exist because locate just found the pane in it. The value is
    // copied out for closeEnding, which runs after the pane has left the model.
    const std::optional<std::string> remoteHostID = state.space(where->spaceID)->remoteHostID;
    // Closing selects the pane's own workspace and tab for a moment, so what the user was looking
    // at is remembered here and put back before the state is written.
    std::string viewedSpace = state.selectedSpaceID;
    std::optional<std::string> viewedTab;
    if (const WorkspaceSpace* s = state.space(viewedSpace)) viewedTab = s->selectedTabID;
    state.selectedSpaceID = where->spaceID;
    state.selectTab(where->tabID);
    deleteCheckpoints(paneID, state, *checkpoints_);
    // The tracker pointer is captured by value and may be null. No tracker, or no entry for the
    // pane, gives no cost, which stampWorkerClosed turns into zero.
    stampWorkerClosed(paneID, state, [usage = usage_](const std::string& id) -> std::optional<Cost> {
        if (!usage) return std::nullopt;
        auto entry = usage->usage(id);
        if (!entry) return std::nullopt;
        return entry->cost;
    });
    state.closeAgentPane(paneID);
    // The workspace goes back first, so that the remembered tab id is looked up in the workspace
    // it was taken from.
    state.selectedSpaceID = viewedSpace;
    if (viewedTab) state.selectTab(*viewedTab);
    writeState(state);
    // The host is told to end only after the state without the pane is written. The grants are
    // cleared last, so approvals given to this pane do not outlive it.
    if (hosts_) hosts_->closeEnding(paneID, kind, remoteHostID);
    if (recordClosed) recordClosed(paneID);
    approvals_->clearGrants(paneID);
    return {true};
}

CreateTabResult AppActions::closeTab(const std::string& tab) {
    WorkspaceState state = readState();
    auto where = resolveTab(tab, state);
    const std::string id = where.tabID;
    // Two lists kept in step: ids[i] and kinds[i] describe the same pane. They are filled before
    // the tab is removed, because the loop that ends the hosts runs when the tab can no longer be
    // read.
    std::vector<std::string> ids;
    std::vector<AgentPane::Kind> kinds;
    const std::optional<std::string> remoteHostID = state.selectedSpace()->remoteHostID;
    if (const WorkspaceTab* closing = state.selectedSpace()->tab(id))
        for (const auto& p : closing->panes) {
            ids.push_back(p.id);
            kinds.push_back(p.kind);
        }
    for (const auto& p : ids) deleteCheckpoints(p, state, *checkpoints_);
    if (const WorkspaceSpace* s = state.selectedSpace())
        for (const auto& t : s->tabs)
            if (t.id == id) {
                // The run is recorded from the tab as it stands before closing, with its panes
                // still in it. The cost function passed here gives no cost for any pane.
                RunHistoryStore::shared().recordIfRun(t, *s, [](const std::string&) { return std::optional<Cost>(); },
                                                      dates::now());
                break;
            }
    // Up to here the tab had to be intact for the checkpoints and the run history. From here on,
    // only the ids, kinds and host id saved above are used.
    state.closeTab(id);
    writeState(state);
    if (hosts_)
        for (size_t i = 0; i < ids.size(); ++i) hosts_->closeEnding(ids[i], kinds[i], remoteHostID);
    for (const auto& p : ids) {
        if (recordClosed) recordClosed(p);
        approvals_->clearGrants(p);
    }
    return {id};
}

// MARK: the group's methods

void AppActions::bindStructureMethods(AppActionTable& t) {
    using M = AutomationMethod;
    t.bind<M::listWorkspaces>([](AppActions& a, NoParams) { return a.listWorkspaces(); });
    t.bind<M::createTab>([](AppActions& a, CreateTabParams p) { return a.createTab(p.name); });
    t.bind<M::splitPane>([](AppActions& a, SplitPaneParams p) { return a.splitPane(p.layout, p.kind); });
    t.bind<M::launchProfile>([](AppActions& a, LaunchParams p) -> QCoro::Task<LaunchResult> {
        // A worktree launch into a remote workspace is refused for what it asks, host or not.
        if (!p.worktree.value_or(false)) co_await a.awaitLaunchHost(p.callerPaneID);
        co_return a.launchProfile(p.profile, p.worktree.value_or(false), p.task, p.model, false, p.callerPaneID, std::nullopt);
    });
    // The parameters are taken by value so that they live in the coroutine's frame across its
    // waits. The name is resolved once, up front, so a rename during the wait cannot redirect the
    // text to another pane.
    t.bind<M::sendText>([](AppActions& a, SendTextParams p) -> QCoro::Task<OKResult> {
        if (!a.isBound()) throw AppActionError::unbound();
        std::string id = resolvePaneReference(p.paneID, a.readState());
        // The host this returns is not kept: deliverText looks it up again by id, since it may
        // have changed by then.
        co_await a.settledHost(id);
        co_return co_await a.deliverText(id, p.text, p.submit.value_or(false));
    });
    t.bind<M::readScreen>([](AppActions& a, ReadScreenParams p) -> QCoro::Task<ReadScreenResult> {
        if (!a.isBound()) throw AppActionError::unbound();
        std::string id = resolvePaneReference(p.paneID, a.readState());
        co_await a.settledHost(id);
        co_return a.readScreen(id, p.lines);
    });
    // Names are resolved here, while an id that matches no pane passes through, so that statusOf
    // can answer from the session records.
    t.bind<M::paneStatus>([](AppActions& a, PaneStatusParams p) {
        return a.paneStatus(resolvePaneReference(p.paneID, a.readState()));
    });
    // Serves two call shapes: a list of panes gives a list of statuses, a single pane gives one.
    // References are turned into ids before the wait starts, so the statuses in a list carry ids,
    // not the names sent.
    t.bind<M::waitIdle>([](AppActions& a, WaitIdleParams p, ClientPresence client) -> QCoro::Task<MethodAnswer<M::waitIdle>> {
        int64_t timeout = p.timeoutSeconds.value_or(defaultWaitSeconds);
        if (p.paneIDs)
            for (auto& id : *p.paneIDs) id = a.paneReference(id);
        if (p.paneID) p.paneID = a.paneReference(*p.paneID);
        // A list with entries takes precedence when both fields are sent. An empty list counts as
        // absent and lets the single pane be used.
        if (p.paneIDs && !p.paneIDs->empty()) {
            std::vector<PaneWaitStatus> all = co_await a.waitIdle(*p.paneIDs, timeout, client);
            co_return all;
        }
        if (p.paneID && !p.paneID->empty()) {
            PaneStatusResult one = co_await a.waitIdle(*p.paneID, timeout, client);
            co_return one;
        }
        throw AppActionError::invalidParams("waitIdle needs paneID or paneIDs");
    });
    // closePane, selectPane and renamePane match ids only, so the reference is resolved in the
    // binding. The tab methods take theirs raw because they call resolveTab themselves.
    t.bind<M::closePane>([](AppActions& a, ClosePaneParams p) { return a.closePane(a.paneReference(p.paneID)); });
    t.bind<M::closeTab>([](AppActions& a, TabRefParams p) { return a.closeTab(p.tab); });
    t.bind<M::selectTab>([](AppActions& a, TabRefParams p) { return a.selectTab(p.tab); });
    t.bind<M::selectWorkspace>([](AppActions& a, SelectWorkspaceParams p) { return a.selectWorkspace(p.workspace, p.direction); });
    t.bind<M::workspaceFlag>([](AppActions& a, WorkspaceFlagParams p) { return a.workspaceFlag(p.workspace, p.pinned, p.read); });
    t.bind<M::renameTab>([](AppActions& a, RenameTabParams p) { return a.renameTab(p.tab, p.name); });
    t.bind<M::selectPane>([](AppActions& a, SelectPaneParams p) { return a.selectPane(a.paneReference(p.paneID)); });
    t.bind<M::renamePane>([](AppActions& a, RenamePaneParams p) { return a.renamePane(a.paneReference(p.paneID), p.name); });
    // A browser's picture has to be awaited, so it is taken here and not in the synchronous
    // screenshotPane. A pane that cannot be found goes on to that method as well, which throws the
    // error for it.
    t.bind<M::screenshotPane>([](AppActions& a, ScreenshotPaneParams p) -> QCoro::Task<ScreenshotPaneResult> {
        p.paneID = a.paneReference(p.paneID);
        auto pane = findPane(p.paneID, a.readState());
        if (pane && pane->kind == AgentPane::Kind::browser) {
            auto browser = a.runningBrowser(p.paneID);
            std::string png = co_await browser->screenshot();
            co_return ScreenshotPaneResult{png};
        }
        co_return a.screenshotPane(p.paneID);
    });
}

}  // namespace kestrune
