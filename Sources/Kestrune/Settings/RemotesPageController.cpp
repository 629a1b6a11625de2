#include "Settings/RemotesPageController.h"

#include <charconv>
#include <chrono>
#include <thread>

#include <QClipboard>
#include <QCoroFuture>
#include <QCoroSignal>
#include <QGuiApplication>
#include <QPointer>

#include "Agents/HermesConnect.h"
#include "DaemonWire/DaemonPTYClient.h"
#include "Panes/PTYDaemonSupervisor.h"
#include "Platform/PoolWork.h"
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
    pool_.setMaxThreadCount(4);
    refresh();
}

RemotesPageController::~RemotesPageController() {
    gone_->store(true);
    pool_.waitForDone();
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
    // A failure line is stale once the host's tunnel has come up after it.
    for (auto it = failedLine_.begin(); it != failedLine_.end();) {
        SSHTunnel* tunnel = tunnels_.existing(it->first);
        const bool up = tunnel && tunnel->state().phase == SSHTunnel::Phase::connected;
        if (up && it->second) {
            actionStatus_.erase(it->first);
            it = failedLine_.erase(it);
            continue;
        }
        if (!up) it->second = true;
        ++it;
    }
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
    if (field == "endpoint")
        return q(host->port ? host->sshDestination + " \u00b7 port " + std::to_string(*host->port) : host->sshDestination);
    if (field == "status") {
        auto it = actionStatus_.find(host->id);
        return it == actionStatus_.end() ? QString() : q(it->second);
    }
    SSHTunnel* tunnel = tunnels_.existing(host->id);
    const SSHTunnel::State state = tunnel ? tunnel->state() : SSHTunnel::State{};
    using P = SSHTunnel::Phase;
    if (field == "failed") return state.phase == P::failed ? "1" : "";
    // The state text's colour: the status colour of a failed or connected tunnel, else none.
    if (field == "tone") return state.phase == P::failed ? "error" : state.phase == P::connected ? "running" : "";
    // A failed tunnel no longer retries: connecting again is what is left to do.
    if (field == "connect") return state.phase == P::idle || state.phase == P::failed ? "Connect" : "Disconnect";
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
    failedLine_.erase(hostID);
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

namespace kestrune {

namespace {

// Up to `attempts` calls of one daemon method, 200 ms apart; the first answer wins.
template <PTYDaemonMethod M>
std::optional<typename PTYDaemonMethodRecords<M>::Result> remotesAttempt(std::shared_ptr<DaemonPTYClient> client,
                                                                          int attempts,
                                                                          std::shared_ptr<std::atomic<bool>> gone,
                                                                          std::shared_ptr<std::atomic<bool>> stop = nullptr) {
    for (int i = 0; i < attempts && !gone->load() && !(stop && stop->load()); ++i) {
        if (auto answer = client->call<M>(typename PTYDaemonMethodRecords<M>::Params{})) return *answer;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return std::nullopt;
}

}  // namespace

void RemotesPageController::setStatus(const std::string& hostID, std::string text, bool failure) {
    actionStatus_[hostID] = std::move(text);
    failedLine_.erase(hostID);
    if (failure) {
        SSHTunnel* tunnel = tunnels_.existing(hostID);
        failedLine_[hostID] = !tunnel || tunnel->state().phase != SSHTunnel::Phase::connected;
    }
    refresh();
}

void RemotesPageController::connectHost(const QString& id) {
    auto host = store_.host(id.toStdString());
    if (!host) return;
    SSHTunnel* tunnel = tunnels_.tunnel(*host);
    connect(tunnel, &SSHTunnel::stateChanged, this, &RemotesPageController::refresh, Qt::UniqueConnection);
    // The last action's line (the installer's "click Connect") is done with; the state line
    // tells how this one goes.
    actionStatus_.erase(host->id);
    failedLine_.erase(host->id);
    tunnel->connect();
    refresh();
}

void RemotesPageController::disconnectHost(const QString& id) {
    auto host = store_.host(id.toStdString());
    if (!host) return;
    tunnels_.tunnel(*host)->disconnect();
}

std::string RemotesPageController::testText(const PTYHelloResult& hello) {
    size_t running = 0;
    for (const auto& p : hello.panes) running += p.running ? 1 : 0;
    return "Connected \u00b7 protocol v" + std::to_string(hello.protocolVersion) + " \u00b7 " + std::to_string(running) +
           " running / " + std::to_string(hello.panes.size()) + " panes";
}

std::string RemotesPageController::prepareText(const PTYProvisionResult& result) {
    std::string names;
    for (const auto& path : result.paths) {
        if (!names.empty()) names += ", ";
        names += std::filesystem::path(path).filename().string();
    }
    return "Wrote " + std::to_string(result.paths.size()) + " hook artifacts: " + names;
}

std::string RemotesPageController::buildSteps(const RemoteHost& host) {
    return "# On " + host.sshDestination + " (Linux) \u2014 build the daemon there (no cross-compile from here):\n"
           "# 1. Install a C++20 compiler, CMake, Ninja and the daemon's libraries from the distribution's packages, then:\n"
           "mkdir -p ~/.kestrune/src && cd ~/.kestrune/src\n"
           "# 2. Get the source onto the host (scp a tarball of this repo, or git clone if you host it)\n"
           "cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release && cmake --build build --target kestrune-ptyd\n"
           "mkdir -p ~/.kestrune/bin\n"
           "cp build/bin/kestrune-ptyd ~/.kestrune/bin/\n"
           "nohup ~/.kestrune/bin/kestrune-ptyd --socket ~/.kestrune/rezu.sock >/dev/null 2>&1 &\n"
           "# Health check:\n"
           "ls -la ~/.kestrune/rezu.sock\n"
           "# Full guide: docs/remote-daemon-linux.md (note: Linux build is not yet verified on a real host)";
}

void RemotesPageController::testHost(const QString& id) {
    if (auto host = store_.host(id.toStdString())) runTest(*host);
}

void RemotesPageController::prepareHost(const QString& id) {
    if (auto host = store_.host(id.toStdString())) runPrepare(*host);
}

void RemotesPageController::installHost(const QString& id) {
    if (auto host = store_.host(id.toStdString())) runInstall(*host);
}

std::string RemotesPageController::unreachableText(const RemoteHost& host, const std::string& why) {
    const size_t at = host.sshDestination.rfind('@');
    const std::string name = at == std::string::npos ? host.sshDestination : host.sshDestination.substr(at + 1);
    const std::string port = host.port ? std::to_string(*host.port) : std::string("22");
    auto says = [&](const char* text) { return why.find(text) != std::string::npos; };
    if (says("Connection refused"))
        return "Connection refused \u2014 nothing accepts SSH on " + name + " port " + port + ". Check the host and port.";
    if (says("Could not resolve hostname") || says("Name or service not known"))
        return "Host " + name + " was not found. Check the destination.";
    if (says("Permission denied")) return "SSH refused the login to " + host.sshDestination + " \u2014 check SSH keys.";
    if (says("timed out") || says("No route to host") || says("Network is unreachable"))
        return "No answer from " + name + " port " + port + ": " + why;
    if (why.empty() || why == "ssh exited.") return "No response \u2014 check SSH keys and that kestrune-ptyd runs on the host.";
    return "Could not connect: " + why;
}

QCoro::Task<> RemotesPageController::runTest(RemoteHost host) {
    QPointer<RemotesPageController> self(this);
    QPointer<SSHTunnel> tunnel = tunnels_.tunnel(host);
    connect(tunnel, &SSHTunnel::stateChanged, this, &RemotesPageController::refresh, Qt::UniqueConnection);
    using P = SSHTunnel::Phase;
    // A tunnel the test starts is the test's: it does not stay retrying after a failed test.
    const bool startedHere = tunnel->state().phase == P::idle || tunnel->state().phase == P::failed;
    tunnel->connect();
    setStatus(host.id, "Testing\u2026");
    // The test ends when the tunnel fails, not after all its attempts.
    auto failed = std::make_shared<std::atomic<bool>>(false);
    auto watch = connect(tunnel, &SSHTunnel::stateChanged, this, [tunnel, failed] {
        if (tunnel && (tunnel->state().phase == P::failed || tunnel->state().phase == P::reconnecting)) failed->store(true);
    });
    auto work = onPoolOr(std::optional<PTYHelloResult>(), [client = tunnel->client(), n = attempts, gone = gone_, failed] {
        return remotesAttempt<PTYDaemonMethod::hello>(client, n, gone, failed);
    }, pool_, "Remotes test");
    auto hello = co_await work;
    if (!self) co_return;
    disconnect(watch);
    if (hello) {
        setStatus(host.id, testText(*hello));
        co_return;
    }
    const std::string why = tunnel ? tunnel->lastFailure() : std::string();
    if (tunnel && startedHere && tunnel->state().phase != P::connected) tunnel->giveUp();
    setStatus(host.id, unreachableText(host, why), true);
}

QCoro::Task<> RemotesPageController::runPrepare(RemoteHost host) {
    QPointer<RemotesPageController> self(this);
    SSHTunnel* tunnel = tunnels_.tunnel(host);
    tunnel->connect();
    setStatus(host.id, "Preparing\u2026");
    auto work = onPoolOr(std::optional<PTYProvisionResult>(), [client = tunnel->client(), n = attempts, gone = gone_] {
        return remotesAttempt<PTYDaemonMethod::provision>(client, n, gone);
    }, pool_, "Remotes prepare");
    auto result = co_await work;
    if (!self) co_return;
    if (result) setStatus(host.id, prepareText(*result));
    else setStatus(host.id, "Prepare failed \u2014 is the tunnel connected and kestrune-ptyd up to date?", true);
}

QCoro::Task<bool> RemotesPageController::askStop(std::string destination) {
    QPointer<RemotesPageController> self(this);
    // One question at a time: a second reinstall waits for the first answer.
    while (!stopQuestion_.isEmpty()) {
        co_await qCoro(this, &RemotesPageController::stopAnswered);
        if (!self) co_return false;
    }
    stopQuestion_ = q("A daemon is already running on " + destination +
                      ". Reinstalling stops it, and every agent running on that host stops with it.");
    refresh();
    const bool goOn = co_await qCoro(this, &RemotesPageController::stopAnswered);
    co_return goOn;
}

void RemotesPageController::answerStop(bool goOn) {
    if (stopQuestion_.isEmpty()) return;
    stopQuestion_.clear();
    refresh();
    Q_EMIT stopAnswered(goOn);
}

QCoro::Task<> RemotesPageController::runInstall(RemoteHost host) {
    QPointer<RemotesPageController> self(this);
    setStatus(host.id, "Installing\u2026");
    auto installer = std::make_unique<RemoteInstaller>();
    if (installerRun) installer->run = installerRun;
    installer->confirmStop = [this](std::string destination) { return askStop(std::move(destination)); };
    std::optional<std::filesystem::path> binary =
        daemonBinary ? daemonBinary() : PTYDaemonSupervisor::shared().resolveBinary();
    co_await installer->install(host, binary);
    if (!self) co_return;
    using Step = RemoteInstaller::Step;
    const RemoteInstaller::Phase& phase = installer->phase();
    switch (phase.step) {
    case Step::done: setStatus(host.id, phase.text); break;
    case Step::needsManualBuild:
        linuxInstructions_ = q(buildSteps(host));
        setStatus(host.id, "Remote is " + phase.text + " \u2014 build the daemon there (instructions shown).");
        break;
    case Step::failed: setStatus(host.id, "Install failed: " + phase.text); break;
    case Step::idle: setStatus(host.id, "Install cancelled: the running daemon was left alone."); break;
    default: setStatus(host.id, "Install ended unexpectedly."); break;
    }
}

void RemotesPageController::dismissInstructions() {
    if (linuxInstructions_.isEmpty()) return;
    linuxInstructions_.clear();
    refresh();
}

void RemotesPageController::copyInstructions() {
    if (auto* clipboard = QGuiApplication::clipboard()) clipboard->setText(linuxInstructions_);
}

}  // namespace kestrune
