// The action layer's actions on what runs in panes: launches, screens, typed text, statuses and
// waits, and the answers given off the GUI thread.
#include <QBuffer>
#include <QFuture>
#include <QImage>
#include <QPainter>
#include <QPromise>
#include <QQuickWindow>
#include <QCoroFuture>
#include <qcoro/qcorotimer.h>
#include <filesystem>

#include "Automation/AppActions.h"
#include "Automation/AppActionTable.h"
#include "Git/GitProcess.h"
#include "Orchestration/TransientLaunchProfiles.h"
#include "Panes/PaneHostStore.h"
#include "Panes/PaneRoom.h"
#include "Panes/PaneTerminalView.h"
#include "Panes/TerminalHost.h"
#include "Panes/TerminalHostChannel.h"
#include "Panes/TurnEndings.h"
#include "Remote/RemoteWorkspaces.h"
#include "Remote/SSHTunnel.h"
#include "Support/Base64.h"
#include "Support/UUID.h"
#include "Support/Unicode.h"

namespace kestrune {

namespace {

// Model names are plain tokens; anything else never reaches a command line.
bool isModelName(const std::string& model) {
    // The characters are read as unsigned because isalnum is undefined for negative values, which
    // bytes above 127 can be where char is signed. "org/model-1.5" passes, "a b" and "x;y" do not,
    // and an empty string fails at the end.
    for (unsigned char c : model)
        if (!std::isalnum(c) && std::string_view("._-:/@+").find(char(c)) == std::string_view::npos) return false;
    return !model.empty();
}

// The kinds for which launchProfile accepts a model. For any other kind, naming a model is an
// error and is not silently dropped.
bool takesModel(AgentPane::Kind kind) {
    using K = AgentPane::Kind;
    return kind == K::opencode || kind == K::claude || kind == K::codex || kind == K::kimi || kind == K::grok;
}

// The first eight characters of a fresh UUID, in lower case. launchProfile puts the same slug in
// the worktree's folder and its branch, so the two can be matched up.
std::string newSlug() { return unicode::lowercased(uuid::make().substr(0, 8)); }

}  // namespace

// MARK: launching

LaunchResult AppActions::launchProfile(const std::string& profileWord, bool worktree, const std::optional<std::string>& task,
                                       const std::optional<std::string>& model, bool autonomy,
                                       const std::optional<std::string>& callerPaneID,
                                       const std::optional<std::string>& spaceID) {
    // Launches a profile in a new pane. The steps run in order: resolve the profile, choose the
    // workspace, settle the model, check the folder, choose a tab, make the worktree, place the
    // pane. Tab and pane exist only in the local copy until writeState at the end, so a refusal on
    // the way leaves the window as it was.
    if (auto refusal = TerminalHost::launchRefusal()) throw AppActionError::refused(*refusal);
    WorkspaceState state = readState();
    auto resolved = resolveProfile(profileWord);
    if (!resolved) {
        // The ids a launch takes, each with its name where the name is another word.
        std::vector<std::string> valid;
        // A profile with id "codex" and name "Codex" is listed as just "codex"; one with id "p1"
        // and name "Fast" is listed as "p1 (Fast)".
        for (const auto& p : launchProfiles())
            valid.push_back(unicode::lowercased(p.name) == unicode::lowercased(p.id) ? p.id : p.id + " (" + p.name + ")");
        throw AppActionError::profileNotFound(profileWord, std::move(valid));
    }
    std::optional<PaneLocation> caller;
    bool hasCaller = callerPaneID && !callerPaneID->empty();
    // A caller pane that is no longer in the state is not an error: the launch then goes to the
    // selected workspace, in a new tab.
    if (hasCaller) caller = locate(*callerPaneID, state);
    // An explicit workspace comes first, then the caller's, then the selected one. If the first
    // differs from the caller's, the tab and the target can disagree, which the refusal after
    // placement accounts for.
    std::string targetID = spaceID ? *spaceID : caller ? caller->spaceID : state.selectedSpaceID;
    const WorkspaceSpace* target = state.space(targetID);
    if (!target) throw AppActionError::noWorkspace();
    // A model of only white space counts as none, so it is neither checked nor refused.
    std::string trimmedModel = model ? unicode::trimmed(*model) : "";
    AgentLaunchProfile launched = *resolved;
    if (!trimmedModel.empty()) {
        if (!takesModel(resolved->kind))
            throw AppActionError::invalidParams(std::string(wireName(resolved->kind)) +
                                                " agents have no model flag — omit 'model'");
        if (!isModelName(trimmedModel))
            throw AppActionError::invalidParams("model '" + trimmedModel +
                                                "' is not a model name — use letters, digits and . _ - : / @ +");
        // The resolved profile is left as it is; the pane runs a profile minted for this model.
        // Autonomy without a model goes through the same call in the next branch, with an empty
        // model name.
        launched = mintModelProfile(state, *resolved, trimmedModel, autonomy ? "launch-auto" : "mcp", autonomy, {});
    } else if (autonomy) {
        launched = mintModelProfile(state, *resolved, "", "launch-auto", true, {});
    }
    std::optional<std::string> trimmedTask;
    if (task) trimmedTask = unicode::trimmed(*task);
    bool taskText = trimmedTask && !trimmedTask->empty();
    // Looked up again because minting was handed the state; the pointer taken before it is not
    // relied on. What is needed from the workspace is then copied out, as adding a tab could move
    // it too.
    target = state.space(targetID);
    bool targetIsRemote = target->isRemote();
    std::optional<std::string> targetPath = target->path;
    // The agent would start in a folder that is not there (its shell says so and stays): refused
    // before any tab or pane is made.
    if (!targetIsRemote && targetPath) {
        // With an error code the test returns false where it would otherwise throw, so a missing
        // folder, an unreadable one and a plain file are all refused alike.
        std::error_code ec;
        if (!std::filesystem::is_directory(*targetPath, ec))
            throw AppActionError::invalidParams("the workspace folder " + *targetPath +
                                                " does not exist \u2014 relocate the workspace or launch into another");
    }
    std::string tabID;
    if (caller) {
        tabID = caller->tabID;
    } else {
        // The tab's title is the task cut to nameLimit graphemes, so an accented letter or an
        // emoji is not split in the middle. Without a task it is the profile's name.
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
        // Asks git first whether the folder lies in a work tree, so that no folder is created for
        // a workspace git does not know.
        if (!GitProcess::run({"rev-parse", "--is-inside-work-tree"}, repo))
            throw AppActionError::invalidParams("could not create worktree");
        std::error_code ec;
        std::filesystem::create_directories(worktreesRoot, ec);
        // For the repository /src/app and the slug 1a2b3c4d, the folder is app-1a2b3c4d under
        // worktreesRoot and the branch is kestrune/1a2b3c4d. The fresh slug lets several launches
        // from one repository stand side by side.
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
    // A blank task is passed as none, so the pane does not get an empty summary or name.
    options.taskSummary = taskText ? trimmedTask : std::nullopt;
    options.spaceID = targetID;
    options.tabID = tabID;
    options.name = taskText ? AgentPane::nameFromTask(*trimmedTask, nameLimit) : std::nullopt;
    // Set whenever a caller was named, including one that locate did not find.
    if (hasCaller) options.sourcePaneID = callerPaneID;
    // Beside its caller while the caller's tab has room, else in a tab of its own.
    auto placed = PaneRoom::placeLaunch(state, options.name.value_or(launched.name),
                                        [&](WorkspaceState& t, const std::optional<std::string>& tab) {
                                            // placeLaunch calls back with the tab it wants tried.
                                            // The pane is added to the state passed in, not to the
                                            // outer one, and options is captured by reference, so
                                            // a changed tab stays set for later calls.
                                            if (tab) options.tabID = *tab;
                                            return t.addAgentPane(launched, options);
                                        });
    std::string paneID = placed.paneID;
    // An empty tab id from the placement means that the tab chosen earlier still holds. The result
    // must name the tab the pane really went to.
    if (!placed.tabID.empty()) tabID = placed.tabID;
    // A launch that places no pane (its caller's tab is not in the target workspace) is refused.
    if (paneID.empty()) throw AppActionError::invalidParams("could not add the pane: its tab is not in the target workspace");
    writeState(state);
    return {paneID, tabID};
}

// Holds a launch until the target workspace's remote host is connected, or refuses it with the
// reason. The launch itself is synchronous and reads the state afresh afterwards, so nothing found
// here is handed on to it.
QCoro::Task<> AppActions::awaitLaunchHost(std::optional<std::string> callerPaneID) {
    WorkspaceState state = readState();
    std::optional<PaneLocation> caller;
    // The target is chosen as launchProfile does when no workspace is named: the caller's if it
    // can be found, else the selected one.
    if (callerPaneID && !callerPaneID->empty()) caller = locate(*callerPaneID, state);
    const WorkspaceSpace* target = state.space(caller ? caller->spaceID : state.selectedSpaceID);
    // Local workspaces have nothing to wait for. A missing workspace also returns quietly, and
    // launchProfile then raises the error.
    if (!target || !target->remoteHostID) co_return;
    // The tunnel can be removed during the waits below; the QPointer turns null when that happens,
    // where a plain pointer would dangle.
    QPointer<SSHTunnel> tunnel = RemoteWorkspaces::shared().tunnel(*target->remoteHostID);
    if (!tunnel) throw AppActionError::refused("this workspace's remote host is no longer configured \u2014 nothing was started");
    // Copied out before the waiting starts, because the message about a removed host is written
    // when the tunnel is already gone.
    const std::string label = tunnel->host().label.empty() ? tunnel->host().sshDestination : tunnel->host().label;
    // A host the user disconnected is not connected again by a launch. This test must come before
    // autoConnect.
    if (tunnel->stoppedOnRequest())
        throw AppActionError::refused(label + " is disconnected \u2014 connect it in Settings \u25B8 Remotes; nothing was started");
    using P = SSHTunnel::Phase;
    // A tunnel waiting out its back-off tries at once.
    tunnel->autoConnect();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(launchHostWaitSeconds);
    // Polls every 100 ms against the steady clock, which changes to the system time do not move.
    // The pointer is tested first on each round, since the sleep gives other code a chance to
    // delete the tunnel.
    while (tunnel && tunnel->state().phase != P::connected && std::chrono::steady_clock::now() < deadline) {
        // Either phase means that the attempt did not succeed, so the launch is refused now with
        // the failure's text and does not sit out the deadline.
        if (tunnel->state().phase == P::reconnecting || tunnel->state().phase == P::failed) break;
        co_await QCoro::sleepFor(std::chrono::milliseconds(100));
    }
    if (!tunnel) throw AppActionError::refused(label + " was removed \u2014 nothing was started");
    if (tunnel->state().phase == P::connected) co_return;
    const std::string why = tunnel->lastFailure().empty() ? "it did not answer in time" : tunnel->lastFailure();
    throw AppActionError::refused(label + " is not reachable (" + why + ") \u2014 nothing was started");
}

// Turns a pane id into a live host, with a separate error for a missing pane, a missing host store
// and a host that is not running. The reference is good for immediate use only; settledHost guards
// it with a QPointer because it waits.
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
    // Gives up after five seconds, checking every 20 ms. A host still replaying at the deadline is
    // returned all the same, so a slow replay delays keys and reads but does not fail them.
    while (host && host->isReplaying() && host->status().isRunning() && std::chrono::steady_clock::now() < deadline)
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
    // Both conditions are checked again because either can change during the sleeps: the host may
    // have been deleted, or its process may have ended.
    if (!host) throw AppActionError::paneNotFound();
    if (!host->status().isRunning()) throw AppActionError::hostNotRunning();
    co_return host.data();
}

// Tells two cases apart for the off-GUI handlers. A pane unknown to the snapshot throws, while a
// known pane without a channel gives null, which the handlers pass on as no answer.
std::shared_ptr<TerminalHostChannel> AppActionSnapshot::channel(const std::string& paneReference) const {
    std::string id = AppActions::resolvePaneReference(paneReference, *state);
    if (!AppActions::locateSpacePane(id, *state)) throw AppActionError::paneNotFound();
    return hosts->find(id);
}

ReadScreenResult AppActions::readScreen(const std::string& paneID, std::optional<int64_t> lines) {
    if (!isBound()) throw AppActionError::unbound();
    TerminalHost& host = runningHost(paneID);
    // At least one line is read, so 0 or a negative count becomes 1. The upper bound below,
    // 1048576, makes the narrowing to int lossless.
    int64_t count = std::max<int64_t>(1, lines.value_or(defaultScreenLines));
    // Reads that follow are answered from the host's channel, off the GUI thread.
    return {host.shareScreen(int(std::min<int64_t>(count, 1 << 20)))};
}

// Hands the text to the host and returns without waiting to learn whether it was taken.
// deliverText is the form that waits and reports a refusal.
OKResult AppActions::sendText(const std::string& paneID, const std::string& text, bool submit) {
    if (!isBound()) throw AppActionError::unbound();
    runningHost(paneID).sendText(text, submit);
    return {true};
}

// Turns the host's callback into something a coroutine can await: the callback fills a promise,
// and the coroutine resumes on its future.
QCoro::Task<OKResult> AppActions::deliverText(std::string paneID, std::string text, bool submit) {
    if (!isBound()) throw AppActionError::unbound();
    // Shared because the callback may run after this frame has moved on, and because a QPromise
    // cannot be copied, while a callable stored in a std::function must be.
    auto answer = std::make_shared<QPromise<std::optional<std::string>>>();
    QFuture<std::optional<std::string>> delivered = answer->future();
    answer->start();
    runningHost(paneID).sendText(text, submit, [answer](std::optional<std::string> refusal) {
        // An empty value means the text was delivered; a string is the reason it was not. The
        // result is added before finish, as a finished promise takes no more results.
        answer->addResult(std::move(refusal));
        answer->finish();
    });
    std::optional<std::string> refusal = co_await delivered;
    if (refusal) throw AppActionError::refused(*refusal);
    co_return OKResult{true};
}

// MARK: status and screens

PaneStatusResult AppActions::paneStatus(const std::string& paneID) { return statusOf(paneID); }

// The word is settled first, because the other two fields hang on it: a reason is looked up only
// for "failed", and toldExitCode gives a code only for "exited".
PaneStatusResult AppActions::statusOf(const std::string& paneID) {
    PaneStatusResult result{statusWord(paneID), std::nullopt, std::nullopt};
    if (result.status == wireName(AgentPane::Status::failed)) result.reason = failureReason(paneID);
    // A pane answered from its session record is no longer in the state, so it gets a status
    // without an exit code.
    if (auto found = locateSpacePane(paneID, readState())) result.exitCode = toldExitCode(found->second, result.status);
    return result;
}

std::optional<std::string> AppActions::failureReason(const std::string& paneID) {
    return TurnEndings::shared().failureReason(paneID);
}

// Panes in the state come first, told as the listings tell them. It throws when neither the state
// nor the session records know the id, which also ends a wait on such a pane.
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
    // A timeout of 0 or less becomes one second, and one above maxWaitSeconds is cut to it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::clamp<int64_t>(timeoutSeconds, 1, maxWaitSeconds));
    while (std::chrono::steady_clock::now() < deadline) {
        PaneStatusResult status = statusOf(paneID);
        // Any word but "running" ends the wait, "failed" and "exited" included. A client that has
        // gone ends it too, so that no polling goes on for an answer nobody will read.
        if (status.status != "running" || client.isGone()) co_return status;
        co_await QCoro::sleepFor(std::chrono::milliseconds(500));
    }
    // Read once more after the deadline, since the last look may be half a second old. The answer
    // can still be "running", which is how a caller sees that the time ran out.
    co_return statusOf(paneID);
}

