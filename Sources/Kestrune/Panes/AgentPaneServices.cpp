#include "Panes/AgentPaneServices.h"

#include <map>

#include "Review/ExecutorStore.h"
#include "Support/UserDefaults.h"
#include "Themes/AgentViewPreference.h"

namespace kestrune {

namespace {

// Until the session registry runs in the application, its file answers for it.
std::vector<AgentSessionRecord> storedSessions() {
    using namespace std::chrono;
    return AgentSessionStore().load(dates::now() - hours(24 * 14));
}

}  // namespace

AgentPaneServices& AgentPaneServices::shared() {
    static AgentPaneServices* services = [] {
        auto* s = new AgentPaneServices;
        s->now = [] { return dates::now(); };
        s->executor = [](const std::string& id) { return ExecutorStore::shared().executor(id); };
        s->remoteArtifacts = [](const std::string&) { return std::optional<RemoteArtifactPaths>(); };
        s->agentViewRaw = [] {
            return UserDefaults::standard().string(agentview::defaultsKey).value_or("terminal");
        };
        s->recordLaunch = [](const LaunchRecord&) {};
        s->sessionRecord = [](const std::string& paneID) -> std::optional<AgentSessionRecord> {
            for (auto& r : storedSessions())
                if (r.id == paneID) return r;
            return std::nullopt;
        };
        s->recentSessions = [](const std::string& cwd, int limit) {
            std::vector<AgentSessionRecord> out;
            for (auto& r : storedSessions())
                if (r.cwd == cwd) out.push_back(r);
            std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.createdAt > b.createdAt; });
            if (out.size() > size_t(std::max(limit, 0))) out.resize(size_t(std::max(limit, 0)));
            return out;
        };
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
        s->inferredAgentName = [](const std::string&) { return std::optional<std::string>(); };
        return s;
    }();
    return *services;
}

}  // namespace kestrune
