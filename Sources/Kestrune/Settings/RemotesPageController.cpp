#include "Settings/RemotesPageController.h"

#include <charconv>

#include "Agents/HermesConnect.h"
#include "Remote/RemoteHostStore.h"
#include "Remote/SSHTunnelManager.h"
#include "Support/Unicode.h"

namespace kestrune {

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }
std::string trimmedText(const QString& text) { return unicode::trimmed(text.toStdString()); }
}  // namespace

RemotesPageController::RemotesPageController(RemoteHostStore& store, SSHTunnelManager& tunnels, AddHermes addHermes,
                                             ConnectHermes connectHermes, QObject* parent)
    : QObject(parent), store_(store), tunnels_(tunnels), addHermes_(std::move(addHermes)),
      connectHermes_(std::move(connectHermes)) {
    rows_.setParent(this);
    connect(&store_, &RemoteHostStore::hostsChanged, this, &RemotesPageController::refresh);
    connect(&tunnels_, &SSHTunnelManager::tunnelsChanged, this, &RemotesPageController::refresh);
    refresh();
}

void RemotesPageController::set(QString& field, const QString& v) {
    if (field == v) return;
    field = v;
    Q_EMIT changed();
}

void RemotesPageController::watchTunnels() {
    for (const auto& h : store_.hosts()) {
        SSHTunnel* tunnel = tunnels_.tunnel(h);
        connect(tunnel, &SSHTunnel::stateChanged, this, &RemotesPageController::refresh, Qt::UniqueConnection);
    }
}

void RemotesPageController::refresh() {
    QStringList ids;
    for (const auto& h : store_.hosts()) ids << q(h.id);
    rows_.setIDs(ids);
    watchTunnels();
    ++revision_;
    Q_EMIT changed();
}

QString RemotesPageController::helpText() const {
    const std::string sock = RemoteHost::defaultRemoteSocketPath;
    return q("Reached over SSH: `ssh -N -o BatchMode=yes -L <local>:" + sock +
             " user@host`. BatchMode means keys/agent only \u2014 password prompts are unsupported, so make sure "
             "`ssh user@host` works without one. Install the daemon on the host with "
             "`scripts/remote-ptyd-install.sh user@host` (it starts kestrune-ptyd on `~/" + sock +
             "`). Remote agents keep running when you close the tunnel or quit the app \u2014 the daemon lives on the "
             "remote. Once a host is set up, any agent \u2014 including Hermes \u2014 can be launched on it from a "
             "remote workspace (survives disconnect, gets attention flags), the fully-integrated alternative to "
             "\"Connect to Hermes over SSH\".");
}

QString RemotesPageController::hostText(const QString& id, const QString& field) const {
    auto host = store_.host(id.toStdString());
    if (!host) return {};
    if (field == "label") return q(host->label);
    if (field == "destination") return q(host->sshDestination);
    if (field == "status") {
        auto it = actionStatus_.find(host->id);
        return it == actionStatus_.end() ? QString() : q(it->second);
    }
    SSHTunnel* tunnel = tunnels_.existing(host->id);
    const SSHTunnel::State state = tunnel ? tunnel->state() : SSHTunnel::State{};
    using P = SSHTunnel::Phase;
    if (field == "failed") return state.phase == P::failed ? "1" : "";
    if (field == "dot") {
        switch (state.phase) {
        case P::idle: return "idle";
        case P::connecting:
        case P::reconnecting: return "blocked";
        case P::connected: return "running";
        case P::failed: return "error";
        }
    }
    if (field == "state") {
        switch (state.phase) {
        case P::idle: return "Disconnected";
        case P::connecting: return "Connecting\u2026";
        case P::connected: return "Connected";
        case P::reconnecting: return "Reconnecting\u2026";
        case P::failed: return q(state.message);
        }
    }
    return {};
}

