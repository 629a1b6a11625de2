// The action layer's lookups and its actions on workspaces, tabs and panes.
#include <QImage>
#include <QQuickWindow>
#include <QPainter>
#include <QBuffer>
#include <filesystem>

#include <QFuture>
#include <QPromise>
#include <QCoroFuture>
#include <qcoro/qcorotimer.h>

#include "Automation/AppActions.h"
#include "Panes/TurnEndings.h"
#include "Panes/CheckpointQueue.h"
#include "Panes/PaneRoom.h"
#include "Automation/AppActionTable.h"
#include "Browser/BrowserController.h"
#include "Git/GitCheckpoint.h"
#include "Git/GitProcess.h"
#include "Orchestration/RunHistoryStore.h"
#include "Orchestration/TransientLaunchProfiles.h"
#include "Panes/PaneHostStore.h"
#include "Panes/PaneTerminalView.h"
#include "Panes/TerminalHost.h"
#include "Panes/EndedScreenStore.h"
#include "Panes/TerminalHostChannel.h"
#include "Panes/UsageTracker.h"
#include "Remote/RemoteWorkspaces.h"
#include "Remote/SSHTunnel.h"
#include "Support/Base64.h"
#include "Support/Paths.h"
#include "Support/UUID.h"
#include "Support/Unicode.h"
#include "Workspace/AttentionInbox.h"

namespace kestrune {

namespace {

std::string kindWord(AgentPane::Kind kind) { return std::string(wireName(kind)); }
std::string displayName(const AgentPane& pane) { return pane.name.value_or(kindWord(pane.kind)); }

std::string tabList(const std::vector<const WorkspaceTab*>& tabs) {
    std::string out;
    for (size_t i = 0; i < tabs.size(); ++i) out += (i ? ", " : "") + tabs[i]->id + " (" + tabs[i]->name + ")";
    return out;
}

// Model names are plain tokens; anything else never reaches a command line.
bool isModelName(const std::string& model) {
    for (unsigned char c : model)
        if (!std::isalnum(c) && std::string_view("._-:/@+").find(char(c)) == std::string_view::npos) return false;
    return !model.empty();
}

bool takesModel(AgentPane::Kind kind) {
    using K = AgentPane::Kind;
    return kind == K::opencode || kind == K::claude || kind == K::codex || kind == K::kimi || kind == K::grok;
}

std::string newSlug() { return unicode::lowercased(uuid::make().substr(0, 8)); }

}  // namespace

// MARK: lookups

std::optional<AgentPane> AppActions::findPane(const std::string& paneID, const WorkspaceState& state) {
    for (const auto& s : state.spaces)
        for (const auto& t : s.tabs)
            for (const auto& p : t.panes)
                if (p.id == paneID) return p;
    return std::nullopt;
}

std::optional<AppActions::PaneLocation> AppActions::locate(const std::string& paneID, const WorkspaceState& state) {
    for (const auto& s : state.spaces)
        for (const auto& t : s.tabs)
            for (const auto& p : t.panes)
                if (p.id == paneID) return PaneLocation{s.id, t.id};
    return std::nullopt;
}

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
                std::vector<std::string> ids;
                for (const auto& p : t.panes) ids.push_back(p.id);
                return ids;
            }
    for (const auto& s : state.spaces)
        for (const auto& t : s.tabs)
            if (t.id == tabID) {
                std::vector<std::string> ids;
                for (const auto& p : t.panes) ids.push_back(p.id);
                return ids;
            }
    return {};
}

AppActions::PaneLocation AppActions::resolveTab(const std::string& reference, const WorkspaceState& state) {
    // Only the selected workspace's tabs: a reference never reaches a tab the user is not looking at.
    const WorkspaceSpace* selected = state.selectedSpace();
    if (!selected) throw AppActionError::noWorkspace();
    const std::string wanted = unicode::lowercased(reference);
    auto named = [&](const WorkspaceTab* except) {
        std::vector<const WorkspaceTab*> out;
        for (const auto& t : selected->tabs)
            if (&t != except && unicode::lowercased(t.name) == wanted) out.push_back(&t);
        return out;
    };
    for (const auto& t : selected->tabs) {
        if (t.id != reference) continue;
        auto others = named(&t);
        if (others.empty()) return {selected->id, t.id};
        others.insert(others.begin(), &t);
        throw AppActionError::invalidParams("ambiguous '" + reference + "' — matches a tabID and other tab names: " +
                                            tabList(others) +
                                            " — retry with an unambiguous tabID, or rename one of the tabs first");
    }
    auto byName = named(nullptr);
    if (byName.empty()) throw AppActionError::invalidParams("no tab named '" + reference + "'");
    if (byName.size() == 1) return {selected->id, byName.front()->id};
    throw AppActionError::invalidParams("multiple tabs named '" + reference + "': " + tabList(byName) +
                                        " — retry with a tabID");
}

