// The action layer's work on sessions, branches, plans and workflows: resuming, comparing,
// information sentences, merges, pull requests, branch status, plan pages and workflow runs.
#include <filesystem>
#include <functional>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include "Agents/AgentReplyReader.h"
#include "Panes/PaneDigestStore.h"
#include "Panes/UsageTracker.h"
#include "Workspace/AttentionInbox.h"
#include "Agents/SessionDiscovery.h"
#include "Agents/ResumeSessionPick.h"
#include "Automation/AppActions.h"
#include "Automation/AppActionTable.h"

#include "Panes/PaneDigestStore.h"
#include "Panes/UsageTracker.h"
#include "Automation/AutomationServices.h"
#include "Chat/AssistantTranscriptLayout.h"
#include "Git/BranchStatus.h"
#include "Git/CheckoutGuard.h"
#include "Git/Comparison.h"
#include "Git/DiffStat.h"
#include "Git/GitProcess.h"
#include "Browser/BrowserController.h"
#include "Browser/BrowserStore.h"
#include "Orchestration/PlanClaims.h"
#include "Orchestration/PlanDocument.h"
#include "Orchestration/PlanRenderer.h"
#include "Panes/ResumeRequestCenter.h"
#include "Panes/TranscriptTail.h"
#include "Support/AppPaths.h"
#include "Review/GitReview.h"
#include "Review/MergeGate.h"
#include "Review/ReviewWork.h"
#include "Support/AtomicFile.h"
#include "Support/Paths.h"
#include "Support/UUID.h"
#include "Support/Unicode.h"
#include "Workflow/WorkflowPreflight.h"
#include "Workflow/WorkflowServices.h"
#include "Workspace/AttentionInbox.h"
#include "WorkflowEngine/WorkflowProviderReadiness.h"

