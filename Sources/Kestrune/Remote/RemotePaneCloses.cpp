#include "Remote/RemotePaneCloses.h"

#include <QPointer>
#include <QCoroFuture>
#include <QCoroTask>

#include "DaemonWire/DaemonPTYClient.h"
#include "Platform/PoolWork.h"
#include "Remote/RemoteWorkspaces.h"
#include "Remote/SSHTunnel.h"
#include "Support/Log.h"
#include "Support/UserDefaults.h"

namespace kestrune {

namespace {
constexpr std::string_view component = "RemotePaneCloses";
}  // namespace

RemotePaneCloses& RemotePaneCloses::shared() {
    static auto* instance = new RemotePaneCloses(RemoteWorkspaces::shared());
    return *instance;
}

RemotePaneCloses::RemotePaneCloses(RemoteWorkspaces& remotes, QObject* parent) : QObject(parent), remotes_(remotes) {
    pool_.setMaxThreadCount(2);
    retry_.setInterval(retryMilliseconds);
    connect(&retry_, &QTimer::timeout, this, [this] {
        std::vector<std::string> hosts;
        for (const auto& [host, panes] : pending_) hosts.push_back(host);
        for (const auto& host : hosts) attempt(host);
    });
}

RemotePaneCloses::~RemotePaneCloses() { pool_.waitForDone(); }

void RemotePaneCloses::add(const std::string& hostID, const std::string& paneID) {
    if (hostID.empty() || paneID.empty()) return;
    if (!pending_[hostID].insert(paneID).second) return;
    log::info(component, "pane " + paneID + " is closed on " + hostID + " once the host answers");
    save();
    watch(hostID);
    Q_EMIT changed();
    attempt(hostID);
}

void RemotePaneCloses::resume() {
    pending_.clear();
    // Whatever does not read as host ids and pane ids is no close to send.
    if (auto kept = UserDefaults::standard().dictionary(defaultsKey))
        for (const auto& [host, panes] : kept->items()) {
            if (host.empty() || !panes.is_array()) continue;
            for (const auto& pane : panes)
                if (pane.is_string() && !pane.get<std::string>().empty()) pending_[host].insert(pane.get<std::string>());
        }
    for (const auto& [host, panes] : pending_) {
        watch(host);
        (void)remotes_.client(host);  // its tunnel started
    }
    Q_EMIT changed();
    std::vector<std::string> hosts;
    for (const auto& [host, panes] : pending_) hosts.push_back(host);
    for (const auto& host : hosts) attempt(host);
}

std::vector<std::string> RemotePaneCloses::pending(const std::string& hostID) const {
    auto it = pending_.find(hostID);
    return it == pending_.end() ? std::vector<std::string>{} : std::vector<std::string>(it->second.begin(), it->second.end());
}

void RemotePaneCloses::watch(const std::string& hostID) {
    if (!retry_.isActive()) retry_.start();
    SSHTunnel* tunnel = remotes_.tunnel(hostID);
    if (!tunnel || !watched_.insert(hostID).second) return;
    connect(tunnel, &SSHTunnel::stateChanged, this, [this, hostID, tunnel] {
        if (tunnel->state().phase == SSHTunnel::Phase::connected) attempt(hostID);
    });
}

void RemotePaneCloses::attempt(const std::string& hostID) {
    auto it = pending_.find(hostID);
    if (it == pending_.end() || inFlight_.count(hostID)) return;
    SSHTunnel* tunnel = remotes_.tunnel(hostID);
    if (!tunnel) {
        // A host no longer configured can never be told: its closes are dropped.
        log::info(component, "host " + hostID + " is no longer configured; its closes are dropped");
        pending_.erase(it);
        save();
        Q_EMIT changed();
        return;
    }
    if (tunnel->state().phase != SSHTunnel::Phase::connected || !tunnel->client()) return;
    inFlight_.insert(hostID);
    [](QPointer<RemotePaneCloses> self, std::string host, std::shared_ptr<DaemonPTYClient> client,
       std::vector<std::string> panes) -> QCoro::Task<> {
        QFuture<std::vector<std::string>> work = onPool(
            [client, panes] {
                std::vector<std::string> told;
                for (const auto& pane : panes) {
                    auto answer = client->call<OKResult>(PTYDaemonMethod::close, PTYCloseParams{pane});
                    // Closed, or not there (ended, or closed before): either way it is done.
                    if (answer || answer.error().kind == DaemonPTYClient::ClientError::Kind::rpc) told.push_back(pane);
                }
                return told;
            },
            self->pool_, "RemotePaneCloses");
        const std::vector<std::string> told = co_await work;
        if (!self) co_return;
        self->inFlight_.erase(host);
        auto found = self->pending_.find(host);
        if (found == self->pending_.end() || told.empty()) co_return;
        for (const auto& pane : told) {
            found->second.erase(pane);
            log::info(component, "closed pane " + pane + " on " + host);
        }
        if (found->second.empty()) self->pending_.erase(found);
        if (self->pending_.empty()) self->retry_.stop();
        self->save();
        Q_EMIT self->changed();
    }(QPointer<RemotePaneCloses>(this), hostID, tunnel->client(), pending(hostID));
}

void RemotePaneCloses::save() const {
    if (pending_.empty()) {
        UserDefaults::standard().remove(defaultsKey);
        return;
    }
    Json kept = Json::object();
    for (const auto& [host, panes] : pending_) kept[host] = Json(std::vector<std::string>(panes.begin(), panes.end()));
    UserDefaults::standard().set(defaultsKey, kept);
}

}  // namespace kestrune