std::string AppActions::resolveTabID(const std::string& reference, const WorkspaceState& state) {
    return resolveTab(reference, state).tabID;
}

std::string AppActions::paneReference(const std::string& reference) {
    if (!isBound()) return reference;
    return resolvePaneReference(reference, readState());
}

std::string AppActions::resolvePaneReference(const std::string& reference, const WorkspaceState& state) {
    if (findPane(reference, state)) return reference;
    std::string wanted = unicode::lowercased(reference);
    std::vector<std::pair<std::string, std::string>> named;  // id, name
    for (const auto& s : state.spaces)
        for (const auto& t : s.tabs)
            for (const auto& p : t.panes)
                if (p.name && unicode::lowercased(*p.name) == wanted) named.emplace_back(p.id, *p.name);
    if (named.empty()) return reference;
    if (named.size() == 1) return named.front().first;
    std::string list;
    for (size_t i = 0; i < named.size(); ++i) list += (i ? ", " : "") + named[i].first + " (" + named[i].second + ")";
    throw AppActionError::invalidParams("multiple panes named '" + reference + "': " + list + " — retry with a paneID");
}

std::string AppActions::resolveWorkspace(const std::string& reference, const WorkspaceState& state) {
    std::vector<WorkspaceRef::Entry> entries;
    std::string names;
    for (const auto& s : state.orderedSpaces()) {
        entries.push_back({s.id, s.name});
        names += (names.empty() ? "" : ", ") + s.name;
    }
    if (auto id = WorkspaceRef::resolve(reference, entries)) return *id;
    throw AppActionError::invalidParams("no workspace matching '" + reference + "' — valid workspaces: " + names);
}

std::optional<WorkspaceSpace> AppActions::space(const std::string& repoPath) const {
    if (!isBound()) return std::nullopt;
    for (const auto& s : state_.get().spaces)
        if (!s.isRemote() && s.path && *s.path == repoPath) return s;
    return std::nullopt;
}

std::optional<std::string> AppActions::workspaceID(const std::string& projectPath) const {
    if (!isBound()) return std::nullopt;
    auto standard = [](const std::string& p) {
        std::string expanded = p.starts_with("~") ? paths::home().string() + p.substr(1) : p;
        std::string s = std::filesystem::path(expanded).lexically_normal().string();
        while (s.size() > 1 && s.back() == '/') s.pop_back();
        return s;
    };
    std::string wanted = standard(projectPath);
    for (const auto& s : state_.get().spaces)
        if (s.path && (standard(*s.path) == wanted || *s.path == projectPath)) return s.id;
    return std::nullopt;
}

WorkspaceSpace AppActions::resolveSpace(const std::optional<std::string>& reference, const WorkspaceState& state) const {
    std::string id = reference && !reference->empty() ? resolveWorkspace(*reference, state) : state.selectedSpaceID;
    if (const WorkspaceSpace* s = state.space(id)) return *s;
    throw AppActionError::noWorkspace();
}

std::optional<AgentLaunchProfile> AppActions::resolveProfile(const std::string& word) const {
    if (isBound())
        for (const auto& p : state_.get().transientLaunchProfiles)
            if (p.id == word) return p;
    std::string lower = unicode::lowercased(word);
    auto profiles = launchProfiles();
    for (const auto& p : profiles)
        if (p.id == word) return p;
    for (const auto& p : profiles)
        if (unicode::lowercased(p.name) == lower) return p;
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
    if (!pane.process.ended()) return false;
    return (channel && !channel->hasEnded()) || pane.kind == AgentPane::Kind::claude || pane.kind == AgentPane::Kind::kimi;
}