namespace kestrune {

namespace {

namespace fs = std::filesystem;

std::string kindWord(AgentPane::Kind kind) { return std::string(wireName(kind)); }
// A pane's own name wins; an unnamed pane is called by its kind word, so messages built from this
// still have something to call it.
std::string displayName(const AgentPane& pane) { return pane.name.value_or(kindWord(pane.kind)); }

// Asks git for the branch checked out in the folder. Git prints the word HEAD when the checkout is
// detached, so that answer counts as no branch, as do a failed command and blank output. Callers
// that can't go on without a branch turn the nullopt into an error; others fall back to another
// name.
std::optional<std::string> currentBranch(const std::string& folder) {
    auto out = GitProcess::run({"rev-parse", "--abbrev-ref", "HEAD"}, folder);
    if (!out) return std::nullopt;
    std::string branch = unicode::trimmed(*out);
    if (branch.empty() || branch == "HEAD") return std::nullopt;
    return branch;
}

// Counts the commits in a range such as main..topic, that is, those reachable from topic but not
// from main. A failed command or unreadable output also gives 0, so a zero doesn't prove that the
// two sides are level.
int64_t revCount(const std::string& range, const std::string& folder) {
    auto out = GitProcess::run({"rev-list", "--count", range}, folder);
    if (!out) return 0;
    try {
        size_t used = 0;
        std::string text = unicode::trimmed(*out);
        int64_t n = std::stoll(text, &used);
        // The whole trimmed text has to be the number: "12" uses 2 of 2 characters and counts,
        // while "12 x" uses 2 of 4 and gives 0. Text that doesn't start with a number, or a number
        // too large for the type, makes stoll throw and ends in the catch below.
        return used == text.size() ? n : 0;
    } catch (...) {
        return 0;
    }
}

// Answers a refusal of the gate with its action error. A merge whose wait ended without its
// turn (its place taken, its client gone) is still pending as far as its caller knows; a failed
// squash merge is reported with its own text.
[[noreturn]] void throwRefusal(const MergeRefusal& refusal) {
    using K = MergeRefusal::Kind;
    // The cases throw from inside the switch; failed alone breaks out of it, to be thrown below as
    // a plain runtime error carrying git's or the gate's message.
    switch (refusal.kind) {
    case K::checkoutBusy: throw AppActionError::checkoutBusy(refusal.names);
    case K::mergeBranchStale: throw AppActionError::mergeBranchStale(refusal.count);
    case K::mergePending:
    case K::leftQueue:
    case K::cancelled: throw AppActionError::mergePending();
    case K::noWorkspace: throw AppActionError::noWorkspace();
    case K::failed: break;
    }
    throw std::runtime_error(refusal.message());
}

// The workflow methods look up boards and runs by project path, so a workspace with a missing or
// empty path is refused here before the store or the runner is asked for anything.
std::string projectPath(const WorkspaceSpace& space) {
    if (space.path && !space.path->empty()) return *space.path;
    throw AppActionError::invalidParams("workspace '" + space.name + "' has no project path");
}

}  // namespace

// Reads the state afresh, adds the outcome and writes it back in one go. The merge and pull
// request methods call this after long waits, and writing back the copy they read at their start
// would undo whatever changed in the meantime. Without a binding it does nothing.
void AppActions::recordOutcome(const RunOutcome& outcome, const std::string& paneID) {
    if (!isBound()) return;
    WorkspaceState state = readState();
    state.recordRunOutcome(outcome, paneID);
    writeState(state);
}

// MARK: sessions

ResumeSessionResult AppActions::resumeSession(const std::string& paneID, std::optional<int64_t> sessionIndex) {
    // Works in three steps: find a resume command for the pane, pick one of the folder's recorded
    // sessions, then bring the pane to the front of its workspace and leave a request for it. The
    // checks that can refuse come before any change to the state.
    WorkspaceState state = readState();
    auto found = locateSpacePane(paneID, state);
    if (!found) throw AppActionError::paneNotFound();
    const auto& [space, pane] = *found;
    // The profile is looked up by the pane's profile ID, or by its kind word when it has none. If
    // neither leads to a profile, the default one for the kind is used, so a pane whose profile no
    // longer resolves can still be resumed.
    auto profile = resolveProfile(pane.launchProfileID.value_or(kindWord(pane.kind)));
    AgentLaunchProfile base = profile ? *profile : defaultLaunchProfile(pane.kind);
    // The pane's own command replaces the profile's before the resume command is asked for, so the
    // check below judges the program this pane runs.
    if (pane.command) base.command = *pane.command;
    if (!base.effectiveResumeCommand())
        throw AppActionError::invalidParams("pane '" + displayName(pane) + "' (" + kindWord(pane.kind) +
                                            ") can't resume — its agent has no resume command");
    // A workspace without a path falls back to the home folder, both for this lookup and for the
    // sessions the index refers to.
    std::string folder = space.path && !space.path->empty() ? *space.path : paths::home().string();
    std::vector<std::string> sessionIDs;
    // Another program's session is none this pane's program could resume.
    for (const auto& r : recentSessions(folder, 20, pane.kind))
        if (r.sessionID) sessionIDs.push_back(*r.sessionID);
    int64_t index = sessionIndex.value_or(1);
    auto picked = ResumeSessionPick::pick(sessionIDs, index);
    if (!picked) {
        if (picked.error().kind == ResumeSessionPick::Failure::Kind::noSessions)
            throw AppActionError::invalidParams("no recorded sessions in '" + space.name + "' to resume");
        int64_t count = picked.error().count;
        throw AppActionError::invalidParams("session index " + std::to_string(index) + " is out of range — " +
                                            std::to_string(count) + " session" + (count == 1 ? "" : "s") +
                                            " recorded in '" + space.name + "'");
    }
    // The pane's workspace is made the selected one just long enough to select the pane's tab and
    // the pane in it. Then the workspace and tab that were being viewed are put back, so a request
    // from outside doesn't move the user to another place.
    if (auto where = locate(paneID, state)) {
        std::string viewed = state.selectedSpaceID;
        std::optional<std::string> viewedTab;
        if (auto* s = state.space(viewed)) viewedTab = s->selectedTabID;
        state.selectedSpaceID = where->spaceID;
        state.selectTab(where->tabID);
        state.selectAgentPane(paneID);
        state.selectedSpaceID = viewed;
        if (viewedTab) state.selectTab(*viewedTab);
        writeState(state);
    }
    ResumeRequestCenter::shared().setRequest(paneID, *picked);
    // The result names the session that was picked. Nothing here checks that the pane's program
    // has taken it up.
    return {true, paneID, *picked};
}

// Runs one task with two to four different profiles side by side, each in a worktree and branch of
// its own, with the panes gathered in a new tab. Task, workspace and profiles are checked first,
// so a refused request leaves no worktree behind.
CompareResult AppActions::compare(const std::string& task, const std::vector<std::string>& profileWords) {
    WorkspaceState state = readState();
    const WorkspaceSpace* space = state.selectedSpace();
    if (!space) throw AppActionError::noWorkspace();
    std::string trimmedTask = unicode::trimmed(task);
    if (trimmedTask.empty()) throw AppActionError::invalidParams("compare needs a non-empty task");
    if (space->isRemote() || !space->path)
        throw AppActionError::invalidParams("workspace '" + space->name +
                                            "' has no local repo — compare runs each agent in a git worktree");
    auto profiles = Comparison::resolveProfiles(profileWords, launchProfiles());
    if (!profiles) {
        const auto& e = profiles.error();
        using K = Comparison::ResolveError::Kind;
        // Each kind of failure gets its own sentence, since the caller sees nothing but this text.
        // For an unknown profile the valid names are listed, so the caller can correct the word
        // and try again.
        switch (e.kind) {
        case K::tooFew: throw AppActionError::invalidParams("compare needs at least 2 profiles — got " + std::to_string(e.count));
        case K::tooMany: throw AppActionError::invalidParams("compare takes at most 4 profiles — got " + std::to_string(e.count));
        case K::duplicate:
            throw AppActionError::invalidParams("profile '" + e.name +
                                                "' is listed more than once — each agent in a compare must be distinct");
        case K::unknown: {
            std::string names;
            for (const auto& p : launchProfiles()) names += (names.empty() ? "" : ", ") + p.name;
            throw AppActionError::invalidParams("no launch profile matching '" + e.name + "' — valid profiles: " + names);
        }
        }
    }
    // Path and name are copied out because space points into state, which the calls below change
    // by adding a tab and panes. Nothing after this relies on that pointer.
    std::string repo = *space->path;
    std::string spaceName = space->name;
    std::string tabID = state.addTab("compare: " + unicode::graphemePrefix(trimmedTask, nameLimit));
    // One group ID is shared by the panes of this compare, which is what ties them together as one
    // comparison.
    std::string group = uuid::make();
    CompareResult result{true, tabID, {}};
    for (const auto& profile : *profiles) {
        // One short slug names both the folder and the branch, so they can be matched by eye. For
        // a repository at /work/app and the slug 1a2b3c4d, the worktree folder is app-1a2b3c4d and
        // the branch is kestrune/1a2b3c4d.
        std::string slug = unicode::lowercased(uuid::make().substr(0, 8));
        std::error_code ec;
        fs::create_directories(worktreesRoot, ec);
        std::string path = (fs::path(worktreesRoot) / (fs::path(repo).lexically_normal().filename().string() + "-" + slug)).string();
        // The new branch starts at the repository's current commit, so uncommitted changes in the
        // main checkout are not part of what the agents see. A profile whose worktree can't be
        // made is skipped and the others go on, so the result may hold fewer panes than profiles
        // were asked for.
        if (!GitProcess::run({"worktree", "add", "-b", "kestrune/" + slug, path}, repo)) continue;
        WorkspaceState::ProfilePaneOptions options;
        options.autoStart = true;
        options.worktreePath = path;
        options.taskSummary = trimmedTask;
        options.tabID = tabID;
        options.name = profile.name;
        options.comparisonGroupID = group;
        std::string id = state.addAgentPane(profile, options);
        if (!id.empty()) result.panes.push_back({id, profile.name});
    }
    writeState(state);
    // Having some panes counts as success; the call fails when not one was added.
    if (result.panes.empty())
        throw AppActionError::invalidParams("could not create any worktrees under '" + spaceName + "' for the compare");
    return result;
}

// An unknown pane is an error, while a known pane without a session record gives nullopt. Callers
// can therefore tell a wrong ID from an agent with nothing to show.
std::optional<std::string> AppActions::lastAgentReply(const std::string& paneID) {
    WorkspaceState state = readState();
    if (!locateSpacePane(paneID, state)) throw AppActionError::paneNotFound();
    // The pane's own session, as its program reported it: never the folder's newest log.
    if (sessionRecords)
        for (const auto& r : sessionRecords())
            if (r.id == paneID) return TranscriptTail::lastReply(r, TranscriptTail::Roots::defaults());
    return std::nullopt;
}

// MARK: information

InfoResult AppActions::info(const std::string& topic, const std::optional<std::string>& paneID,
                            const std::optional<std::string>& workspace) {
    // Each topic answers with a finished sentence and checks the parameters it needs itself: usage
    // takes a pane or a workspace, diff and digest insist on a pane, attention ignores both, and
    // sessions looks at the workspace.
    WorkspaceState state = readState();
    // The topic is compared in lower case, so "Usage" and "usage" are the same, while the error at
    // the end repeats the word as the caller wrote it.
    std::string t = unicode::lowercased(topic);
    if (t == "usage") {
        if (!usage_) throw AppActionError::unbound();
        if (paneID) {
            auto pane = findPane(*paneID, state);
            if (!pane) throw AppActionError::paneNotFound();
            auto entry = usage_->usage(*paneID);
            // A pane that has no usage recorded yet is a normal case and gets a line without
            // figures, unlike a pane that doesn't exist.
            if (!entry) return {AssistantInfo::usageLine(displayName(*pane), std::nullopt, std::nullopt)};
            return {AssistantInfo::usageLine(displayName(*pane), entry->usage.compactTotal(), entry->cost.display())};
        }
        WorkspaceSpace space = resolveSpace(workspace, state);
        std::vector<std::string> ids;
        for (const auto& tab : space.tabs)
            for (const auto& pane : tab.panes)
                if (AttentionInbox::isAgent(pane.kind) && usage_->byPane().count(pane.id)) ids.push_back(pane.id);
        if (ids.empty()) return {AssistantInfo::usageRollupLine(space.name, 0, std::nullopt, std::nullopt)};
        auto sum = usage_->rollup(ids);
        return {AssistantInfo::usageRollupLine(space.name, int(ids.size()), sum.usage.compactTotal(), sum.cost.display())};
    }
    if (t == "diff") {
        if (!paneID) throw AppActionError::invalidParams("diff requires a paneID");
        auto found = locateSpacePane(*paneID, state);
        if (!found) throw AppActionError::paneNotFound();
        const auto& [space, pane] = *found;
        if (space.isRemote() || !space.path)
            throw AppActionError::invalidParams("workspace '" + space.name + "' has no local repo path");
        // A worktree pane is measured in its worktree, any other pane in the workspace's own
        // checkout. The repository path is passed along in both cases.
        auto numstat = GitReview::numstat(*space.path, pane.worktreePath.value_or(*space.path));
        // Git failing to read the changes is told as a sentence and not thrown, because a folder
        // outside any repository is a plausible answer to this question.
        if (!numstat)
            return {"Couldn't read changes for " + displayName(pane) + " — " + space.name + " may not be a git repository."};
        DiffStat stat = DiffStatParser::parse(*numstat);
        return {AssistantInfo::diffLine(displayName(pane), int(stat.filesChanged), int(stat.insertions), int(stat.deletions))};
    }
    if (t == "digest") {
        if (!paneID) throw AppActionError::invalidParams("digest requires a paneID");
        auto pane = findPane(*paneID, state);
        if (!pane) throw AppActionError::paneNotFound();
        const auto& digests = PaneDigestStore::shared().byPane();
        auto digest = digests.find(*paneID);
        // A pane without a stored digest still gets a line; the nullopt leaves it to the formatter
        // to say so.
        return {AssistantInfo::digestLine(displayName(*pane),
                                          digest == digests.end() ? std::nullopt : std::optional<std::string>(digest->second.text))};
    }
    if (t == "attention") {
        std::vector<AssistantInfo::AttentionItem> items;
        // This topic covers every ordered workspace, whatever workspace the caller named, so each
        // item carries the name of its own.
        for (const auto& item : AttentionInbox::items(state.orderedSpaces(), {}))
            items.push_back({item.name, item.spaceName, std::string(wireName(item.status))});
        return {AssistantInfo::attentionLines(items)};
    }
    if (t == "sessions") {
        WorkspaceSpace space = resolveSpace(workspace, state);
        std::vector<std::string> titles;
        // A workspace without a path gives an empty list and not an error. Otherwise up to 5
        // recent sessions are listed, and one without a title appears under its agent's kind word.
        if (space.path && !space.path->empty())
            for (const auto& r : recentSessions(*space.path, 5)) titles.push_back(r.title.value_or(kindWord(r.agentKind)));
        return {AssistantInfo::sessionsLines(space.name, titles)};
    }
    throw AppActionError::invalidParams("unknown topic '" + topic +
                                        "' — valid topics: usage, diff, digest, attention, sessions");
}

// MARK: merging

QCoro::Task<MergeResult> AppActions::merge(std::string paneID, std::optional<std::string> message, ClientPresence client) {
    // Merging takes two waits: first for the user's answer to a confirmation, then for the merge
    // gate. This is a coroutine, so its parameters are taken by value; references to the caller's
    // strings could be dead by the time it resumes.
    WorkspaceState state = readState();
    auto found = locateSpacePane(paneID, state);
    if (!found) throw AppActionError::paneNotFound();
    const WorkspaceSpace home = found->first;
    const AgentPane pane = found->second;
    if (!pane.worktreePath)
        throw AppActionError::invalidParams("pane '" + paneID + "' is not a worktree pane — there is nothing to merge back");
    if (home.isRemote() || !home.path)
        throw AppActionError::invalidParams("workspace '" + home.name + "' has no local repo path to merge into");
    auto service = AutomationServices::shared().merges;
    if (!service) throw AppActionError::invalidParams("merge confirmations are not available in this build");
    std::string repoPath = *home.path, worktreePath = *pane.worktreePath;
    // The worktree has to be on a named branch, because that name is what gets merged and what the
    // confirmation shows. A detached worktree is refused.
    auto branch = currentBranch(worktreePath);
    if (!branch) throw AppActionError::invalidParams("could not determine the worktree's branch");
    std::string commitMessage = message && !message->empty() ? *message : "Merge agent work: " + *branch;
    // The target is a label for the confirmation, so the workspace's name stands in when the main
    // checkout is on no branch. It is read again after the merge, when it is recorded.
    std::string target = currentBranch(repoPath).value_or(home.name);
    auto origin = MergeConfirmations::origin(paneID, state.spaces).value_or(MergeConfirmations::Origin{home.name, ""});

    // Ends the pane's confirmation and announces the change. An exit after begin has succeeded
    // must call this, because an entry left behind would keep the pane's next merge from starting.
    // It captures by reference, which works because the lambda and what it uses live in the same
    // coroutine frame.
    auto clear = [&] {
        service->confirmations().clear(paneID);
        service->confirmationsChanged();
    };
    Date deadline = dates::now() + std::chrono::seconds(180);
    // A false answer means the pane can't take a new confirmation, and it is reported as a merge
    // already pending. This exit doesn't call clear, since the entry belongs to the earlier
    // request.
    if (!service->confirmations().begin(paneID, *branch, target, commitMessage, origin.workspace, origin.orchestration,
                                        deadline))
        throw AppActionError::mergePending();
    service->confirmationsChanged();
    for (;;) {
        // The current time is passed in on each round so that the deadline can turn a missing
        // answer into timedOut. The answer is read before the client is checked, so one that has
        // arrived counts even if the client has just left; the gate checks the client again
        // through its cancelled callback.
        auto outcome = service->confirmations().outcome(paneID, dates::now());
        if (!outcome && client.isGone()) {
            clear();
            throw AppActionError::mergeConfirmTimedOut();
        }
        if (!outcome) {
            // Sleeping this way suspends the coroutine and lets the event loop run, without which
            // the user could not answer. With 300 ms a round, the 180 seconds allow about 600
            // rounds.
            co_await QCoro::sleepFor(std::chrono::milliseconds(300));
            continue;
        }
        if (*outcome == MergeConfirmations::Outcome::timedOut) {
            clear();
            throw AppActionError::mergeConfirmTimedOut();
        }
        if (*outcome == MergeConfirmations::Outcome::declined) {
            // A refusal by the user is kept as an outcome on the pane; a timeout or a client that
            // left is not, since nobody decided anything.
            recordOutcome(RunOutcome{RunOutcome::MergeDeclined{*branch, dates::now()}}, paneID);
            clear();
            throw AppActionError::mergeDeclined();
        }
        break;
    }
    // The gate's own pass, as the diff pane's merge takes it: the workspace read afresh, the idle
    // checkout, the repository's line, the idle checkout again, staleness and the squash merge,
    // the place released on every way out.
    QPointer<AppActions> self(this);
    // Workspace, message and cancellation are handed over as callbacks, so the gate gets their
    // value when it asks and not the one from before its wait. The workspace is reached through
    // the guarded pointer and comes back as nullopt if this object is gone by then.
    MergeGate::Request request{
        .repoPath = repoPath,
        .worktreePath = worktreePath,
        .branch = *branch,
        .paneID = paneID,
        .space = [self, repoPath] { return self ? self->space(repoPath) : std::nullopt; },
        .commitMessage = [commitMessage] { return commitMessage; },
        .onQueued = {},
        .cancelled = [client] { return client.isGone(); },
    };
    QCoro::Task<Result<void, MergeRefusal>> passing = service->merge(std::move(request));
    Result<void, MergeRefusal> passed = co_await std::move(passing);
    // This object may have been destroyed during the wait. The check comes before the result is
    // used because recording an outcome needs the object; clear needs only the service and can
    // still run.
    if (!self) {
        clear();
        throw AppActionError::unbound();
    }
    if (!passed) {
        clear();
        throwRefusal(passed.error());
    }
    // The checkout may have changed branch between the confirmation and the merge, so the branch
    // is read again and the outcome names where the work landed. The earlier label serves if it
    // can't be read.
    std::string landing = currentBranch(repoPath).value_or(target);
    recordOutcome(RunOutcome{RunOutcome::Merged{*branch, landing, dates::now()}}, paneID);
    clear();
    co_return MergeResult{true, "Merged " + *branch + " into " + landing + "."};
}

QCoro::Task<CreatePRResult> AppActions::createPR(std::string paneID, std::optional<std::string> title) {
    // Goes from local checks to remote effects: pane, worktree, remote and branch first, then the
    // account, the push and finally the pull request. A request that can't succeed for a local
    // reason thus fails before anything is pushed.
    WorkspaceState state = readState();
    auto service = AutomationServices::shared().forges;
    if (!service) throw AppActionError::invalidParams("no forge configured");
    auto found = locateSpacePane(paneID, state);
    if (!found) throw AppActionError::paneNotFound();
    const AgentPane& pane = found->second;
    if (!pane.worktreePath)
        throw AppActionError::invalidParams("pane '" + paneID + "' is not a worktree pane — no branch to open a PR for");
    std::string worktree = *pane.worktreePath;
    if (!service->remote(worktree)) throw AppActionError::invalidParams("this repository has no forge remote configured");
    auto branch = currentBranch(worktree);
    if (!branch) throw AppActionError::invalidParams("could not determine the worktree's branch");
    std::string prTitle = title && !title->empty() ? *title : *branch;
    std::string base = "main";
    // The base is the remote's default branch as git has it recorded locally. An answer of
    // refs/remotes/origin/develop loses its 20-character prefix and leaves develop. Where the
    // reference isn't set, the base stays main.
    if (auto head = GitProcess::run({"symbolic-ref", "refs/remotes/origin/HEAD"}, worktree)) {
        std::string rest = unicode::trimmed(*head);
        for (size_t at; (at = rest.find("refs/remotes/origin/")) != std::string::npos;) rest.erase(at, 20);
        if (!rest.empty()) base = rest;
    }
    // The account and its token are settled before anything leaves the machine.
    QCoro::Task<Result<std::shared_ptr<Forge>, std::string>> settling = service->forge(worktree);
    auto forge = co_await std::move(settling);
    if (!forge) throw std::runtime_error(forge.error());
    // The push has to come before the request, as a forge can open a pull request only for a
    // branch it already has.
    auto pushed = co_await service->push(*branch, worktree);
    if (!pushed) throw std::runtime_error(pushed.error());
    // The forge's HTTP runs off the GUI thread.
    QFuture<Result<PullRequest, ForgeError>> request =
        ReviewWork::run([client = *forge, draft = PullRequestDraft{prTitle, "", *branch, base}] {
            return client->createPullRequest(draft);
        });
    auto pr = co_await request;
    if (!pr) throw std::runtime_error(pr.error().message());
    // Reached only once the forge has accepted the request, so the pane records a pull request
    // with a real number and address.
    recordOutcome(RunOutcome{RunOutcome::PROpened{pr->number, pr->url, dates::now()}}, paneID);
    co_return CreatePRResult{true, pr->number, pr->url};
}

// Compares the pane's branch with the one checked out in the main repository and condenses the
// figures into a verdict.
BranchStatusResult AppActions::branchStatus(const std::string& paneID) {
    WorkspaceState state = readState();
    auto found = locateSpacePane(paneID, state);
    if (!found) throw AppActionError::paneNotFound();
    const auto& [space, pane] = *found;
    if (space.isRemote() || !space.path)
        throw AppActionError::invalidParams("workspace '" + space.name + "' has no local repo path");
    std::string repo = *space.path;
    // For a pane without a worktree both folders are the same, so branch and base are equal and
    // the comparison below is skipped.
    std::string dir = pane.worktreePath.value_or(repo);
    BranchStatusResult r;
    r.branch = currentBranch(dir);
    r.base = currentBranch(repo);
    // Ahead, behind and merged are worked out only for two different, known branches; otherwise
    // they keep their initial values. The commands can run in the main repository because its
    // worktrees share its branches.
    if (r.branch && r.base && *r.branch != *r.base) {
        // The order in the range decides the direction. With base main and branch topic,
        // main..topic counts the commits that only topic has, which is ahead, and topic..main
        // counts those it lacks, which is behind.
        r.ahead = revCount(*r.base + ".." + *r.branch, repo);
        r.behind = revCount(*r.branch + ".." + *r.base, repo);
        // Git answers this question by exit status, so the success of the command is the result. A
        // branch with no commits of its own is an ancestor of its base too and counts as merged.
        r.merged = bool(GitProcess::run({"merge-base", "--is-ancestor", *r.branch, *r.base}, repo));
    }
    // This runs in the pane's folder, since uncommitted changes belong to a checkout and not to a
    // branch. Git prints one line per changed or untracked file and nothing for a tree without
    // changes; if the command fails, dirty is left as it was.
    if (auto porcelain = GitProcess::run({"status", "--porcelain"}, dir)) r.dirty = !unicode::isBlank(*porcelain);
    r.summary = BranchStatus::verdict(r.ahead, r.behind, r.merged, r.dirty);
    return r;
}

// MARK: plans

std::string AppActions::planPagePath(const std::string& planPath) {
    // The hash of the full path keeps plans with the same file name apart: /a/plan.md and
    // /b/plan.md share the stem plan but get different pages. The stem is kept in front so the
    // cache stays readable.
    std::string key = unicode::lowercased(std::to_string(std::hash<std::string>{}(planPath)));
    std::string stem = fs::path(planPath).stem().string();
    return (AppPaths::instanceRoot() / "cache" / "plans" / (stem + "-" + key + ".html")).string();
}

void AppActions::reloadPlanPane(const std::string& planPath) {
    // Does nothing when the plan was never opened in a pane, when there is no browser store, or
    // when the pane has no live browser. Callers needn't check for these.
    auto known = planPanes_.find(planPath);
    if (known == planPanes_.end() || !browsers_) return;
    if (auto browser = browsers_->existing(known->second)) browser->reload();
}

PlanOpenResult AppActions::planOpen(const std::string& path) {
    // Renders the plan with its claims to an HTML page, then shows that page in a browser pane,
    // using the plan's earlier pane if it is still there. The error code overload makes an
    // unreadable path count as not a file, without an exception from the filesystem library.
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) throw AppActionError::paneNotFound();
    auto text = files::readOrError(path);
    if (!text) throw std::runtime_error("could not read the plan: " + text.error().message);
    PlanDocument doc = PlanDocument::parse(*text);
    // Claims are looked up under the path exactly as given, and so are the remembered panes below.
    // The same plan reached by a different spelling of its path would count as another plan.
    std::map<int64_t, PlanTaskState> states;
    for (const auto& [task, claim] : PlanClaims::shared().claims(path))
        states[task] = PlanTaskState{claim.paneName, claim.branch, claim.startedAt, {}};
    PlanRenderer::Theme theme{"#0d0d0f", "#161619", "#2a2a31", "#f4f4f6", "#8b8b96", "#5b8def", "#37d67a", "#f5a524", "#f0506e"};
    // The page goes to the cache, never beside the plan where it could replace a user's file.
    auto plans = AutomationServices::shared().plans;
    std::string page = plans ? plans->pagePath(path) : planPagePath(path);
    // The error code isn't looked at here, because a folder that can't be made shows itself when
    // the page is written just below.
    fs::create_directories(fs::path(page).parent_path(), ec);
    if (!files::writeAtomically(page, PlanRenderer::html(doc, states, theme)))
        throw std::runtime_error("could not write the plan page " + page);
    std::string paneID;
    WorkspaceState state = readState();
    auto known = planPanes_.find(path);
    // Remembering a pane isn't enough, since the user may have closed it. It is used again only if
    // the state still holds it; otherwise a new pane is added and takes its place in the map.
    if (known != planPanes_.end() && findPane(known->second, state)) {
        paneID = known->second;
        // Opened again: the pane shows the page just written.
        reloadPlanPane(path);
    } else {
        std::string url = "file://" + page;
        paneID = state.addBrowserPane(url, std::nullopt, std::nullopt);
        // An empty ID means no pane was added. Then neither the state nor the map is changed, and
        // the empty ID goes back to the caller.
        if (!paneID.empty()) {
            writeState(state);
            planPanes_[path] = paneID;
        }
    }
    // The page follows the plan's file from now on.
    if (plans) plans->watch(path);
    return {paneID, int64_t(doc.tasks.size()), doc.totalSteps()};
}

