#include "Panes/PaneHostStore.h"

#include "Panes/AgentPaneServices.h"

#include "Panes/EndedScreenStore.h"
#include "Panes/HostRequestQueue.h"
#include "Panes/TerminalHost.h"
#include "Panes/TerminalHostChannel.h"
#include "Remote/RemotePaneCloses.h"
#include "Remote/RemoteWorkspaces.h"
#include "Platform/PoolWork.h"
#include "Remote/SSHTunnel.h"
#include "Support/Paths.h"
#include "Workspace/AgentLaunchProfile.h"
#include "Workspace/AttentionInbox.h"
#include "Workspace/WorkspaceState.h"

namespace kestrune {

namespace {

// The tags the pane's own view gives its transcript when it adopts the process; none for a
// plain shell, whose output is never kept.
std::optional<TerminalTranscriptContext> transcriptContextFor(const WorkspaceSpace& space, const AgentPane& pane) {
    AgentLaunchProfile profile = launchProfileApplyingCommand(pane, defaultLaunchProfile(pane.kind));
    if (!AttentionInbox::isAgent(profile.kind)) return std::nullopt;
    std::optional<std::string> tabID;
    for (const auto& t : space.tabs)
        for (const auto& p : t.panes)
            if (p.id == pane.id) tabID = t.id;
    return TerminalTranscriptContext{pane.id, space.path ? *space.path : paths::home().string(), pane.id,
                                     pane.name ? *pane.name : profile.name, tabID, std::string(wireName(profile.kind))};
}

}  // namespace

PaneHostStore::PaneHostStore(QObject* parent) : QObject(parent) {}

PaneHostStore::~PaneHostStore() {
    std::lock_guard lock(directory_->mutex_);
    directory_->channels_.clear();
}

std::shared_ptr<TerminalHostChannel> PaneHostStore::Directory::find(const std::string& paneID) const {
    std::lock_guard lock(mutex_);
    auto it = channels_.find(paneID);
    return it == channels_.end() ? nullptr : it->second;
}

std::vector<std::function<void(const QString&)>>& PaneHostStore::paneForgetters() {
    static std::vector<std::function<void(const QString&)>> forgetters;
    return forgetters;
}

TerminalHost* PaneHostStore::host(const QString& paneID, std::shared_ptr<DaemonPTYClient> remoteClient) {
    auto it = hosts_.find(paneID);
    if (it == hosts_.end()) {
        it = hosts_.emplace(paneID, std::make_unique<TerminalHost>(paneID)).first;
        connect(it->second.get(), &TerminalHost::statusChanged, this, [this, paneID] { Q_EMIT hostStatusChanged(paneID); });
        std::lock_guard lock(directory_->mutex_);
        directory_->channels_[paneID.toStdString()] = it->second->channel();
    }
    it->second->setRemoteClient(std::move(remoteClient));
    return it->second.get();
}

TerminalHost* PaneHostStore::reach(const WorkspaceSpace& space, const AgentPane& pane) {
    QString id = QString::fromStdString(pane.id);
    TerminalHost* found = existingHost(id);
    // A host that exists keeps its daemon client: a remote pane keeps its tunnel.
    if (space.isRemote() && (!found || !found->remoteClient())) {
        auto client = RemoteWorkspaces::shared().client(*space.remoteHostID);
        if (!client) return found;
        found = host(id, client);
        found->setRemoteTunnel(RemoteWorkspaces::shared().tunnel(*space.remoteHostID));
    }
    if (!found) found = host(id);
    const bool runsInTerminal = pane.kind == AgentPane::Kind::terminal || AttentionInbox::isAgent(pane.kind);
    if (found->status() == TerminalHost::Status::idle() && !found->launchInFlight() &&
        (pane.adoptsProcess || pane.status != AgentPane::Status::idle) && runsInTerminal)
        found->reattach(transcriptContextFor(space, pane));
    return found;
}

TerminalHost* PaneHostStore::existingHost(const QString& paneID) const {
    auto it = hosts_.find(paneID);
    return it == hosts_.end() ? nullptr : it->second.get();
}

void PaneHostStore::forget(const QString& paneID) {
    for (auto& f : paneForgetters()) f(paneID);
}

void PaneHostStore::close(const QString& paneID) {
    auto it = hosts_.find(paneID);
    if (it != hosts_.end()) {
        {
            std::lock_guard lock(directory_->mutex_);
            directory_->channels_.erase(paneID.toStdString());
        }
        it->second->teardown();
        hosts_.erase(it);
    }
    forget(paneID);
}

void PaneHostStore::closeEnding(const std::string& paneID, AgentPane::Kind kind,
                                const std::optional<std::string>& remoteHostID) {
    using K = AgentPane::Kind;
    const QString id = QString::fromStdString(paneID);
    const bool hasProcess = kind != K::browser && kind != K::graph && kind != K::workflow;
    if (hasProcess && !existingHost(id)) {
        std::shared_ptr<DaemonPTYClient> client = remoteHostID ? RemoteWorkspaces::shared().client(*remoteHostID) : nullptr;
        if (!remoteHostID || client) {
            TerminalHost* made = host(id, std::move(client));
            if (remoteHostID) made->setRemoteTunnel(RemoteWorkspaces::shared().tunnel(*remoteHostID));
        } else if (RemoteWorkspaces::shared().tunnel(*remoteHostID)) {
            // Its host not reached since the start: it is told once it answers.
            RemotePaneCloses::shared().add(*remoteHostID, paneID);
        }
    }
    close(id);
}

void PaneHostStore::closeAll(const std::vector<QString>& paneIDs) {
    for (const auto& id : paneIDs) close(id);
}

bool PaneHostStore::KeptWrites::wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return done.wait_for(lock, limit, [this] { return finished; });
}