std::string AppActions::toldStatus(const AgentPane& pane, const WorkspaceSpace& space, const PaneHostStore* hosts) {
    // Its process gone or its host not reached, a pane has no status of its own to tell.
    if (hosts) return hosts->statusWord(pane, space.remoteHostID);
    if (auto ended = endedWord(pane.process); ended && runsProcess(pane.kind)) return std::string(*ended);
    return std::string(wireName(pane.status));
}

std::optional<int64_t> AppActions::toldExitCode(const AgentPane& pane, const std::string& told) {
    if (told != "exited" || !pane.process.exitCode) return std::nullopt;
    return *pane.process.exitCode;
}

ListWorkspacesResult AppActions::listWorkspaces(const WorkspaceState& state, const PaneHostStore* hosts) {
    ListWorkspacesResult result;
    for (const auto& s : state.spaces) {
        WorkspaceInfo info{s.id, s.name, s.path, s.id == state.selectedSpaceID, {}};
        for (const auto& t : s.tabs) {
            TabInfo tab{t.id, t.name, {}};
            for (const auto& p : t.panes)
            {
                std::string told = toldStatus(p, s, hosts);
                std::optional<int64_t> code = toldExitCode(p, told);
                tab.panes.push_back({p.id, p.name, kindWord(p.kind), std::move(told), p.worktreePath, code});
            }
            info.tabs.push_back(std::move(tab));
        }
        result.workspaces.push_back(std::move(info));
    }
    return result;
}

CreateTabResult AppActions::createTab(const std::optional<std::string>& name) {
    WorkspaceState state = readState();
    std::string id = state.addTab(name && !name->empty() ? *name : "New Tab");
    if (id.empty()) throw AppActionError::noWorkspace();
    writeState(state);
    return {id};
}

PaneResult AppActions::splitPane(const std::optional<std::string>& layout, const std::optional<std::string>& kind) {
    WorkspaceState state = readState();
    std::optional<PaneLayout> placement;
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
    auto profile = resolveProfile(kindWord(k));
    std::string id = state.splitAgentPane(k, placement, true, profile ? profile->id : kindWord(k));
    if (id.empty()) throw AppActionError::invalidParams("no active tab to split");
    if (auto refusal = PaneRoom::refusal(state)) throw AppActionError::refused(*refusal);
    writeState(state);
    return {id};
}

CreateTabResult AppActions::selectTab(const std::string& tab) {
    WorkspaceState state = readState();
    auto where = resolveTab(tab, state);
    state.selectTab(where.tabID);
    writeState(state);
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
    state.selectedSpaceID = where->spaceID;
    state.selectTab(where->tabID);
    state.selectAgentPane(paneID);
    writeState(state);
    return {paneID};
}

PaneResult AppActions::renamePane(const std::string& paneID, const std::string& name) {
    WorkspaceState state = readState();
    if (!findPane(paneID, state)) throw AppActionError::paneNotFound();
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
    const WorkspaceSpace* selected = state.selectedSpace();
    return {true, selected ? selected->name : ""};
}

WorkspaceFlagResult AppActions::workspaceFlag(const std::string& workspace, std::optional<bool> pinned,
                                              std::optional<bool> read) {
    WorkspaceState state = readState();
    if (!pinned && !read) throw AppActionError::invalidParams("provide at least one of 'pinned' or 'read'");
    std::string id = resolveWorkspace(workspace, state);
    if (pinned && state.space(id)->pinned != *pinned) state.togglePin(id);
    if (read) {
        if (*read) state.markRead(id);
        else state.markUnread(id, dates::now());
    }
    writeState(state);
    const WorkspaceSpace* s = state.space(id);
    return {true, s->name, s->pinned, s->unreadSince.has_value()};
}

// MARK: closing

namespace {

void deleteCheckpoints(const std::string& paneID, const WorkspaceState& state, CheckpointQueue& queue) {
    for (const auto& s : state.spaces)
        for (const auto& t : s.tabs)
            for (const auto& p : t.panes) {
                if (p.id != paneID) continue;
                if (!AttentionInbox::isAgent(p.kind)) return;
                auto folder = p.worktreePath ? p.worktreePath : s.path;
                if (folder) queue.removeAll(paneID, *folder);
                return;
            }
}

}  // namespace