// Marks a task of a plan as taken by the calling pane, with the name and branch that planOpen
// later shows beside it. A caller ID is required, but one not found in the state still makes a
// claim, just without name and branch.
PlanClaimResult AppActions::planClaim(const std::string& plan, int64_t task, const std::optional<std::string>& callerPaneID) {
    if (!callerPaneID) throw AppActionError::paneNotFound();
    WorkspaceState state = readState();
    std::optional<std::string> name, branch;
    if (auto found = locateSpacePane(*callerPaneID, state)) {
        const auto& [space, pane] = *found;
        name = pane.name;
        // A worktree pane works on its own branch, any other on the branch of the workspace's
        // checkout. For a remote workspace no git command is run and the branch stays empty.
        if (pane.worktreePath) branch = currentBranch(*pane.worktreePath);
        else if (!space.isRemote() && space.path) branch = currentBranch(*space.path);
    }
    PlanClaims::shared().claim(plan, task, *callerPaneID, name, branch, dates::now());
    return {true, name};
}

// MARK: workflows

WorkflowListResult AppActions::workflowList(const std::optional<std::string>& workspace) {
    WorkspaceState state = readState();
    std::string project = projectPath(resolveSpace(workspace, state));
    auto store = WorkflowServices::shared().store;
    if (!store) throw AppActionError::invalidParams("workflow store is not available");
    WorkflowListResult result;
    for (const auto& board : store->boards(project)) {
        // The agent count starts at 0 and is raised below for nodes of the agent kind alone, so it
        // can be smaller than the number of nodes.
        WorkflowBoardSummary s{board.id, board.name, int64_t(board.stages.size()), 0, std::nullopt};
        for (const auto& node : board.nodes) s.agentCount += node.kind == WorkflowNodeKind::agent ? 1 : 0;
        auto runs = store->runs(board.id, project);
        // Takes the first run as the latest one, which relies on the store listing runs newest
        // first. A board that has never run keeps an empty state.
        if (!runs.empty()) s.lastRunState = std::string(workflowRunStateNames().name(runs.front().state));
        result.boards.push_back(std::move(s));
    }
    return result;
}