Result<std::optional<int64_t>, std::string> RemotesPageController::parsePort(const std::string& text) {
    if (text.empty()) return std::optional<int64_t>();
    const size_t start = text[0] == '+' || text[0] == '-' ? 1 : 0;
    if (start == text.size() || text.find_first_not_of("0123456789", start) != std::string::npos)
        return unexpected(std::string("Port must be a number."));
    int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data() + start, text.data() + text.size(), value);
    // Zero, negative and oversized numbers are no port ssh can use: refused here, not at connect.
    if (ec != std::errc() || end != text.data() + text.size() || text[0] == '-' || value < 1 || value > 65535)
        return unexpected(std::string("Port must be between 1 and 65535."));
    return std::optional<int64_t>(value);
}

std::optional<std::string> RemotesPageController::destinationProblem(const std::string& destination) {
    if (destination.empty()) return "Destination (user@host) is required.";
    if (destination.front() == '-') return "Destination must not begin with \"-\".";
    for (char c : destination)
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f')
            return "Destination must not contain spaces.";
    for (char32_t c : QString::fromStdString(destination).toStdU32String())
        if (unicode::isWhitespace(c)) return "Destination must not contain spaces.";
    return std::nullopt;
}

void RemotesPageController::save() {
    const std::string destination = trimmedText(destination_);
    if (auto problem = destinationProblem(destination)) {
        hint_ = q(*problem);
        return refresh();
    }
    auto port = parsePort(trimmedText(port_));
    if (!port) {
        hint_ = q(port.error());
        return refresh();
    }
    RemoteHost host;
    std::optional<RemoteHost> before;
    if (editingID_)
        if (const RemoteHost* found = store_.host(*editingID_)) before = *found;
    host.id = editingID_.value_or(RemoteHost::newID());
    const std::string label = trimmedText(label_);
    host.label = label.empty() ? destination : label;
    host.sshDestination = destination;
    host.port = *port;
    if (auto v = trimmedText(identity_); !v.empty()) host.identityFile = v;
    if (auto v = trimmedText(appSupport_); !v.empty()) host.remoteAppSupportPath = v;
    const std::string socket = trimmedText(socketPath_);
    host.remoteSocketPath = socket.empty() ? RemoteHost::defaultRemoteSocketPath : socket;
    // The form has no field for it: an edit keeps the Hermes invocation the wizard found.
    if (before) host.hermesExec = before->hermesExec;
    if (auto saved = store_.addOrUpdate(host); !saved) {
        hint_ = q(saved.error());
        return refresh();
    }
    // A tunnel made with the old destination, port or identity would keep using them: the next
    // tunnel is made from the saved record.
    if (before && (before->sshDestination != host.sshDestination || before->port != host.port ||
                   before->identityFile != host.identityFile || before->remoteSocketPath != host.remoteSocketPath))
        tunnels_.remove(host.id);
    resetForm();
}

void RemotesPageController::resetForm() {
    editingID_.reset();
    hint_.reset();
    label_ = destination_ = port_ = identity_ = socketPath_ = appSupport_ = QString();
    refresh();
}

void RemotesPageController::beginEdit(const QString& id) {
    auto host = store_.host(id.toStdString());
    if (!host) return;
    editingID_ = host->id;
    label_ = q(host->label);
    destination_ = q(host->sshDestination);
    port_ = host->port ? QString::number(*host->port) : QString();
    identity_ = q(host->identityFile.value_or(""));
    socketPath_ = q(host->remoteSocketPath);
    appSupport_ = q(host->remoteAppSupportPath.value_or(""));
    hint_.reset();
    refresh();
}

void RemotesPageController::remove(const QString& id) {
    const std::string hostID = id.toStdString();
    tunnels_.remove(hostID);
    if (auto removed = store_.remove(hostID); !removed) actionStatus_[hostID] = removed.error();
    else actionStatus_.erase(hostID);
    if (editingID_ == hostID) resetForm();
    refresh();
}

void RemotesPageController::addHermes() {
    if (addHermes_) addHermes_();
}

void RemotesPageController::connectHermes(const QString& id) {
    auto host = store_.host(id.toStdString());
    if (!host || !connectHermes_) return;
    if (auto command = HermesConnect::sshCommand(*host)) return connectHermes_(*command);
    // A destination or invocation ssh must not be handed: say so instead of doing nothing.
    actionStatus_[host->id] = "Can't connect to Hermes: this host's destination or Hermes command can't be passed to ssh safely.";
    refresh();
}

}  // namespace kestrune
