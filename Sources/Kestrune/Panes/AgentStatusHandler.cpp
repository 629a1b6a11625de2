#include "Panes/AgentStatusHandler.h"

#include "Agents/AgentReplyReader.h"
#include "Agents/CodexUsageReader.h"
#include "Agents/SessionDiscovery.h"
#include "Panes/CheckpointQueue.h"
#include "Panes/PaneDigestStore.h"
#include "Panes/PaneProgressStore.h"
#include "Panes/AgentDoneAnnouncer.h"
#include "Panes/AgentPaneServices.h"
#include "Panes/AgentStatusCenter.h"
#include "Panes/AttentionAcks.h"
#include "Panes/BlockedNotifier.h"
#include "Panes/ScreenStatusInference.h"
#include "Panes/SessionRegistry.h"
#include "Panes/TerminalHost.h"
#include "Panes/TurnEndings.h"
#include "Panes/TranscriptTail.h"
#include "Support/Log.h"
#include "Support/Paths.h"
#include "Workspace/AttentionInbox.h"
#include "Workspace/WorkspaceState.h"

namespace kestrune {

namespace {

struct Found {
    const WorkspaceSpace* space = nullptr;
    const WorkspaceTab* tab = nullptr;
    const AgentPane* pane = nullptr;
};

Found find(const WorkspaceState& state, const std::string& paneID) {
    for (const auto& s : state.spaces)
        for (const auto& t : s.tabs)
            for (const auto& p : t.panes)
                if (p.id == paneID) return {&s, &t, &p};
    return {};
}

QString word(AgentPane::Status s) { return QString::fromStdString(std::string(wireName(s))); }

}  // namespace

AgentStatusHandler::AgentStatusHandler(Window window, QObject* parent) : QObject(parent), window_(std::move(window)) {
    sessions = &SessionRegistry::shared();
    announcer = &AgentDoneAnnouncer::shared();
    inference = &ScreenStatusInference::shared();
    lastReply = [this](const AgentPane& pane) { return defaultLastReply(pane, *sessions); };
    refreshProgress = [](const std::string& id, AgentPane::Kind kind, const std::string& cwd) {
        PaneProgressStore::shared().refresh(id, kind, cwd);
    };
    refreshDigest = [](const std::string& id, AgentPane::Kind kind, const std::string& cwd) {
        PaneDigestStore::shared().refresh(id, kind, cwd);
    };
    digestTurnStarted = [](const std::string& id) { PaneDigestStore::shared().turnStarted(id); };
    turnEnding = [this](const AgentPane& pane, AgentPane::Status to) -> std::optional<TurnEnding> {
        if (to == AgentPane::Status::done || to == AgentPane::Status::failed)
            if (auto failure = AgentStatusCenter::shared().takeTurnFailure(pane.id))
                return TurnEnding{TurnEnding::Kind::failed, *failure};
        if (to == AgentPane::Status::done) return std::nullopt;
        // A failure reported with no note (a remote host keeps its own): the screen's error line.
        return inference ? inference->turnEnding(pane.id) : std::nullopt;
    };
    programEnded = [this](const std::string& id) {
        // A chat pane runs its program per turn: its terminal's ended process tells nothing.
        if (auto& chat = AgentPaneServices::shared().hasChatConversation; chat && chat(id)) return false;
        // The pane's own account of its process: also a pane with no host (never shown since
        // the start) whose process ended, or was stopped with the app, reads at rest.
        Found found = find(window_.state(), id);
        if (found.pane && found.pane->process.ended()) return true;
        TerminalHost* host = ScreenStatusInference::hostLookup()(id);
        return host && host->status().kind == TerminalHost::Status::Kind::exited;
    };
    checkpoints_ = std::make_unique<CheckpointQueue>();
    captureCheckpoint = [queue = checkpoints_.get()](const std::string& id, const std::string& name,
                                                     const std::string& cwd) { queue->capture(id, name, cwd); };
}

namespace {
// The handler whose callbacks the status centre holds now.
struct Installed {
    AgentStatusHandler* handler = nullptr;
    AgentStatusCenter* center = nullptr;
};
Installed& installed() {
    static Installed i;
    return i;
}
}  // namespace

AgentStatusHandler::~AgentStatusHandler() {
    // The centre outlives the window: it must not keep calling into a handler that is gone.
    if (installed().handler != this) return;
    if (installed().center) {
        installed().center->onStatus = {};
        installed().center->onSessionReport = {};
    }
    if (inference) {
        inference->paneStatus = {};
        inference->remotePanes = {};
    }
    AgentStatusCenter::onInput() = {};
    TerminalHost::questionHook() = {};
    installed() = {};
}

std::string AgentStatusHandler::workingDirectory(const AgentPane& pane, const WorkspaceSpace* space) {
    if (pane.worktreePath) return *pane.worktreePath;
    if (space && space->path) return *space->path;
    return paths::home().string();
}

std::string AgentStatusHandler::displayName(const AgentPane& pane) {
    if (pane.name && !pane.name->empty()) return *pane.name;
    return std::string(wireName(pane.kind));
}

std::optional<std::string> AgentStatusHandler::defaultLastReply(const AgentPane& pane, const SessionRegistry& sessions) {
    return TranscriptTail::lastReply(pane.id, sessions);
}

void AgentStatusHandler::configureOnAppear(AgentStatusCenter& center, bool launchesProcesses) {
    center.onStatus = [this](const std::string& paneID, AgentPane::Status status) {
        // A question's word that comes after the user answered it (a hook that ran late on a busy
        // machine, or a host's word, which carries no time this machine can weigh against the
        // input) is told by the screen, which shows no new question.
        if (status == AgentPane::Status::blocked && inference && inference->answeredQuestionStands(paneID)) {
            log::info("AgentStatusHandler", "dropped a blocked report for pane " + paneID + " that came after its question was answered");
            return;
        }
        handle(paneID, status);
    };
    center.onSessionReport = [this](const std::string& paneID, const std::string& report) {
        if (sessions) sessions->recordSessionReport(paneID, report);
    };
    AgentStatusCenter::onInput() = [this](const QString& paneID, bool submitted) {
        input(paneID.toStdString(), submitted);
    };
    // Asking while the pane reads blocked, and while its menu stays on screen after a key the
    // program let pass (which reads running until the screen is read again).
    TerminalHost::questionHook() = [this](const QString& paneID) {
        const std::string id = paneID.toStdString();
        Found found = find(window_.state(), id);
        if (!found.pane) return false;
        return found.pane->status == AgentPane::Status::blocked || (inference && inference->asksNow(id));
    };
    installed() = {this, &center};
    // The screen weighs what it shows against the status the window holds.
    if (inference)
        inference->paneStatus = [this](const std::string& paneID) -> std::optional<AgentPane::Status> {
            Found found = find(window_.state(), paneID);
            if (!found.pane) return std::nullopt;
            return found.pane->status;
        };
    if (inference)
        inference->remotePanes = [this] {
            std::vector<ScreenStatusInference::RemotePane> out;
            for (const auto& s : window_.state().spaces) {
                if (!s.remoteHostID) continue;
                for (const auto& t : s.tabs)
                    for (const auto& p : t.panes)
                        if (AttentionInbox::isAgent(p.kind)) out.push_back({p.id, std::string(wireName(p.kind))});
            }
            return out;
        };
    BlockedNotifier::requestAuthorization();
    if (auto started = center.start(); !started)
        log::error("AgentStatusCenter", "status folder not watched: " + started.error());
    if (launchesProcesses && inference) inference->start();
}

void AgentStatusHandler::handle(const std::string& paneID, AgentPane::Status status) {
    const WorkspaceState& state = window_.state();
    Found found = find(state, paneID);
    if (!found.pane) return;
    using S = AgentPane::Status;
    // An ended program is at rest: a word its hooks still had on the way changes nothing, and
    // its end is no finished turn.
    const bool ended = programEnded && programEnded(paneID);
    if (ended && status != S::idle) return;
    // Only a turn that goes on waits out a retry.
    if (status != S::running) TurnRetries::shared().set(paneID, std::nullopt);
    // Copies: applying the status changes the state the pointers look into.
    AgentPane pane = *found.pane;
    AgentPane::Status from = pane.status;
    std::string cwd = workingDirectory(pane, found.space);
    const bool agent = AttentionInbox::isAgent(pane.kind);
    // A turn that ends in a failure reads failed, whether its program said so, its hook kept
    // the error, or its screen shows it; the reason is kept for the views and callers.
    std::optional<TurnEnding> ending;
    const bool ends = status == S::done || status == S::idle || status == S::failed;
    if (agent && turnEnding && ends && (from == S::running || status == S::failed || (from == S::failed && status == S::done)))
        ending = turnEnding(pane, status);
    if (ending && ending->kind == TurnEnding::Kind::finished) ending.reset();
    if (status == S::failed && !ending) ending = TurnEnding{TurnEnding::Kind::failed, ""};
    if (ending && ending->kind == TurnEnding::Kind::failed) status = S::failed;
    // The program's own report of a failure it already showed: a fuller reason, nothing new.
    if (from == S::failed && status == S::failed) {
        if (ending && !ending->text.empty()) TurnEndings::shared().set(paneID, *ending);
        return;
    }
    if (from == status) {
        if (refreshProgress) refreshProgress(paneID, pane.kind, cwd);
        return;
    }
    std::string spaceID = found.space->id, workspace = found.space->name;
    bool remote = found.space->remoteHostID.has_value();
    // A checkpoint needs the pane's own folder: never the home folder a pane without one falls
    // back to, nor a remote workspace's path, which names a folder on another machine.
    bool hasFolder = !remote && (pane.worktreePath || found.space->path);
    bool selectedSpace = state.selectedSpaceID == spaceID;
    bool focused = state.selectedSpace() == found.space && state.selectedTab() == found.tab &&
                   found.tab->selectedPaneID == paneID;
    bool finished = ((from == S::running && (status == S::done || status == S::idle)) || status == S::failed) && !ended;
    bool turnEnded = from == S::running && (status == S::idle || status == S::done || status == S::blocked || status == S::failed);
    std::string label = displayName(pane);
    // A new turn forgets how the last one ended; a turn that did not finish says how it ended.
    if (ending) TurnEndings::shared().set(paneID, *ending);
    else if (finished || status == S::running) TurnEndings::shared().clear(paneID);

    // A turn a workflow run asked for is the run's to report; a question it stops at is the user's.
    bool runTurn = AttentionAcks::shared().isRunPane(paneID);
    if (status == S::blocked) BlockedNotifier::notifyBlocked(workspace, paneID);
    if (finished && !runTurn) {
        if (ending) BlockedNotifier::notifyEnded(label, workspace, paneID, *ending);
        else BlockedNotifier::notifyDone(label, workspace, paneID);
    }
    if (announcer && !runTurn) {
        auto reply = lastReply;
        announcer->statusChanged(paneID, label, pane.kind, from, status, workspace, focused,
                                 [reply, pane] { return reply(pane); }, ending);
    }
    if (refreshProgress) refreshProgress(paneID, pane.kind, cwd);
    if (finished && hasFolder && AttentionInbox::isAgent(pane.kind) && captureCheckpoint)
        captureCheckpoint(paneID, label, cwd);
    // A quick turn may end before its start was told (the status file keeps only its last word):
    // its reply is new all the same.
    const bool replied = turnEnded || (from != status && (status == S::done || status == S::failed));
    if (replied && refreshDigest) refreshDigest(paneID, pane.kind, cwd);
    else if (status == S::running && digestTurnStarted) digestTurnStarted(paneID);
    if (turnEnded && !selectedSpace && window_.markUnread) window_.markUnread(spaceID);
    // A pane that leaves blocked or done has no alert left that was seen: its next one is news
    // however soon it comes, also when the views hear of both changes at once.
    if (!AttentionInbox::alerts(status) && AttentionAcks::shared().paneIDs().count(paneID)) {
        auto acks = AttentionAcks::shared().paneIDs();
        acks.erase(paneID);
        AttentionAcks::shared().setPaneIDs(std::move(acks));
    }
    window_.apply(paneID, status);
    if (sessions) sessions->recordStatus(paneID, status);
    Q_EMIT statusApplied(QString::fromStdString(paneID), word(from), word(status));
}

void AgentStatusHandler::input(const std::string& paneID, bool submitted) {
    Found found = find(window_.state(), paneID);
    if (!found.pane) return;
    // A question asked outside any turn: its answer starts none, and its screen tells when it is gone.
    if (found.pane->status == AgentPane::Status::blocked && !submitted && inference && inference->asksOutsideTurn(paneID))
        return;
    auto next = statusAfterInput(found.pane->status, found.pane->kind, submitted);
    if (!next) return;
    if (installed().handler == this && installed().center) installed().center->inputChangedStatus(paneID);
    if (inference) inference->relatch(paneID, *next, found.pane->status == AgentPane::Status::blocked);
    handle(paneID, *next);
}

}  // namespace kestrune