// Finds the board by ID or by name, starts it and returns the run's ID. If the runner declines,
// the likely reason is worked out afterwards for the error message.
WorkflowRunStartResult AppActions::workflowRun(const std::optional<std::string>& boardID, const std::optional<std::string>& board,
                                               const std::optional<std::string>& workspace) {
    WorkspaceState state = readState();
    WorkspaceSpace space = resolveSpace(workspace, state);
    std::string project = projectPath(space);
    auto store = WorkflowServices::shared().store;
    auto runner = WorkflowServices::shared().runner;
    if (!store) throw AppActionError::invalidParams("workflow store is not available");
    if (!runner) throw AppActionError::invalidParams("workflow runner is not available");
    auto boards = store->boards(project);
    std::optional<WorkflowBoard> chosen;
    // Blank text counts as not given, so an ID of spaces falls through to the name. When both are
    // given the ID decides and the name isn't looked at.
    std::string id = boardID ? unicode::trimmed(*boardID) : "";
    std::string name = board ? unicode::trimmed(*board) : "";
    if (!id.empty()) {
        for (const auto& b : boards)
            if (b.id == id) {
                chosen = b;
                break;
            }
        if (!chosen) throw AppActionError::invalidParams("no workflow board with id '" + id + "'");
    } else if (!name.empty()) {
        std::vector<WorkflowBoard> named;
        for (const auto& b : boards)
            if (unicode::lowercased(b.name) == unicode::lowercased(name)) named.push_back(b);
        if (named.empty()) throw AppActionError::invalidParams("no workflow board named '" + name + "'");
        if (named.size() > 1) {
            std::string ids;
            for (const auto& b : named) ids += (ids.empty() ? "" : ", ") + b.id;
            throw AppActionError::invalidParams("multiple boards named '" + name + "': " + ids + " — pass boardID");
        }
        chosen = named.front();
    } else {
        throw AppActionError::invalidParams("provide boardID or board (name)");
    }
    // Asked before starting so that a board already running gets its own message and isn't taken
    // for one that failed to start.
    if (runner->activeRun(chosen->id))
        throw AppActionError::invalidParams("board '" + chosen->name + "' already has an active run");
    std::string runID = runner->start(*chosen, project, "mcp");
    if (!runID.empty()) return {runID};
    // An empty run ID says only that nothing started. The causes are checked in order: providers
    // that aren't ready, then panes occupying the checkout, then a general message when neither
    // explains it.
    auto missing = WorkflowPreflight::check(*chosen, WorkflowProviderReadiness::isProviderReady);
    if (!missing.empty()) throw AppActionError::invalidParams(WorkflowPreflight::refusalMessage(chosen->name, missing));
    std::vector<std::string> busy;
    for (const auto& blocker : CheckoutGuard::blockers(space)) busy.push_back(blocker.name);
    if (!busy.empty()) throw AppActionError::invalidParams(WorkflowPreflight::busyCheckoutMessage(chosen->name, busy));
    throw AppActionError::invalidParams("board '" + chosen->name + "' could not start");
}

