#include "Onboarding/InstallTerminal.h"

#include "Panes/PaneTerminalView.h"
#include "Panes/TerminalHost.h"
#include "Support/Paths.h"
#include "Workspace/AgentLaunchProfile.h"

namespace kestrune {

InstallTerminal::InstallTerminal(QObject* parent)
    : QObject(parent), host_(new TerminalHost(QString::fromLatin1(paneID), this)) {
    connect(host_, &TerminalHost::statusChanged, this, &InstallTerminal::changed);
}

InstallTerminal::~InstallTerminal() = default;

PaneTerminalView* InstallTerminal::terminalView() const { return host_->terminalView(); }

bool InstallTerminal::shellRunning() const { return host_->status().kind == TerminalHost::Status::Kind::running; }

void InstallTerminal::startShellIfNeeded() {
    if (shellStarted_) return;
    shellStarted_ = true;
    for (const auto& profile : AgentLaunchProfile::defaultProfiles()) {
        if (profile.id != "terminal") continue;
        AgentLaunchProfile::LaunchOptions options;
        options.workspacePath = paths::home().string();
        host_->start(profile.launchSpec(options), {}, std::nullopt);
        return;
    }
}

bool InstallTerminal::type(const QString& label, const std::string& command) {
    startShellIfNeeded();
    if (!shellRunning()) return false;
    hasRun_ = true;
    runningLabel_ = label;
    Q_EMIT changed();
    host_->sendText(command, true);
    return true;
}

void InstallTerminal::teardown() { host_->teardown(); }

}  // namespace kestrune