QCoro::Task<std::vector<PaneWaitStatus>> AppActions::waitIdle(std::vector<std::string> paneIDs, int64_t timeoutSeconds,
                                                              ClientPresence client) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::clamp<int64_t>(timeoutSeconds, 1, maxWaitSeconds));
    // One reading of every pane in the order asked, so the answer lines up with the request. A
    // single unknown pane throws and ends the wait for all of them.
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
        // The first pane to stop ends the wait, not the last. With one pane running and one idle,
        // both statuses come back at once. An empty list could not end this way and would run to
        // the deadline; the binding does not pass one.
        for (const auto& s : statuses)
            if (s.status != "running") co_return statuses;
        if (client.isGone()) co_return statuses;
        co_await QCoro::sleepFor(std::chrono::milliseconds(500));
    }
    co_return pass();
}

// Gives the last lines of a screen where having none is no error: a missing store, host or running
// process yields no value. It asks for a host that already exists, while runningHost uses reach,
// which may adopt one.
std::optional<std::string> AppActions::screenTail(const std::string& paneID, int lines) {
    if (!hosts_) return std::nullopt;
    TerminalHost* host = hosts_->existingHost(QString::fromStdString(paneID));
    if (!host || !host->status().isRunning()) return std::nullopt;
    return host->readScreen(std::max(1, lines));
}