void AppActions::stampWorkerClosed(const std::string& paneID, WorkspaceState& state,
                                   const std::function<std::optional<Cost>(const std::string&)>& cost) {
    auto pane = findPane(paneID, state);
    if (!pane) return;
    Cost frozen = (cost ? cost(paneID) : std::nullopt).value_or(Cost::zero());
    state.recordRunOutcome(RunOutcome{RunOutcome::WorkerClosed{displayName(*pane), frozen, dates::now()}}, paneID);
}

OKResult AppActions::closePane(const std::string& paneID) {
    WorkspaceState state = readState();
    auto where = locate(paneID, state);
    if (!where) throw AppActionError::paneNotFound();
    // What ends its process once it is out of the model: its kind and its host.
    const AgentPane::Kind kind = findPane(paneID, state)->kind;
    const std::optional<std::string> remoteHostID = state.space(where->spaceID)->remoteHostID;
    std::string viewedSpace = state.selectedSpaceID;
    std::optional<std::string> viewedTab;
    if (const WorkspaceSpace* s = state.space(viewedSpace)) viewedTab = s->selectedTabID;
    state.selectedSpaceID = where->spaceID;
    state.selectTab(where->tabID);
    deleteCheckpoints(paneID, state, *checkpoints_);
    stampWorkerClosed(paneID, state, [usage = usage_](const std::string& id) -> std::optional<Cost> {
        if (!usage) return std::nullopt;
        auto entry = usage->usage(id);
        if (!entry) return std::nullopt;
        return entry->cost;
    });
    state.closeAgentPane(paneID);
    state.selectedSpaceID = viewedSpace;
    if (viewedTab) state.selectTab(*viewedTab);
    writeState(state);
    if (hosts_) hosts_->closeEnding(paneID, kind, remoteHostID);
    if (recordClosed) recordClosed(paneID);
    approvals_->clearGrants(paneID);
    return {true};
}

CreateTabResult AppActions::closeTab(const std::string& tab) {
    WorkspaceState state = readState();
    auto where = resolveTab(tab, state);
    const std::string id = where.tabID;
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
                RunHistoryStore::shared().recordIfRun(t, *s, [](const std::string&) { return std::optional<Cost>(); },
                                                      dates::now());
                break;
            }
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

// MARK: launching