void PaneHostStore::KeptWrites::finish() {
    std::lock_guard lock(mutex);
    finished = true;
    done.notify_all();
}

std::shared_ptr<PaneHostStore::KeptWrites> PaneHostStore::keepUnhostedAsStopped(const std::vector<WorkspaceSpace>& spaces) {
    using K = AgentPane::Kind;
    std::vector<std::string> remote, unhosted;
    for (const auto& space : spaces) {
        if (space.remoteHostID) {
            for (const auto& tab : space.tabs)
                for (const auto& pane : tab.panes)
                    if (runsProcess(pane.kind) && pane.process.life == AgentPane::Process::Life::running) remote.push_back(pane.id);
            continue;
        }
        for (const auto& tab : space.tabs)
            for (const auto& pane : tab.panes) {
                if (!pane.adoptsProcess || existingHost(QString::fromStdString(pane.id))) continue;
                if (pane.kind == K::browser || pane.kind == K::graph || pane.kind == K::workflow) continue;
                unhosted.push_back(pane.id);
            }
    }
    auto writes = std::make_shared<KeptWrites>();
    if (remote.empty() && unhosted.empty()) {
        writes->finish();
        return writes;
    }
    // Each file may be a kept screen of megabytes: read and written off the GUI thread.
    startGuarded(HostRequestQueue::requestPool(), "PaneHostStore",
                 [writes, folder = EndedScreenStore::defaultFolder(), remote = std::move(remote), unhosted = std::move(unhosted)] {
        struct Finish {
            KeptWrites& writes;
            ~Finish() { writes.finish(); }
        } finish{*writes};
        // A remote host's daemon keeps no screen for this machine: only that it was stopped.
        for (const auto& id : remote) EndedScreenStore::keep(folder, id, {std::nullopt, true, {}, 0, 0, {}});
        for (const auto& id : unhosted) {
            EndedScreenStore::Kept kept = EndedScreenStore::load(folder, id).value_or(EndedScreenStore::Kept{});
            kept.exitCode.reset();
            kept.stoppedWithApp = true;
            kept.whileRunning = false;
            EndedScreenStore::keep(folder, id, kept);
        }
    });
    return writes;
}

PaneHostStore::Presence PaneHostStore::presence(const AgentPane& pane, const std::optional<std::string>& remoteHostID) const {
    return presence(pane, existingHost(QString::fromStdString(pane.id)), remoteHostID);
}

PaneHostStore::Presence PaneHostStore::presence(const AgentPane& pane, const TerminalHost* found,
                                                const std::optional<std::string>& remoteHostID) {
    if (!runsProcess(pane.kind)) return Presence::standing;
    if (remoteHostID) {
        SSHTunnel* tunnel = found ? nullptr : RemoteWorkspaces::shared().tunnel(*remoteHostID);
        const bool reached = found ? found->hostReached() : (!tunnel || tunnel->state().phase == SSHTunnel::Phase::connected);
        if (!reached) return Presence::unreachable;
    }
    // Started again: what it reads until its process runs is the pane's own.
    if (found && (found->launchInFlight() || found->waitingToStart())) return Presence::standing;
    // A chat runs its program per turn: its terminal's ended process tells nothing, unless Quit
    // and Stop All Agents ended it while it ran behind the chat.
    if (auto& chat = AgentPaneServices::shared().hasChatConversation; chat && chat(pane.id)) {
        const bool stoppedWithApp = found ? found->stoppedWithApp() : chatsStoppedWithApp().count(pane.id) > 0;
        if (pane.process.life != AgentPane::Process::Life::stopped || !stoppedWithApp) return Presence::standing;
    }
    // What the pane's process did is the pane's own, whether it has a host or not.
    return pane.process.ended() ? Presence::gone : Presence::standing;
}

std::set<std::string>& PaneHostStore::chatsStoppedWithApp() {
    static std::set<std::string> ids;
    return ids;
}

bool PaneHostStore::readsStopped(const AgentPane& pane, const TerminalHost* found, const std::optional<std::string>& remoteHostID) {
    return pane.process.life == AgentPane::Process::Life::stopped && presence(pane, found, remoteHostID) == Presence::gone;
}

bool PaneHostStore::readsStopped(const AgentPane& pane, const std::optional<std::string>& remoteHostID) const {
    return readsStopped(pane, existingHost(QString::fromStdString(pane.id)), remoteHostID);
}

std::string PaneHostStore::statusWord(const AgentPane& pane, const std::optional<std::string>& remoteHostID) const {
    switch (presence(pane, remoteHostID)) {
    case Presence::gone: return std::string(endedWord(pane.process).value_or(stoppedWord));
    case Presence::unreachable: return unreachableWord(remoteHostID);
    case Presence::standing: break;
    }
    return std::string(wireName(pane.status));
}

std::string PaneHostStore::unreachableWord(const std::optional<std::string>& remoteHostID) {
    SSHTunnel* tunnel = remoteHostID ? RemoteWorkspaces::shared().tunnel(*remoteHostID) : nullptr;
    return tunnel && tunnel->state().phase == SSHTunnel::Phase::idle ? disconnectedWord : hostDownWord;
}

void PaneHostStore::retainOnly(const std::set<QString>& keep) {
    std::vector<QString> gone;
    for (const auto& [id, host] : hosts_)
        if (!keep.count(id)) gone.push_back(id);
    for (const auto& id : gone) close(id);
}

}  // namespace kestrune
