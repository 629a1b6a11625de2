/*
 * Supplies the default callbacks an agent pane calls for launches, sessions, chat form and remote
 * hosts, plus the one event object that tells panes a store changed. Some callbacks forward to
 * shared registries, while others return empty or false answers until something assigns a real
 * one. Both shared objects are built on first use and never deleted, so references to them stay
 * valid through program exit.
 */
#include "Panes/AgentPaneServices.h"

#include <map>

#include "Panes/ScreenStatusInference.h"
#include "Panes/SessionRegistry.h"
#include "Remote/RemoteWorkspaces.h"
#include "Support/UserDefaults.h"
#include "Themes/AgentViewPreference.h"

namespace kestrune {


AgentPaneServices& AgentPaneServices::shared() {
    static AgentPaneServices* services = [] {
        auto* s = new AgentPaneServices;
        s->now = [] { return dates::now(); };
        s->executor = [](const std::string&) { return std::optional<ContainerExecutor>(); };  // bound by the shell
        s->remoteArtifacts = [](const std::string& hostID) -> std::optional<RemoteArtifactPaths> {
            auto paths = RemoteWorkspaces::shared().artifacts(hostID);
            // No artefacts for the host gives nullopt, which callers must handle before using a
            // path.
            if (!paths) return std::nullopt;
            return RemoteArtifactPaths{paths->statusDir, paths->claudeSettings, paths->codexNotify, paths->codexHook,
                                       paths->sessionDir};
        };
        s->prepareRemote = [](const std::string& hostID, AgentPane::Kind kind, std::function<void()> ready) {
            // Opencode waits on its plugin; other kinds wait on provisioning, whose result is
            // dropped so that `ready` runs whatever the outcome.
            if (kind == AgentPane::Kind::opencode) RemoteWorkspaces::shared().whenOpencodePluginWritten(hostID, std::move(ready));
            else RemoteWorkspaces::shared().whenProvisioned(hostID, [ready](auto) { ready(); });
        };
        s->agentViewRaw = [] {
            return UserDefaults::standard().string(agentview::defaultsKey).value_or("terminal");
        };
        s->recordLaunch = [](const LaunchRecord& r) { SessionRegistry::shared().recordLaunch(r); };
        s->sessionRecord = [](const std::string& paneID) { return SessionRegistry::shared().record(paneID); };
        s->recentSessions = [](const std::string& cwd, int limit) {
            return SessionRegistry::shared().recentSessions(cwd, limit);
        };
        // Static, so the two callbacks below share it without a capture; choices last only for
        // this process. A stored false differs from no entry: after setChatOverride("p1", false),
        // "p1" reads false, while an unset "p2" reads nullopt.
        static std::map<std::string, bool> overrides;
        s->chatOverride = [](const std::string& paneID) -> std::optional<bool> {
            auto it = overrides.find(paneID);
            if (it == overrides.end()) return std::nullopt;
            return it->second;
        };
        s->setChatOverride = [](const std::string& paneID, bool chat) { overrides[paneID] = chat; };
        s->hasChatConversation = [](const std::string&) { return false; };
        s->chatTurnRunning = [](const std::string&) { return false; };
        s->usage = [](const std::string&) { return std::optional<PaneUsage>(); };
        s->refreshProgress = [](const std::string&, AgentPane::Kind, const std::string&) {};
        s->inferredAgentName = [](const std::string& paneID) {
            return ScreenStatusInference::shared().inferredAgentName(paneID);
        };
        s->digest = [](const std::string&) { return std::optional<std::string>(); };
        return s;
    }();
    return *services;
}

AgentPaneStoreEvents& AgentPaneStoreEvents::shared() {
    static auto* events = new AgentPaneStoreEvents;
    return *events;
}

AgentPaneStoreEvents::AgentPaneStoreEvents() {
    // Observers may be told on any thread; the panes hear of it on the GUI thread.
    UserDefaults::standard().addObserver([this](const std::string& key) {
        // The queued call runs on the thread this object lives in, the one that first called
        // shared(), so that first call belongs on the GUI thread.
        if (key == agentview::defaultsKey) QMetaObject::invokeMethod(this, [this] { notify(); }, Qt::QueuedConnection);
    });
}

}  // namespace kestrune
