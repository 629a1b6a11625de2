#include "Onboarding/InstallTerminal.h"

#include "Onboarding/InstallCommand.h"
#include "Panes/PaneTerminalView.h"
#include "Panes/TerminalHost.h"
#include "Support/Paths.h"
#include "Workspace/AgentLaunchProfile.h"

namespace kestrune {

InstallTerminal::InstallTerminal(QObject* parent)
    : QObject(parent), host_(new TerminalHost(QString::fromLatin1(paneID), this)) {
    connect(host_, &TerminalHost::statusChanged, this, &InstallTerminal::changed);
    // Only a mark of a line typed here counts: anything can set the title.
    connect(host_, &TerminalHost::titleChanged, this, [this] {
        auto ended = InstallCommand::endedLine(host_->title().toStdString());
        if (ended && ended->run >= 1 && ended->run <= runs_)
            Q_EMIT lineEnded(ended->run, QString::fromStdString(ended->outcome));
    });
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
    host_->sendText(InstallCommand::terminalForm(command, ++runs_), true);
    return true;
}

void InstallTerminal::teardown() { host_->teardown(); }

}  // namespace kestrune