// Looks up one run by its own ID or, failing that, the current or latest run of a board, and
// reports its state and that of its stages.
WorkflowStatusResult AppActions::workflowStatus(const std::optional<std::string>& runID, const std::optional<std::string>& boardID,
                                                const std::optional<std::string>& workspace) {
    WorkspaceState state = readState();
    std::string project = projectPath(resolveSpace(workspace, state));
    auto store = WorkflowServices::shared().store;
    auto runner = WorkflowServices::shared().runner;
    std::optional<WorkflowRun> run;
    std::string rid = runID ? unicode::trimmed(*runID) : "";
    std::string bid = boardID ? unicode::trimmed(*boardID) : "";
    if (!rid.empty()) {
        // The runner's active runs are searched before the stored ones, so a run in progress is
        // reported from its live record. Boards are taken from the resolved workspace's project,
        // so a run ID from another project isn't found here.
        if (store && runner)
            for (const auto& b : store->boards(project))
                if (auto active = runner->activeRun(b.id); active && active->id == rid) {
                    run = active;
                    break;
                }
        if (!run && store)
            for (const auto& b : store->boards(project)) {
                for (const auto& r : store->runs(b.id, project))
                    if (r.id == rid) {
                        run = r;
                        break;
                    }
                if (run) break;
            }
        if (!run) throw AppActionError::invalidParams("no workflow run with id '" + rid + "'");
    } else if (!bid.empty()) {
        // For a board the active run comes first; without one, the first stored run stands for the
        // latest, by the same newest-first order that workflowList relies on.
        if (runner) run = runner->activeRun(bid);
        if (!run && store)
            if (auto runs = store->runs(bid, project); !runs.empty()) run = runs.front();
        if (!run) throw AppActionError::invalidParams("no runs for board '" + bid + "'");
    } else {
        throw AppActionError::invalidParams("provide runID or boardID");
    }
    WorkflowStatusResult result{run->id, run->boardID, std::string(workflowRunStateNames().name(run->state)), {}};
    // Stages use the same state names as the run itself, so a caller needs to know one vocabulary.
    for (const auto& s : run->stageRuns)
        result.stages.push_back({s.stageID, std::string(workflowRunStateNames().name(s.state)), s.summary});
    return result;
}

