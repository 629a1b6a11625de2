// The terminal host of a remote pane: its tunnel, a start that waits for its host, reconnecting
// and the keys held meanwhile.
#include "Panes/TerminalHost.h"

#include "DaemonWire/DaemonPTYClient.h"
#include "Remote/SSHTunnel.h"
#include "Panes/TerminalHostParts.h"

namespace kestrune {

using terminal_host::onRequestPool;

void TerminalHost::setRemoteClient(std::shared_ptr<DaemonPTYClient> client) {
    remoteClient_ = std::move(client);
    channel_->setClient(remoteClient_);
}

void TerminalHost::setRemoteTunnel(SSHTunnel* tunnel) {
    if (tunnel_ == tunnel) return;
    if (tunnel_) QObject::disconnect(tunnel_, nullptr, this, nullptr);
    tunnel_ = tunnel;
    if (!tunnel) return;
    connect(tunnel, &SSHTunnel::stateChanged, this, [this] {
        if (!tunnel_) return;
        Q_EMIT reconnectingChanged();  // its text follows the tunnel
        if (tunnel_->state().phase != SSHTunnel::Phase::connected) return;
        if (reconnecting_) retryLostStream();
        if (auto start = std::exchange(pendingStart_, {})) {
            Q_EMIT reconnectingChanged();
            start();
        } else if (status_ == Status::idle() && !launchInFlight_) {
            adoptIfAliveOnHost();
        }
    });
}

bool TerminalHost::hostReached() const {
    return !remoteClient_ || !tunnel_ || tunnel_->state().phase == SSHTunnel::Phase::connected;
}

void TerminalHost::startWhenHostAnswers(std::function<void()> start) {
    if (hostReached()) {
        pendingStart_ = {};
        start();
        return;
    }
    pendingStart_ = std::move(start);
    unreachableReason_.clear();
    showCursor(false);  // it takes no keys yet
    Q_EMIT reconnectingChanged();
    Q_EMIT statusChanged();  // its card: waiting, no longer "not started"
}

void TerminalHost::giveUpWaitingToStart() {
    if (!pendingStart_) return;
    pendingStart_ = {};
    QString why = tunnel_ && !tunnel_->lastFailure().empty() ? QString::fromStdString(tunnel_->lastFailure())
                                                             : QStringLiteral("it has not answered yet");
    unreachableReason_ = hostLabel() + ": " + why;
    showDaemonFailure("Kestrune could not reach " + unreachableReason_.toStdString() + "\nNothing was started there.");
    showCursor(false);
    if (status_ == Status::idle()) setStatus(Status::exited(std::nullopt));
    else Q_EMIT statusChanged();
    Q_EMIT reconnectingChanged();
}

void TerminalHost::adoptIfAliveOnHost() {
    if (!remoteClient_ || askingAlive_ || status_ != Status::idle() || launchInFlight_) return;
    askingAlive_ = true;
    enum class OnHost { notAnswered, absent, alive };
    struct Found {
        OnHost onHost = OnHost::notAnswered;
        std::optional<EndedScreenStore::Kept> kept;
    };
    [](QPointer<TerminalHost> self, std::shared_ptr<DaemonPTYClient> client, std::string paneID) -> QCoro::Task<> {
        QFuture<Found> work = onRequestPool(Found{}, [client, paneID] {
            auto hello = client->hello();
            if (!hello) return Found{};
            for (const auto& p : hello->panes)
                if (p.paneID == paneID && p.running) return Found{OnHost::alive, std::nullopt};
            // What Quit and Stop All Agents kept of it, read here too.
            return Found{OnHost::absent, EndedScreenStore::load(EndedScreenStore::defaultFolder(), paneID)};
        });
        Found read = co_await work;
        const OnHost found = read.onHost;
        if (!self) co_return;
        self->askingAlive_ = false;
        if (self->status_ != Status::idle() || self->launchInFlight_) co_return;
        if (found == OnHost::alive) {
            Q_EMIT self->aliveOnHost();
        } else if (found == OnHost::absent) {
            // Quit and Stop All Agents stopped it, and its host says nothing runs for it now: it
            // shows stopped, as a local pane that stop ended does. Told only by its host: until
            // it answers the stop may not have reached it.
            if (read.kept && read.kept->stoppedWithApp) self->showEnded(std::nullopt, &*read.kept);
        }
    }(QPointer<TerminalHost>(this), remoteClient_, paneID_.toStdString());
}

QString TerminalHost::hostLabel() const {
    QString label = tunnel_ ? QString::fromStdString(tunnel_->host().label) : QString();
    if (label.isEmpty() && tunnel_) label = QString::fromStdString(tunnel_->host().sshDestination);
    if (label.isEmpty()) label = QStringLiteral("the host");
    return label;
}

bool TerminalHost::waitsForHost() const {
    // Not started and nothing on its way, or a start waiting: nothing can happen until its host
    // is reached.
    return !reconnecting_ && tunnel_ && ((status_ == Status::idle() && !launchInFlight_) || pendingStart_) &&
           tunnel_->state().phase != SSHTunnel::Phase::connected;
}

QString TerminalHost::reconnectingText() const {
    if (waitsForHost()) {
        if (tunnel_->state().phase == SSHTunnel::Phase::idle) return QStringLiteral("Disconnected");
        return QStringLiteral("Waiting for %1\u2026").arg(hostLabel());
    }
    if (!reconnecting_) return {};
    // Disconnected on request: the pane waits for the user's Connect.
    if (tunnel_ && tunnel_->state().phase == SSHTunnel::Phase::idle) return QStringLiteral("Disconnected");
    return QStringLiteral("Reconnecting to %1\u2026").arg(hostLabel());
}

QString TerminalHost::reconnectingDetail() const {
    if (!(reconnecting_ || waitsForHost()) || !tunnel_) return {};
    if (tunnel_->state().phase == SSHTunnel::Phase::idle) return QStringLiteral("The pane comes back when the host is connected again.");
    return QString::fromStdString(tunnel_->lastFailure());
}

void TerminalHost::setReconnecting(bool reconnecting) {
    if (reconnecting == reconnecting_) return;
    reconnecting_ = reconnecting;
    if (reconnecting) {
        if (!reconnectTimer_) {
            reconnectTimer_ = new QTimer(this);
            reconnectTimer_->setInterval(3000);
            connect(reconnectTimer_, &QTimer::timeout, this, [this] {
                // With a tunnel, only once it is up again: a dead forward has nothing to ask.
                if (!tunnel_ || tunnel_->state().phase == SSHTunnel::Phase::connected) retryLostStream();
            });
        }
        reconnectTimer_->start();
    } else if (reconnectTimer_) {
        reconnectTimer_->stop();
    }
    refreshChannel();
    Q_EMIT reconnectingChanged();
}

void TerminalHost::retryLostStream() {
    if (!reconnecting_ || checkingLostStream_) return;
    if (intentionalDetach_ || !status_.isRunning()) {
        dropHeldInput();
        setReconnecting(false);
        return;
    }
    checkLostStream();
}

void TerminalHost::giveUpReconnecting() {
    if (!reconnecting_) return;
    dropHeldInput();
    setReconnecting(false);
    closeAttach();
    markExited(std::nullopt);
}

void TerminalHost::flushHeldInput() {
    auto held = std::exchange(heldInput_, {});
    for (auto& h : held) channel_->queueText(clientPointer(), h.text, h.submit, std::move(h.delivered));
}

void TerminalHost::dropHeldInput() {
    // Its senders hear that it was never written; typed keys go with the pane's end.
    auto held = std::exchange(heldInput_, {});
    for (auto& h : held)
        if (h.delivered) h.delivered(std::string("the pane's stream ended before the text was written"));
}

}  // namespace kestrune
