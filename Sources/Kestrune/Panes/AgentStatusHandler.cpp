#include "Panes/AgentStatusHandler.h"

#include "Agents/AgentReplyReader.h"
#include "Agents/CodexUsageReader.h"
#include "Agents/SessionDiscovery.h"
#include "Panes/AgentDoneAnnouncer.h"
#include "Panes/AgentStatusCenter.h"
#include "Panes/BlockedNotifier.h"
#include "Panes/ScreenStatusInference.h"
#include "Panes/SessionRegistry.h"
#include "Panes/TranscriptTail.h"
#include "Support/Log.h"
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
}

std::string AgentStatusHandler::displayName(const AgentPane& pane) {
    if (pane.name && !pane.name->empty()) return *pane.name;
    return std::string(wireName(pane.kind));
}

std::optional<std::string> AgentStatusHandler::defaultLastReply(const AgentPane& pane, const SessionRegistry& sessions) {
    auto record = sessions.record(pane.id);
    if (pane.kind == AgentPane::Kind::claude) {
        auto tail = TranscriptTail::forClaudePane(pane.id, record ? record->cwd : std::string(), sessions);
        return tail ? AgentReplyReader::lastClaudeAssistantText(*tail) : std::nullopt;
    }
    if (pane.kind == AgentPane::Kind::codex && record && record->sessionID) {
        auto url = CodexUsageReader::codexRolloutURL(*record->sessionID, SessionDiscovery::defaultCodexSessionsRoot());
        if (!url) return std::nullopt;
        auto tail = TranscriptTail::of(*url, TranscriptTail::callerBytes);
        return tail ? AgentReplyReader::lastCodexAgentMessage(*tail) : std::nullopt;
    }
    return std::nullopt;
}

void AgentStatusHandler::configureOnAppear(AgentStatusCenter& center, bool launchesProcesses) {
    center.onStatus = [this](const std::string& paneID, AgentPane::Status status) { handle(paneID, status); };
    AgentStatusCenter::onInput() = [this](const QString& paneID) { input(paneID.toStdString()); };
    BlockedNotifier::requestAuthorization();
    if (auto started = center.start(); !started)
        log::error("AgentStatusCenter", "status folder not watched: " + started.error());
    if (launchesProcesses && inference) inference->start();
}

void AgentStatusHandler::handle(const std::string& paneID, AgentPane::Status status) {
    const WorkspaceState& state = window_.state();
    Found found = find(state, paneID);
    if (!found.pane) return;
    AgentPane::Status from = found.pane->status;
    if (from == status) return;
    // Copies: applying the status changes the state the pointers look into.
    AgentPane pane = *found.pane;
    std::string workspace = found.space->name;
    bool focused = state.selectedSpace() == found.space && state.selectedTab() == found.tab &&
                   found.tab->selectedPaneID == paneID;
    window_.apply(paneID, status);
    if (sessions) sessions->recordStatus(paneID, status);
    using S = AgentPane::Status;
    if (status == S::blocked) BlockedNotifier::notifyBlocked(workspace, paneID);
    if (from == S::running && (status == S::done || status == S::idle))
        BlockedNotifier::notifyDone(displayName(pane), workspace, paneID);
    if (announcer) {
        auto reply = lastReply;
        announcer->statusChanged(paneID, displayName(pane), pane.kind, from, status, workspace, focused,
                                 [reply, pane] { return reply(pane); });
    }
    Q_EMIT statusApplied(QString::fromStdString(paneID), word(from), word(status));
}

void AgentStatusHandler::input(const std::string& paneID) {
    Found found = find(window_.state(), paneID);
    if (!found.pane) return;
    auto next = statusAfterInput(found.pane->status, found.pane->kind);
    if (!next) return;
    if (inference) inference->relatch(paneID, *next);
    handle(paneID, *next);
}

}  // namespace kestrune