WorkflowCancelResult AppActions::workflowCancel(const std::string& runID, const std::optional<std::string>& workspace) {
    WorkspaceState state = readState();
    std::string project = projectPath(resolveSpace(workspace, state));
    auto runner = WorkflowServices::shared().runner;
    if (!runner) throw AppActionError::invalidParams("workflow runner is not available");
    // Only a run that exists is cancelled; an unknown id is the caller's mistake, not a success.
    bool known = false;
    // The ID is looked for among the active runs and the stored ones of the project's boards, and
    // either match is enough. Without a store there are no boards to search, so the ID stays
    // unknown and the call is refused.
    if (auto store = WorkflowServices::shared().store)
        for (const auto& b : store->boards(project)) {
            if (auto active = runner->activeRun(b.id); active && active->id == runID) known = true;
            for (const auto& r : store->runs(b.id, project)) known = known || r.id == runID;
            if (known) break;
        }
    if (!known) throw AppActionError::invalidParams("no workflow run with id '" + runID + "'");
    runner->cancel(runID, project);
    return {runID};
}

// MARK: the group's methods

void AppActions::bindWorkMethods(AppActionTable& t) {
    using M = AutomationMethod;
    // Pane references from callers are turned into pane IDs by paneReference here, so the methods
    // themselves deal in IDs. Merge also receives the client's presence, because it waits for an
    // answer and has to stop when its caller has gone.
    t.bind<M::merge>([](AppActions& a, MergeParams p, ClientPresence client) { return a.merge(a.paneReference(p.paneID), p.message, client); });
    t.bind<M::createPR>([](AppActions& a, CreatePRParams p) { return a.createPR(a.paneReference(p.paneID), p.title); });
    t.bind<M::resumeSession>([](AppActions& a, ResumeSessionParams p) { return a.resumeSession(a.paneReference(p.paneID), p.sessionIndex); });
    t.bind<M::compare>([](AppActions& a, CompareParams p) { return a.compare(p.task, p.profiles); });
    t.bind<M::info>([](AppActions& a, InfoParams p) {
        // The pane is optional for this method, so it is resolved only when given; an absent one
        // must stay absent, as that is how usage chooses the workspace total.
        if (p.paneID) p.paneID = a.paneReference(*p.paneID);
        return a.info(p.topic, p.paneID, p.workspace);
    });
    t.bind<M::branchStatus>([](AppActions& a, BranchStatusParams p) { return a.branchStatus(a.paneReference(p.paneID)); });
    t.bind<M::planOpen>([](AppActions& a, PlanOpenParams p) { return a.planOpen(p.path); });
    // The caller's pane ID is handed on as it came, without passing through paneReference, and
    // planClaim itself deals with its absence.
    t.bind<M::planClaim>([](AppActions& a, PlanClaimParams p) { return a.planClaim(p.plan, p.task, p.callerPaneID); });
    t.bind<M::workflowList>([](AppActions& a, WorkflowListParams p) { return a.workflowList(p.workspace); });
    t.bind<M::workflowRun>([](AppActions& a, WorkflowRunParams p) { return a.workflowRun(p.boardID, p.board, p.workspace); });
    t.bind<M::workflowStatus>([](AppActions& a, WorkflowStatusParams p) {
        return a.workflowStatus(p.runID, p.boardID, p.workspace);
    });
    t.bind<M::workflowCancel>([](AppActions& a, WorkflowCancelParams p) { return a.workflowCancel(p.runID, p.workspace); });
}

}  // namespace kestrune