LaunchResult AppActions::launchProfile(const std::string& profileWord, bool worktree, const std::optional<std::string>& task,
                                       const std::optional<std::string>& model, bool autonomy,
                                       const std::optional<std::string>& callerPaneID,
                                       const std::optional<std::string>& spaceID) {
    if (auto refusal = TerminalHost::launchRefusal()) throw AppActionError::refused(*refusal);
    WorkspaceState state = readState();
    auto resolved = resolveProfile(profileWord);
    if (!resolved) {
        // The ids a launch takes, each with its name where the name is another word.
        std::vector<std::string> valid;
        for (const auto& p : launchProfiles())
            valid.push_back(unicode::lowercased(p.name) == unicode::lowercased(p.id) ? p.id : p.id + " (" + p.name + ")");
        throw AppActionError::profileNotFound(profileWord, std::move(valid));
    }
    std::optional<PaneLocation> caller;
    bool hasCaller = callerPaneID && !callerPaneID->empty();
    if (hasCaller) caller = locate(*callerPaneID, state);
    std::string targetID = spaceID ? *spaceID : caller ? caller->spaceID : state.selectedSpaceID;
    const WorkspaceSpace* target = state.space(targetID);
    if (!target) throw AppActionError::noWorkspace();
    std::string trimmedModel = model ? unicode::trimmed(*model) : "";
    AgentLaunchProfile launched = *resolved;
    if (!trimmedModel.empty()) {
        if (!takesModel(resolved->kind))
            throw AppActionError::invalidParams(kindWord(resolved->kind) + " agents have no model flag — omit 'model'");
        if (!isModelName(trimmedModel))
            throw AppActionError::invalidParams("model '" + trimmedModel +
                                                "' is not a model name — use letters, digits and . _ - : / @ +");
        launched = mintModelProfile(state, *resolved, trimmedModel, autonomy ? "launch-auto" : "mcp", autonomy, {});
    } else if (autonomy) {
        launched = mintModelProfile(state, *resolved, "", "launch-auto", true, {});
    }
    std::optional<std::string> trimmedTask;
    if (task) trimmedTask = unicode::trimmed(*task);
    bool taskText = trimmedTask && !trimmedTask->empty();
    target = state.space(targetID);
    bool targetIsRemote = target->isRemote();
    std::optional<std::string> targetPath = target->path;
    // The agent would start in a folder that is not there (its shell says so and stays): refused
    // before any tab or pane is made.
    if (!targetIsRemote && targetPath) {
        std::error_code ec;
        if (!std::filesystem::is_directory(*targetPath, ec))
            throw AppActionError::invalidParams("the workspace folder " + *targetPath +
                                                " does not exist \u2014 relocate the workspace or launch into another");
    }
    std::string tabID;
    if (caller) {
        tabID = caller->tabID;
    } else {
        tabID = state.addTab(taskText ? unicode::graphemePrefix(*trimmedTask, nameLimit) : launched.name, targetID);
        if (tabID.empty()) throw AppActionError::noWorkspace();
    }
    std::optional<std::string> worktreePath;
    if (worktree) {
        // Worktrees are made on this computer only: say so rather than blame a missing path.
        if (targetIsRemote)
            throw AppActionError::invalidParams("--worktree works in local workspaces only; this one runs on a remote host");
        if (!targetPath) throw AppActionError::invalidParams("workspace has no repo path for --worktree");
        std::string slug = newSlug();
        std::string repo = *targetPath;
        if (!GitProcess::run({"rev-parse", "--is-inside-work-tree"}, repo))
            throw AppActionError::invalidParams("could not create worktree");
        std::error_code ec;
        std::filesystem::create_directories(worktreesRoot, ec);
        std::string path = (std::filesystem::path(worktreesRoot) /
                            (std::filesystem::path(repo).lexically_normal().filename().string() + "-" + slug))
                               .string();
        if (!GitProcess::run({"worktree", "add", "-b", "kestrune/" + slug, path}, repo))
            throw AppActionError::invalidParams("could not create worktree");
        worktreePath = path;
    }
    WorkspaceState::ProfilePaneOptions options;
    options.autoStart = true;
    options.worktreePath = worktreePath;
    options.taskSummary = taskText ? trimmedTask : std::nullopt;
    options.spaceID = targetID;
    options.tabID = tabID;
    options.name = taskText ? AgentPane::nameFromTask(*trimmedTask, nameLimit) : std::nullopt;
    if (hasCaller) options.sourcePaneID = callerPaneID;
    // Beside its caller while the caller's tab has room, else in a tab of its own.
    auto placed = PaneRoom::placeLaunch(state, options.name.value_or(launched.name),
                                        [&](WorkspaceState& t, const std::optional<std::string>& tab) {
                                            if (tab) options.tabID = *tab;
                                            return t.addAgentPane(launched, options);
                                        });
    std::string paneID = placed.paneID;
    if (!placed.tabID.empty()) tabID = placed.tabID;
    // A launch that places no pane (its caller's tab is not in the target workspace) is refused.
    if (paneID.empty()) throw AppActionError::invalidParams("could not add the pane: its tab is not in the target workspace");
    writeState(state);
    return {paneID, tabID};
}

QCoro::Task<> AppActions::awaitLaunchHost(std::optional<std::string> callerPaneID) {
    WorkspaceState state = readState();
    std::optional<PaneLocation> caller;
    if (callerPaneID && !callerPaneID->empty()) caller = locate(*callerPaneID, state);
    const WorkspaceSpace* target = state.space(caller ? caller->spaceID : state.selectedSpaceID);
    if (!target || !target->remoteHostID) co_return;
    QPointer<SSHTunnel> tunnel = RemoteWorkspaces::shared().tunnel(*target->remoteHostID);
    if (!tunnel) throw AppActionError::refused("this workspace's remote host is no longer configured \u2014 nothing was started");
    const std::string label = tunnel->host().label.empty() ? tunnel->host().sshDestination : tunnel->host().label;
    if (tunnel->stoppedOnRequest())
        throw AppActionError::refused(label + " is disconnected \u2014 connect it in Settings \u25B8 Remotes; nothing was started");
    using P = SSHTunnel::Phase;
    // A tunnel waiting out its back-off tries at once.
    tunnel->autoConnect();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(launchHostWaitSeconds);
    while (tunnel && tunnel->state().phase != P::connected && std::chrono::steady_clock::now() < deadline) {
        if (tunnel->state().phase == P::reconnecting || tunnel->state().phase == P::failed) break;
        co_await QCoro::sleepFor(std::chrono::milliseconds(100));
    }
    if (!tunnel) throw AppActionError::refused(label + " was removed \u2014 nothing was started");
    if (tunnel->state().phase == P::connected) co_return;
    const std::string why = tunnel->lastFailure().empty() ? "it did not answer in time" : tunnel->lastFailure();
    throw AppActionError::refused(label + " is not reachable (" + why + ") \u2014 nothing was started");
}

