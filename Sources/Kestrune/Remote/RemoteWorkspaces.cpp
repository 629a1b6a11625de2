#include "Remote/RemoteWorkspaces.h"

#include <algorithm>
#include <chrono>
#include <filesystem>

#include <QCoroFuture>
#include <QCoreApplication>
#include <QCoroTimer>
#include <QPointer>
#include <QTimer>

#include "Agents/AgentSessionReport.h"
#include "Agents/AgentStatusFile.h"
#include "Platform/PoolWork.h"
#include "Remote/SSHTunnel.h"
#include "Remote/SSHTunnelManager.h"
#include "Support/UserDefaults.h"

namespace kestrune {

RemoteWorkspaces& RemoteWorkspaces::shared() {
    static auto* instance = new RemoteWorkspaces(SSHTunnelManager::shared());
    return *instance;
}

RemoteWorkspaces::RemoteWorkspaces(SSHTunnelManager& tunnels, std::function<std::vector<RemoteHost>()> loadHosts,
                                   QObject* parent)
    : QObject(parent), tunnels_(tunnels), loadHosts_(std::move(loadHosts)) {
    pool_.setMaxThreadCount(4);
}

RemoteWorkspaces::~RemoteWorkspaces() {
    for (auto& [id, stream] : statusSubs_) stream->close();
    pool_.waitForDone();
}

std::optional<RemoteHost> RemoteWorkspaces::host(const std::string& id) const {
    auto hosts = loadHosts_ ? loadHosts_() : RemoteHostsStore::load(UserDefaults::standard());
    for (auto& h : hosts)
        if (h.id == id) return h;
    return std::nullopt;
}

std::vector<std::string> RemoteWorkspaces::remoteHostIDs(const std::vector<WorkspaceSpace>& spaces) {
    std::vector<std::string> ids;
    for (const auto& space : spaces)
        if (space.remoteHostID && std::find(ids.begin(), ids.end(), *space.remoteHostID) == ids.end())
            ids.push_back(*space.remoteHostID);
    return ids;
}

std::optional<RemoteWorkspaces::ArtifactPaths> RemoteWorkspaces::artifactsFrom(const PTYProvisionResult& result) {
    for (const auto& p : result.paths) {
        std::filesystem::path path(p);
        if (path.filename() != "claude-hooks.json") continue;
        std::string dir = path.parent_path().string();
        ArtifactPaths paths{dir + "/status", p, dir + "/codex-notify.sh", std::nullopt, dir + "/sessions"};
        // An older daemon has no hook script to run.
        for (const auto& q : result.paths)
            if (q == dir + "/codex-hook.sh") paths.codexHook = q;
        return paths;
    }
    return std::nullopt;
}

int64_t RemoteWorkspaces::subscriptionGeneration(const std::string& hostID) const {
    auto it = subGeneration_.find(hostID);
    return it == subGeneration_.end() ? 0 : it->second;
}

std::shared_ptr<DaemonPTYClient> RemoteWorkspaces::client(const std::string& hostID) {
    auto h = host(hostID);
    if (!h) return nullptr;
    SSHTunnel* tunnel = tunnels_.tunnel(*h);
    tunnel->autoConnect();
    return tunnel->client();
}

SSHTunnel* RemoteWorkspaces::tunnel(const std::string& hostID) {
    auto h = host(hostID);
    return h ? tunnels_.tunnel(*h) : nullptr;
}

std::optional<RemoteWorkspaces::ArtifactPaths> RemoteWorkspaces::artifacts(const std::string& hostID) const {
    auto it = provisioned_.find(hostID);
    if (it == provisioned_.end()) return std::nullopt;
    return it->second;
}

void RemoteWorkspaces::whenProvisioned(const std::string& hostID,
                                       std::function<void(std::optional<ArtifactPaths>)> done) {
    if (auto cached = artifacts(hostID)) {
        done(cached);
        return;
    }
    // One provision per host at a time; later askers wait for its answer.
    waiting_[hostID].push_back(std::move(done));
    if (provisioning_.count(hostID)) return;
    provisioning_.insert(hostID);
    [](QPointer<RemoteWorkspaces> self, std::string id) -> QCoro::Task<> {
        auto work = self->provision(id);
        auto paths = co_await work;
        if (!self) co_return;
        self->provisioning_.erase(id);
        auto callbacks = std::move(self->waiting_[id]);
        self->waiting_.erase(id);
        for (auto& f : callbacks) f(paths);
    }(QPointer<RemoteWorkspaces>(this), hostID);
}

void RemoteWorkspaces::whenOpencodePluginWritten(const std::string& hostID, std::function<void()> done) {
    QPointer<RemoteWorkspaces> self(this);
    whenProvisioned(hostID, [self, hostID, done = std::move(done)](std::optional<ArtifactPaths> paths) {
        if (!self || !paths || self->opencodePlugins_.count(hostID)) return done();
        auto c = self->client(hostID);
        if (!c) return done();
        auto work = onPoolOr(
            false, [c] { return c->call<PTYDaemonMethod::provision>(PTYProvisionParams{true}).has_value(); }, self->pool_,
            "RemoteWorkspaces");
        work.then(self.data(), [self, hostID, done](bool answered) {
            // Asked again at the next launch when the host did not answer.
            if (self && answered) self->opencodePlugins_.insert(hostID);
            done();
        });
    });
}

QCoro::Task<std::optional<RemoteWorkspaces::ArtifactPaths>> RemoteWorkspaces::provision(std::string hostID) {
    if (auto cached = artifacts(hostID)) co_return cached;
    auto c = client(hostID);
    if (!c) co_return std::nullopt;
    QPointer<RemoteWorkspaces> self(this);
    // A tunnel just started answers once it is up (at most waitSeconds).
    if (auto h = host(hostID)) {
        auto waiting = waitConnected(*h);
        if (!co_await waiting || !self) co_return std::nullopt;
    }
    auto work = onPool([c] { return c->call<PTYDaemonMethod::provision>(PTYProvisionParams{}); }, pool_);
    auto result = co_await work;
    if (!self || !result) co_return std::nullopt;
    auto paths = artifactsFrom(*result);
    if (!paths) co_return std::nullopt;
    // Another caller may have provisioned meanwhile: the first result stays.
    if (auto cached = artifacts(hostID)) co_return cached;
    provisioned_[hostID] = *paths;
    startStatusSubscription(hostID, paths->statusDir, paths->sessionDir);
    co_return paths;
}

void RemoteWorkspaces::reattach(const std::vector<WorkspaceSpace>& spaces, FlipRunning flipRunning) {
    if (reattach_) {
        if (!remoteHostIDs(spaces).empty()) reattach_(spaces, std::move(flipRunning));
        return;
    }
    for (const auto& id : remoteHostIDs(spaces)) {
        auto h = host(id);
        if (!h) continue;
        tunnels_.tunnel(*h)->autoConnect();
        reattachHost(*h, flipRunning);
    }
}

QCoro::Task<bool> RemoteWorkspaces::waitConnected(RemoteHost h) {
    QPointer<RemoteWorkspaces> self(this);
    QPointer<SSHTunnel> tunnel = tunnels_.tunnel(h);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(waitSeconds);
    auto poll = std::chrono::milliseconds(int(pollSeconds * 1000));
    while (std::chrono::steady_clock::now() < deadline) {
        if (!self || !tunnel) co_return false;
        if (tunnel->state().phase == SSHTunnel::Phase::connected) co_return true;
        auto nap = QCoro::sleepFor(poll);
        co_await nap;
    }
    co_return self && tunnel && tunnel->state().phase == SSHTunnel::Phase::connected;
}

QCoro::Task<> RemoteWorkspaces::reattachHost(RemoteHost h, FlipRunning flip) {
    QPointer<RemoteWorkspaces> self(this);
    QPointer<SSHTunnel> tunnel = tunnels_.tunnel(h);
    auto waiting = waitConnected(h);
    const bool up = co_await waiting;
    if (!self || !tunnel) co_return;
    if (!up) {
        // A host that comes up later still gets its panes back: once, at its first connect.
        auto once = std::make_shared<QMetaObject::Connection>();
        *once = connect(tunnel, &SSHTunnel::stateChanged, this, [this, once, tunnel, h, flip] {
            if (!tunnel || tunnel->state().phase != SSHTunnel::Phase::connected) return;
            QObject::disconnect(*once);
            reattachHost(h, flip);
        });
        co_return;
    }
    auto provisioning = provision(h.id);
    co_await provisioning;
    if (!self || !tunnel) co_return;
    auto c = tunnel->client();
    auto work = onPool(
        [c] {
            std::optional<std::set<std::string>> running;
            if (auto hello = c->hello()) {
                running.emplace();
                for (const auto& p : hello->panes)
                    if (p.running) running->insert(p.paneID);
            }
            return running;
        },
        pool_);
    std::optional<std::set<std::string>> answered = co_await work;
    if (!self) co_return;
    std::set<std::string> running = answered.value_or(std::set<std::string>{});
    const bool firstAnswer = !self->answeredHosts_.count(h.id);
    // A pane of the host still at work or waiting as of the last run whose process the host does
    // not run: that word is the last run's, and nothing works there now.
    if (answered && self->panesOfHost && self->paneStatus && self->onStatus)
        for (const auto& id : self->panesOfHost(h.id)) {
            if (running.count(id) || self->heard_.count(id)) continue;
            // Launched since the host last answered: its process may not be there yet.
            if (!firstAnswer && !self->answered_.count(id)) continue;
            auto now = self->paneStatus(id);
            if (now == AgentPane::Status::running || now == AgentPane::Status::blocked) self->onStatus(id, AgentPane::Status::idle);
        }
    // A pane whose word the daemon already replayed (a done agent whose process still runs)
    // keeps that word: "running" would stand until its next report.
    for (const auto& id : self->reported_[h.id]) running.erase(id);
    // A pane an earlier answer found reads what this run saw of it since: its process running
    // tells nothing new.
    std::erase_if(running, [&](const std::string& id) { return self->answered_.count(id) > 0; });
    if (answered && self->panesOfHost)
        for (const auto& id : self->panesOfHost(h.id)) self->answered_.insert(id);
    if (answered) self->answeredHosts_.insert(h.id);
    // Running only because its process runs: a guess, which a replayed word may correct.
    self->guessed_.insert(running.begin(), running.end());
    if (!running.empty() && flip) flip(running);
    Q_EMIT self->reattachAnswered(QString::fromStdString(h.id));
}

bool RemoteWorkspaces::replayStands(const std::string& paneID, AgentPane::Status word) const {
    using S = AgentPane::Status;
    const std::optional<S> now = paneStatus ? paneStatus(paneID) : std::nullopt;
    if (!guessed_.count(paneID) && now == S::running) return false;
    // Told again, a word of a turn whose end this run or the last saw is older than that end: its
    // start, for a pane at rest since (an interrupt, which only its screen tells; no turn starts
    // on a host without its pane's input), or the done its program writes after a failure.
    if (now && (heard_.count(paneID) || statusesBeforeStart.count(paneID)) &&
        ((word == S::running && *now != S::running) || (word == S::done && *now == S::failed)))
        return false;
    if (heard_.count(paneID)) return true;
    auto before = statusesBeforeStart.find(paneID);
    return before == statusesBeforeStart.end() || before->second != S::running;
}

void RemoteWorkspaces::startStatusSubscription(const std::string& hostID, const std::string& dir,
                                               const std::optional<std::string>& sessionDir) {
    auto h = host(hostID);
    if (!h) return;
    SSHTunnel* tunnel = tunnels_.tunnel(*h);
    tunnel->autoConnect();
    if (QPointer<SSHTunnel>& watched = watchedTunnels_[hostID]; watched != tunnel) {
        watched = tunnel;
        // Back at once when the tunnel is: a retry's back-off grew while it was down, and a
        // turn's end written meanwhile would wait for it.
        connect(tunnel, &SSHTunnel::stateChanged, this, [this, hostID, tunnel] {
            if (tunnel->state().phase != SSHTunnel::Phase::connected || statusSubs_.count(hostID)) return;
            auto paths = artifacts(hostID);
            if (!paths || !host(hostID)) return;
            subFailures_.erase(hostID);
            startStatusSubscription(hostID, paths->statusDir, paths->sessionDir);
        });
    }
    auto c = tunnel->client();
    int64_t gen = ++subGeneration_[hostID];
    if (auto it = statusSubs_.find(hostID); it != statusSubs_.end()) {
        it->second->close();
        statusSubs_.erase(it);
    }
    QPointer<RemoteWorkspaces> self(this);
    // The subscription's ack is a blocking socket exchange: made on the pool, handled back here.
    // The reader thread's lines hop to the GUI thread through the application object, which
    // outlives this runtime; the weak pointer is only read there.
    auto work = onPool(
        [c, dir, sessionDir, self, hostID, gen] {
            return c->subscribeStatus(
                dir,
                [self, hostID](const PTYStatusLine& line) {
                    if (line.session) {
                        QMetaObject::invokeMethod(qApp, [self, hostID, paneID = line.paneID,
                                                         filed = AgentSessionReport::parseFiled(*line.session)] {
                            if (!self || !self->onSessionReport) return;
                            if (!self->panesOfHost || !self->panesOfHost(hostID).count(paneID)) return;
                            if (!self->acceptsToken || !self->acceptsToken(paneID, filed.token, "session report")) return;
                            self->onSessionReport(paneID, filed.report);
                        });
                        return;
                    }
                    auto report = AgentStatusFile::parseReport(line.status);
                    if (!report) return;
                    QMetaObject::invokeMethod(qApp, [self, hostID, paneID = line.paneID, status = report->status,
                                                     token = report->token, replayed = line.replayed,
                                                     notes = Notes{line.retry, line.failure}] {
                        if (!self || !self->onStatus) return;
                        // Only this host's panes: another host's daemon cannot steer them.
                        if (!self->panesOfHost || !self->panesOfHost(hostID).count(paneID)) return;
                        // Only the pane itself: another pane on that host cannot speak for it.
                        if (!self->acceptsToken || !self->acceptsToken(paneID, token, "status report")) return;
                        if (replayed && !self->replayStands(paneID, status)) return;
                        self->heard_.insert(paneID);
                        self->guessed_.erase(paneID);
                        self->reported_[hostID].insert(paneID);
                        if (self->onNotes) self->onNotes(paneID, status, notes);
                        self->onStatus(paneID, status);
                    });
                },
                [self, hostID, dir, sessionDir, gen] {
                    QMetaObject::invokeMethod(qApp, [self, hostID, dir, sessionDir, gen] {
                        if (self) self->statusEnded(hostID, dir, sessionDir, gen);
                    });
                },
                sessionDir);
        },
        pool_);
    work.then(this, [this, hostID, dir, sessionDir, gen](std::shared_ptr<PTYAttachStream> stream) {
        if (gen != subscriptionGeneration(hostID)) {
            if (stream) stream->close();
            return;
        }
        if (stream) {
            subFailures_.erase(hostID);
            statusSubs_[hostID] = std::move(stream);
            Q_EMIT subscriptionChanged(QString::fromStdString(hostID));
            return;
        }
        statusSubs_.erase(hostID);
        Q_EMIT subscriptionChanged(QString::fromStdString(hostID));
        // Retried with back-off while the host exists.
        int64_t n = ++subFailures_[hostID];
        retrySubscription(hostID, dir, sessionDir, gen, SSHTunnel::backoffSeconds(n) * retryScale);
    });
}

void RemoteWorkspaces::statusEnded(const std::string& hostID, const std::string& dir,
                                   const std::optional<std::string>& sessionDir, int64_t gen) {
    if (gen != subscriptionGeneration(hostID)) return;
    if (auto it = statusSubs_.find(hostID); it != statusSubs_.end()) {
        statusSubs_.erase(it);
        Q_EMIT subscriptionChanged(QString::fromStdString(hostID));
    }
    if (!host(hostID)) return;
    retrySubscription(hostID, dir, sessionDir, gen, resubscribeSeconds);
}

void RemoteWorkspaces::retrySubscription(const std::string& hostID, const std::string& dir,
                                         const std::optional<std::string>& sessionDir, int64_t gen, double seconds) {
    QTimer::singleShot(int(seconds * 1000), this, [this, hostID, dir, sessionDir, gen] {
        if (gen == subscriptionGeneration(hostID) && host(hostID)) startStatusSubscription(hostID, dir, sessionDir);
    });
}

}  // namespace kestrune