// Paints the pane's terminal view into an image and returns it as base64 PNG text. The pane is
// looked up first, so an unknown id and a pane without a view give different errors.
ScreenshotPaneResult AppActions::screenshotPane(const std::string& paneID) {
    WorkspaceState state = readState();
    auto found = locateSpacePane(paneID, state);
    if (!found) throw AppActionError::paneNotFound();
    const AgentPane& pane = found->second;
    if (pane.kind == AgentPane::Kind::browser)
        throw AppActionError::invalidParams("browser panes are not available in this build");
    TerminalHost* host = hosts_ ? hosts_->existingHost(QString::fromStdString(paneID)) : nullptr;
    if (!host || !host->terminalView())
        throw AppActionError::invalidParams("pane '" + pane.name.value_or(std::string(wireName(pane.kind))) + "' (" +
                                            std::string(wireName(pane.kind)) +
                                            ") has no capturable view — screenshot a terminal or browser pane, or "
                                            "render your project's own fixture");
    PaneTerminalView* view = host->terminalView();
    // A view that has not been laid out yet has next to no size, and an image made from it would
    // be empty.
    if (view->width() <= 1 || view->height() <= 1) throw AppActionError::invalidParams("pane has no drawable area yet");
    // At the view's own backing resolution.
    qreal scale = view->window() ? view->window()->effectiveDevicePixelRatio() : 1.0;
    // A view of 800 by 600 at a ratio of 2 gives an image of 1600 by 1200 pixels. Setting the
    // ratio on the image next lets the view paint in its own 800 by 600 coordinates and still fill
    // all of it.
    QImage image(QSize(int(view->width() * scale), int(view->height() * scale)), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    // A new QImage holds uninitialized memory, so parts the view does not paint would show garbage
    // without this.
    image.fill(Qt::transparent);
    {
        // The inner block ends the painter before the image is saved, so that nothing is still
        // drawing on it.
        QPainter painter(&image);
        view->paint(&painter);
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) throw AppActionError::invalidParams("could not encode the pane as PNG");
    return {base64::encode(std::string(png.constData(), size_t(png.size())))};
}

// Screens, statuses and typed text, answered while the GUI thread draws other panes' output. A
// screen read here is the one the host published after its last drain turn: it misses at most
// the output of the turn being drawn, and none once the pane is quiet.
void AppActions::bindOffMainMethods(AppActionTable& t) {
    using M = AutomationMethod;
    // The published state is the window's as of its last change: a listing needs nothing more.
    t.bindOffMain<M::listWorkspaces>([](const AppActionSnapshot& s, NoParams) -> std::optional<ListWorkspacesResult> {
        // A single pane whose status cannot be told from here gives up the whole listing; an
        // answer is not pieced together from two threads.
        for (const auto& space : s.state->spaces)
            for (const auto& tab : space.tabs)
                for (const auto& pane : tab.panes)
                    if (statusMayNotStand(pane, space, s.hosts->find(pane.id).get())) return std::nullopt;
        // Passes no host store, so toldStatus uses the panes' own state. That is sound because the
        // loop above found no pane that needs the store.
        return listWorkspaces(*s.state);
    });
    t.bindOffMain<M::readScreen>([](const AppActionSnapshot& s, ReadScreenParams p) -> std::optional<ReadScreenResult> {
        auto channel = s.channel(p.paneID);
        // No screen here is not an error. The empty answer leaves the read to the GUI thread,
        // where sharing the screen makes later reads possible from the channel.
        auto screen = channel ? channel->screen() : nullptr;
        if (!screen) return std::nullopt;
        // The same bounds as in readScreen, 1 to 1048576, so a request gets the same number of
        // lines whichever thread answers it.
        int64_t count = std::clamp<int64_t>(p.lines.value_or(defaultScreenLines), 1, 1 << 20);
        return ReadScreenResult{TerminalHostChannel::tail(*screen, int(count))};
    });
    t.bindOffMain<M::sendText>([](const AppActionSnapshot& s, SendTextParams p) -> std::optional<OKResult> {
        auto channel = s.channel(p.paneID);
        if (!channel) return std::nullopt;
        // The result has two layers. An empty outer value means the channel did not take the text,
        // so the GUI thread must; an inner string is a refusal, thrown to the caller; an empty
        // inner value is success. Mixing up the first two would lose the text or report a false
        // refusal.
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
                        // Asked before anything is told, because a status that may not stand must
                        // not leave this thread. The fields filled in below follow statusOf, with
                        // the snapshot in place of the live state.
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