TerminalHost& AppActions::runningHost(const std::string& paneID) {
    WorkspaceState state = readState();
    auto found = locateSpacePane(paneID, state);
    if (!found) throw AppActionError::paneNotFound();
    if (!hosts_) throw AppActionError::unbound();
    // Also a pane whose view was never shown: its process is adopted here.
    TerminalHost* host = hosts_->reach(found->first, found->second);
    if (!host || !host->status().isRunning()) throw AppActionError::hostNotRunning();
    return *host;
}

QCoro::Task<TerminalHost*> AppActions::settledHost(std::string paneID) {
    QPointer<TerminalHost> host = &runningHost(paneID);
    // What the daemon replays rebuilds the screen; keys and reads wait for it, briefly.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (host && host->isReplaying() && host->status().isRunning() && std::chrono::steady_clock::now() < deadline)
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
    if (!host) throw AppActionError::paneNotFound();
    if (!host->status().isRunning()) throw AppActionError::hostNotRunning();
    co_return host.data();
}

std::shared_ptr<TerminalHostChannel> AppActionSnapshot::channel(const std::string& paneReference) const {
    std::string id = AppActions::resolvePaneReference(paneReference, *state);
    if (!AppActions::locateSpacePane(id, *state)) throw AppActionError::paneNotFound();
    return hosts->find(id);
}

ReadScreenResult AppActions::readScreen(const std::string& paneID, std::optional<int64_t> lines) {
    if (!isBound()) throw AppActionError::unbound();
    TerminalHost& host = runningHost(paneID);
    int64_t count = std::max<int64_t>(1, lines.value_or(defaultScreenLines));
    // Reads that follow are answered from the host's channel, off the GUI thread.
    return {host.shareScreen(int(std::min<int64_t>(count, 1 << 20)))};
}

OKResult AppActions::sendText(const std::string& paneID, const std::string& text, bool submit) {
    if (!isBound()) throw AppActionError::unbound();
    runningHost(paneID).sendText(text, submit);
    return {true};
}

QCoro::Task<OKResult> AppActions::deliverText(std::string paneID, std::string text, bool submit) {
    if (!isBound()) throw AppActionError::unbound();
    auto answer = std::make_shared<QPromise<std::optional<std::string>>>();
    QFuture<std::optional<std::string>> delivered = answer->future();
    answer->start();
    runningHost(paneID).sendText(text, submit, [answer](std::optional<std::string> refusal) {
        answer->addResult(std::move(refusal));
        answer->finish();
    });
    std::optional<std::string> refusal = co_await delivered;
    if (refusal) throw AppActionError::refused(*refusal);
    co_return OKResult{true};
}

// MARK: status and screens

PaneStatusResult AppActions::paneStatus(const std::string& paneID) { return statusOf(paneID); }

PaneStatusResult AppActions::statusOf(const std::string& paneID) {
    PaneStatusResult result{statusWord(paneID), std::nullopt, std::nullopt};
    if (result.status == wireName(AgentPane::Status::failed)) result.reason = failureReason(paneID);
    if (auto found = locateSpacePane(paneID, readState())) result.exitCode = toldExitCode(found->second, result.status);
    return result;
}

std::optional<std::string> AppActions::failureReason(const std::string& paneID) {
    return TurnEndings::shared().failureReason(paneID);
}

