/*
 * Drives a four-step wizard that picks or saves a remote host, runs an installer script against it
 * in a terminal pane, offers key setup and opens a chat pane. primary() dispatches on the current
 * step in flow_, and changed() announces new state. bind() supplies the host store and the pane
 * callbacks that the steps depend on. While the installer runs, a timer reads the pane's screen
 * until a result can be parsed or the run counts as over. provisionHostID_ ties that run's state
 * to one host.
 */
#include "Remote/AddHermesWizardController.h"

#include <charconv>

#include "Remote/RemoteHostStore.h"
#include "Support/Paths.h"
#include "Support/Unicode.h"
#include "Workspace/ShellQuoting.h"

namespace kestrune {

namespace {

QString hermesQ(const std::string& s) { return QString::fromStdString(s); }
std::string hermesTrimmed(const QString& text) { return unicode::trimmed(text.toStdString()); }

}  // namespace

AddHermesWizardController::AddHermesWizardController(QObject* parent) : QObject(parent) {
    poll_.setInterval(pollMilliseconds);
    connect(&poll_, &QTimer::timeout, this, &AddHermesWizardController::pollProvision);
}

void AddHermesWizardController::bind(RemoteHostStore* hosts, std::function<std::string(const std::string&)> addTerminalPane,
                                     std::function<std::optional<std::string>(const std::string&, int)> runningTail,
                                     std::function<std::string(const std::string&, int)> screen) {
    // Without this, a store that was bound earlier would go on triggering changed().
    if (hosts_) disconnect(hosts_, nullptr, this, nullptr);
    hosts_ = hosts;
    if (hosts_) connect(hosts_, &RemoteHostStore::hostsChanged, this, &AddHermesWizardController::changed);
    addTerminalPane_ = std::move(addTerminalPane);
    runningTail_ = std::move(runningTail);
    screen_ = std::move(screen);
    Q_EMIT changed();
}

// The pane receives one command string, so the path, destination and identity file are quoted; the
// port is a number and needs no quotes. A host with port 2222 and no identity file gives a command
// ending in -p 2222.
std::string AddHermesWizardController::installerCommand(const RemoteHost& host, const std::filesystem::path& script) {
    std::string command = "bash " + shellQuoted(script.string()) + " " + shellQuoted(host.sshDestination);
    if (host.port) command += " -p " + std::to_string(*host.port);
    if (host.identityFile && !host.identityFile->empty()) command += " -i " + shellQuoted(*host.identityFile);
    return command;
}

std::optional<std::filesystem::path> AddHermesWizardController::installerScript() const {
    // When set, this callback decides alone: if it yields nothing, the bundled script is not
    // tried.
    if (scriptPath) return scriptPath();
    std::error_code ec;
    auto path = paths::resourcesDirectory() / "scripts/remote-hermes-install.sh";
    // The error_code overload makes a path that cannot be examined count as absent instead of
    // throwing.
    if (std::filesystem::is_regular_file(path, ec)) return path;
    return std::nullopt;
}

QString AddHermesWizardController::stepLine() const {
    static const char* titles[] = {"Host", "Provision", "API keys", "Connect"};
    // step() counts from zero and indexes the titles, so 0 reads as step 1, "Host".
    return hermesQ("Step " + std::to_string(step() + 1) + " of 4 \u00b7 " + titles[step()]);
}

QVariantList AddHermesWizardController::hostItems() const {
    QVariantList out;
    if (hosts_)
        for (const auto& h : hosts_->hosts())
            out << QVariantMap{{"id", hermesQ(h.id)}, {"title", hermesQ(h.label + " \u2014 " + h.sshDestination)}};
    // Added last and without condition, so there is a choice even with no store bound or no host
    // saved.
    out << QVariantMap{{"id", QString(newHostTag)}, {"title", QString("New host\u2026")}};
    return out;
}

void AddHermesWizardController::setHostSelection(const QString& id) {
    if (id == hostSelection_) return;
    hostSelection_ = id;
    Q_EMIT changed();
}

// Looks the id up on each call and returns a copy, which pollProvision() changes before saving. An
// id whose host has left the store gives nullopt.
std::optional<RemoteHost> AddHermesWizardController::currentHost() const {
    if (!currentHostID_ || !hosts_) return std::nullopt;
    if (const RemoteHost* h = hosts_->host(*currentHostID_)) return *h;
    return std::nullopt;
}

QString AddHermesWizardController::provisionIntro() const {
    auto host = currentHost();
    return hermesQ("Runs the installer on " + (host ? host->sshDestination : std::string("the host")) +
                   " in a terminal pane: detect Docker, ship our compose, start the Hermes gateway, then discover how "
                   "to invoke it. Watch the pane for real progress.");
}

QString AddHermesWizardController::provisionMessage() const {
    switch (provision_) {
    case Provision::Running: return "Watching the installer pane for HERMES_EXEC\u2026";
    case Provision::Succeeded: return hermesQ("Discovered Hermes: " + discoveredExec_.value_or(""));
    case Provision::Failed: return "The installer didn't report a working Hermes. Check the pane output.";
    case Provision::Garbled: return "The installer reported an unusable Hermes invocation. Check the pane output.";
    case Provision::NotStarted: return {};
    }
    return {};
}

QString AddHermesWizardController::connectIntro() const {
    auto host = currentHost();
    return hermesQ("Open an interactive Hermes chat pane on " + (host ? host->sshDestination : std::string("the host")) +
                   ". You can reconnect any time from Settings \u25b8 Remotes \u25b8 Connect to Hermes.");
}

QString AddHermesWizardController::primaryTitle() const {
    switch (flow_.step) {
    case AddHermesFlow::Step::host: return "Continue";
    case AddHermesFlow::Step::provision:
        // Back here after a success: on to the keys again rather than a step without a way on.
        if (provision_ == Provision::Succeeded) return "Continue";
        return provision_ == Provision::Failed || provision_ == Provision::Garbled ? "Retry" : "Run installer";
    case AddHermesFlow::Step::keys: return "Continue";
    case AddHermesFlow::Step::connect: return "Open Hermes";
    }
    return {};
}

bool AddHermesWizardController::primaryEnabled() const {
    if (flow_.step != AddHermesFlow::Step::provision) return true;
    if (provision_ == Provision::Running) return false;
    // Only the first run is gated on the script here; a retry relies on the check in
    // runInstaller().
    if (provision_ == Provision::NotStarted) return scriptFound();
    return true;
}

void AddHermesWizardController::setProvision(Provision p) {
    provision_ = p;
    Q_EMIT changed();
}

void AddHermesWizardController::reset() {
    poll_.stop();
    flow_ = {};
    // This value also lets hostStepShown() preselect the first stored host again.
    hostSelection_ = newHostTag;
    newLabel_ = newDestination_ = newPort_ = newIdentity_ = QString();
    hostError_.reset();
    currentHostID_.reset();
    provision_ = Provision::NotStarted;
    provisionPaneID_.reset();
    discoveredExec_.reset();
    provisionHostID_.reset();
    hasSeenRunning_ = false;
    keysLaunched_ = false;
    Q_EMIT changed();
}

void AddHermesWizardController::hostStepShown() {
    if (hostSelection_ == newHostTag && hosts_ && !hosts_->hosts().empty()) {
        hostSelection_ = hermesQ(hosts_->hosts().front().id);
        Q_EMIT changed();
    }
}

// An existing host is taken by its id; a new one is checked, saved and then made current. Refused
// input leaves currentHostID_ and the step alone and puts the reason in hostError_.
void AddHermesWizardController::confirmHost() {
    hostError_.reset();
    if (hostSelection_ != newHostTag) {
        currentHostID_ = hostSelection_.toStdString();
    } else {
        const std::string destination = hermesTrimmed(newDestination_);
        const std::string portText = hermesTrimmed(newPort_);
        // Stays empty when no port is typed, and installerCommand() then adds no -p.
        std::optional<int64_t> port;
        // A destination starting with "-" would reach ssh as an option, which shell quoting does
        // not prevent.
        if (destination.empty()) hostError_ = "Destination (user@host) is required.";
        else if (destination.front() == '-') hostError_ = "Destination must not begin with \"-\".";
        else if (!portText.empty()) {
            // from_chars accepts no leading "+", so the sign is skipped by hand and a minus is
            // caught by the range check. "-5" parses as 5 and gets the range message.
            const size_t start = portText[0] == '+' || portText[0] == '-' ? 1 : 0;
            int64_t value = 0;
            auto [end, ec] = std::from_chars(portText.data() + start, portText.data() + portText.size(), value);
            // Three cases count as not a number: a sign with nothing after it, a value too large
            // for int64_t, and trailing text, as in "22a", where parsing stops at the "a".
            if (start == portText.size() || ec != std::errc() || end != portText.data() + portText.size())
                hostError_ = "Port must be a number.";
            else if (portText[0] == '-' || value < 1 || value > 65535)  // no port ssh can use
                hostError_ = "Port must be between 1 and 65535.";
            else port = value;
        }
        // Leaves before a host is built, so invalid input never reaches the store.
        if (hostError_) return Q_EMIT changed();
        const std::string identity = hermesTrimmed(newIdentity_);
        const std::string label = hermesTrimmed(newLabel_);
        RemoteHost host{RemoteHost::newID(), label.empty() ? destination : label, destination, port,
                        identity.empty() ? std::nullopt : std::optional(identity), std::nullopt,
                        RemoteHost::defaultRemoteSocketPath, std::nullopt};
        if (!hosts_) return;
        if (auto saved = hosts_->addOrUpdate(host); !saved) {
            hostError_ = hermesQ(saved.error());
            return Q_EMIT changed();
        }
        // The later steps work on the host just saved.
        currentHostID_ = host.id;
        hostSelection_ = hermesQ(host.id);
    }
    // An installer run belongs to its host: another host starts provisioning afresh.
    if (provisionHostID_ != currentHostID_) {
        poll_.stop();
        provision_ = Provision::NotStarted;
        provisionPaneID_.reset();
        discoveredExec_.reset();
        hasSeenRunning_ = false;
        keysLaunched_ = false;
        provisionHostID_ = currentHostID_;
    }
    // The host is looked up again because a selected id may no longer be in the store.
    flow_.confirmHost(currentHost().has_value());
    // Back on the same host while its installer still runs: watch that pane again.
    if (flow_.step == AddHermesFlow::Step::provision && provision_ == Provision::Running && provisionPaneID_)
        poll_.start(pollMilliseconds);
    Q_EMIT changed();
}

void AddHermesWizardController::runInstaller() {
    auto host = currentHost();
    auto script = installerScript();
    if (!host || !script || !addTerminalPane_) return;
    discoveredExec_.reset();
    // Left true from an earlier run, this would make an empty screen before the new command starts
    // count as a finished run, and pollProvision() would report Failed.
    hasSeenRunning_ = false;
    provision_ = Provision::Running;
    provisionPaneID_ = addTerminalPane_(installerCommand(*host, *script));
    poll_.setInterval(pollMilliseconds);
    poll_.start();
    Q_EMIT changed();
}

// One timer tick. A parsed result ends in Succeeded; a pane still running, or one with nothing on
// screen yet, waits for the next tick. Anything else means the run ended without a usable result.
void AddHermesWizardController::pollProvision() {
    if (!provisionPaneID_) return;
    const std::string& pane = *provisionPaneID_;
    const std::string screen = screen_ ? screen_(pane, 250) : std::string();
    // Tested before the running check, so a result counts even while the pane is still busy.
    if (auto exec = HermesExec::parse(screen)) {
        poll_.stop();
        // Read afresh from the store, so edits made to the host during the run are kept and only
        // hermesExec changes.
        if (auto host = currentHost()) {
            host->hermesExec = *exec;
            if (hosts_) (void)hosts_->addOrUpdate(*host);
        }
        discoveredExec_ = *exec;
        provision_ = Provision::Succeeded;
        flow_.provisionFinished(true);
        return Q_EMIT changed();
    }
    // Any value here means the command is still running, whatever its text. Once that has been
    // seen, an empty screen no longer counts as not started.
    if (runningTail_ && runningTail_(pane, 1)) {
        hasSeenRunning_ = true;
        return;
    }
    if (!hasSeenRunning_ && screen.empty()) return;  // not started yet
    poll_.stop();
    // The marker without a parsed result means the installer did report something, but in a form
    // that cannot be used.
    setProvision(screen.find(HermesExec::marker) != std::string::npos ? Provision::Garbled : Provision::Failed);
}

// Does not look at keysLaunched_, so the step can be passed without running the key setup.
void AddHermesWizardController::finishKeys() {
    flow_.finishKeys();
    Q_EMIT changed();
}

void AddHermesWizardController::configureKeys() {
    auto host = currentHost();
    if (!host || !addTerminalPane_) return;
    auto command = HermesConnect::sshSetupCommand(*host);
    // With no command for this host, keysLaunched_ stays as it was and no pane opens.
    if (!command) return;
    keysLaunched_ = true;
    (void)addTerminalPane_(*command);
    Q_EMIT changed();
}

bool AddHermesWizardController::openHermes() {
    auto host = currentHost();
    if (!host) return false;
    if (auto command = HermesConnect::sshCommand(*host); command && addTerminalPane_) (void)addTerminalPane_(*command);
    stop();
    return true;
}

// True comes only from the last step, when openHermes() had a host; the other steps return false
// whether or not they moved on.
bool AddHermesWizardController::primary() {
    if (!primaryEnabled()) return false;
    switch (flow_.step) {
    case AddHermesFlow::Step::host: confirmHost(); return false;
    case AddHermesFlow::Step::provision:
        if (provision_ == Provision::Succeeded) {
            // The installer has already succeeded for this host, so the flow advances without a
            // second run.
            flow_.provisionFinished(true);
            Q_EMIT changed();
        } else {
            runInstaller();
        }
        return false;
    case AddHermesFlow::Step::keys: finishKeys(); return false;
    case AddHermesFlow::Step::connect: return openHermes();
    }
    return false;
}

// Stops the polling but keeps provision_ and the pane id, which lets confirmHost() resume watching
// a run that is still going.
void AddHermesWizardController::back() {
    poll_.stop();
    flow_.back();
    Q_EMIT changed();
}

// Ends only the watching; the terminal pane and whatever runs in it are left alone.
void AddHermesWizardController::stop() { poll_.stop(); }

}  // namespace kestrune