std::string AppActions::statusWord(const std::string& paneID) {
    WorkspaceState state = readState();
    for (const auto& space : state.spaces)
        for (const auto& tab : space.tabs)
            for (const auto& pane : tab.panes)
                if (pane.id == paneID) return toldStatus(pane, space, hosts_);
    // A pane that is gone answers with the last status its session recorded.
    if (sessionRecords)
        for (const auto& r : sessionRecords())
            if (r.id == paneID) return r.lastStatus;
    throw AppActionError::paneNotFound();
}

QCoro::Task<PaneStatusResult> AppActions::waitIdle(std::string paneID, int64_t timeoutSeconds, ClientPresence client) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::clamp<int64_t>(timeoutSeconds, 1, maxWaitSeconds));
    while (std::chrono::steady_clock::now() < deadline) {
        PaneStatusResult status = statusOf(paneID);
        if (status.status != "running" || client.isGone()) co_return status;
        co_await QCoro::sleepFor(std::chrono::milliseconds(500));
    }
    co_return statusOf(paneID);
}

QCoro::Task<std::vector<PaneWaitStatus>> AppActions::waitIdle(std::vector<std::string> paneIDs, int64_t timeoutSeconds,
                                                              ClientPresence client) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::clamp<int64_t>(timeoutSeconds, 1, maxWaitSeconds));
    auto pass = [&] {
        std::vector<PaneWaitStatus> statuses;
        for (const auto& id : paneIDs) {
            PaneStatusResult status = statusOf(id);
            statuses.push_back({id, std::move(status.status), std::move(status.reason), status.exitCode});
        }
        return statuses;
    };
    while (std::chrono::steady_clock::now() < deadline) {
        auto statuses = pass();
        for (const auto& s : statuses)
            if (s.status != "running") co_return statuses;
        if (client.isGone()) co_return statuses;
        co_await QCoro::sleepFor(std::chrono::milliseconds(500));
    }
    co_return pass();
}

std::optional<std::string> AppActions::screenTail(const std::string& paneID, int lines) {
    if (!hosts_) return std::nullopt;
    TerminalHost* host = hosts_->existingHost(QString::fromStdString(paneID));
    if (!host || !host->status().isRunning()) return std::nullopt;
    return host->readScreen(std::max(1, lines));
}

ScreenshotPaneResult AppActions::screenshotPane(const std::string& paneID) {
    WorkspaceState state = readState();
    auto found = locateSpacePane(paneID, state);
    if (!found) throw AppActionError::paneNotFound();
    const AgentPane& pane = found->second;
    if (pane.kind == AgentPane::Kind::browser)
        throw AppActionError::invalidParams("browser panes are not available in this build");
    TerminalHost* host = hosts_ ? hosts_->existingHost(QString::fromStdString(paneID)) : nullptr;
    if (!host || !host->terminalView())
        throw AppActionError::invalidParams("pane '" + displayName(pane) + "' (" + kindWord(pane.kind) +
                                            ") has no capturable view — screenshot a terminal or browser pane, or "
                                            "render your project's own fixture");
    PaneTerminalView* view = host->terminalView();
    if (view->width() <= 1 || view->height() <= 1) throw AppActionError::invalidParams("pane has no drawable area yet");
    // At the view's own backing resolution.
    qreal scale = view->window() ? view->window()->effectiveDevicePixelRatio() : 1.0;
    QImage image(QSize(int(view->width() * scale), int(view->height() * scale)), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        view->paint(&painter);
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) throw AppActionError::invalidParams("could not encode the pane as PNG");
    return {base64::encode(std::string(png.constData(), size_t(png.size())))};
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
    t.bind<M::sendText>([](AppActions& a, SendTextParams p) -> QCoro::Task<OKResult> {
        if (!a.isBound()) throw AppActionError::unbound();
        std::string id = resolvePaneReference(p.paneID, a.readState());
        co_await a.settledHost(id);
        co_return co_await a.deliverText(id, p.text, p.submit.value_or(false));
    });
    t.bind<M::readScreen>([](AppActions& a, ReadScreenParams p) -> QCoro::Task<ReadScreenResult> {
        if (!a.isBound()) throw AppActionError::unbound();
        std::string id = resolvePaneReference(p.paneID, a.readState());
        co_await a.settledHost(id);
        co_return a.readScreen(id, p.lines);
    });
    t.bind<M::paneStatus>([](AppActions& a, PaneStatusParams p) {
        return a.paneStatus(resolvePaneReference(p.paneID, a.readState()));
    });
    t.bind<M::waitIdle>([](AppActions& a, WaitIdleParams p, ClientPresence client) -> QCoro::Task<MethodAnswer<M::waitIdle>> {
        int64_t timeout = p.timeoutSeconds.value_or(defaultWaitSeconds);
        if (p.paneIDs)
            for (auto& id : *p.paneIDs) id = a.paneReference(id);
        if (p.paneID) p.paneID = a.paneReference(*p.paneID);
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
    t.bind<M::closePane>([](AppActions& a, ClosePaneParams p) { return a.closePane(a.paneReference(p.paneID)); });
    t.bind<M::closeTab>([](AppActions& a, TabRefParams p) { return a.closeTab(p.tab); });
    t.bind<M::selectTab>([](AppActions& a, TabRefParams p) { return a.selectTab(p.tab); });
    t.bind<M::selectWorkspace>([](AppActions& a, SelectWorkspaceParams p) { return a.selectWorkspace(p.workspace, p.direction); });
    t.bind<M::workspaceFlag>([](AppActions& a, WorkspaceFlagParams p) { return a.workspaceFlag(p.workspace, p.pinned, p.read); });
    t.bind<M::renameTab>([](AppActions& a, RenameTabParams p) { return a.renameTab(p.tab, p.name); });
    t.bind<M::selectPane>([](AppActions& a, SelectPaneParams p) { return a.selectPane(a.paneReference(p.paneID)); });
    t.bind<M::renamePane>([](AppActions& a, RenamePaneParams p) { return a.renamePane(a.paneReference(p.paneID), p.name); });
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

// Screens, statuses and typed text, answered while the GUI thread draws other panes' output. A
// screen read here is the one the host published after its last drain turn: it misses at most
// the output of the turn being drawn, and none once the pane is quiet.
void AppActions::bindOffMainMethods(AppActionTable& t) {
    using M = AutomationMethod;
    // The published state is the window's as of its last change: a listing needs nothing more.
    t.bindOffMain<M::listWorkspaces>([](const AppActionSnapshot& s, NoParams) -> std::optional<ListWorkspacesResult> {
        for (const auto& space : s.state->spaces)
            for (const auto& tab : space.tabs)
                for (const auto& pane : tab.panes)
                    if (statusMayNotStand(pane, space, s.hosts->find(pane.id).get())) return std::nullopt;
        return listWorkspaces(*s.state);
    });
    t.bindOffMain<M::readScreen>([](const AppActionSnapshot& s, ReadScreenParams p) -> std::optional<ReadScreenResult> {
        auto channel = s.channel(p.paneID);
        auto screen = channel ? channel->screen() : nullptr;
        if (!screen) return std::nullopt;
        int64_t count = std::clamp<int64_t>(p.lines.value_or(defaultScreenLines), 1, 1 << 20);
        return ReadScreenResult{TerminalHostChannel::tail(*screen, int(count))};
    });
    t.bindOffMain<M::sendText>([](const AppActionSnapshot& s, SendTextParams p) -> std::optional<OKResult> {
        auto channel = s.channel(p.paneID);
        if (!channel) return std::nullopt;
        auto delivered = channel->sendText(p.text, p.submit.value_or(false));
        if (!delivered) return std::nullopt;
        if (*delivered) throw AppActionError::refused(**delivered);
        return OKResult{true};
    });
    t.bindOffMain<M::paneStatus>([](const AppActionSnapshot& s, PaneStatusParams p) -> std::optional<PaneStatusResult> {
        const std::string id = resolvePaneReference(p.paneID, *s.state);
        for (const auto& space : s.state->spaces)
            for (const auto& tab : space.tabs)
                for (const auto& pane : tab.panes)
                    if (pane.id == id) {
                        if (statusMayNotStand(pane, space, s.hosts->find(pane.id).get())) return std::nullopt;
                        PaneStatusResult result{toldStatus(pane, space, nullptr), std::nullopt, std::nullopt};
                        if (result.status == wireName(AgentPane::Status::failed)) result.reason = failureReason(pane.id);
                        result.exitCode = toldExitCode(pane, result.status);
                        return result;
                    }
        // A pane that is gone answers from its session record, on the GUI thread.
        return std::nullopt;
    });
}

}  // namespace kestrune
