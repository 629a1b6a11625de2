#include "Onboarding/InstallTerminal.h"

#include "Onboarding/InstallCommand.h"

#include <QTimer>
#include <cstdlib>

#include "Support/AtomicFile.h"
#include "Panes/PaneTerminalView.h"
#include "Panes/TerminalHost.h"
#include "Platform/TerminalEmulator.h"
#include "Support/Paths.h"
#include "Workspace/AgentLaunchProfile.h"

namespace kestrune {

InstallTerminal::InstallTerminal(QObject* parent)
    : QObject(parent), host_(new TerminalHost(QString::fromLatin1(paneID), this)), rest_(new QTimer(this)) {
    rest_->setSingleShot(true);
    connect(rest_, &QTimer::timeout, this, [this] { typeWhenReady(true); });
    connect(host_, &TerminalHost::outputShown, this, [this] { typeWhenReady(false); });
    connect(host_, &TerminalHost::statusChanged, this, [this] {
        // A shell that ended runs nothing more of what waited for it.
        if (!shellRunning()) {
            waiting_.clear();
            rest_->stop();
        }
        Q_EMIT changed();
    });
    // Only a mark of a line typed here counts: anything can set the title.
    connect(host_, &TerminalHost::titleChanged, this, [this] {
        auto ended = InstallCommand::endedLine(host_->title().toStdString());
        if (ended && ended->run >= 1 && ended->run <= runs_) {
            typedUnaccepted_ = false;
            Q_EMIT lineEnded(ended->run, QString::fromStdString(ended->outcome));
        }
    });
}

InstallTerminal::~InstallTerminal() {
    std::error_code ec;
    if (!scripts_.empty()) std::filesystem::remove_all(scripts_, ec);
}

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
    waiting_.push_back({command, ++runs_});
    typeWhenReady(false);
    return true;
}

bool InstallTerminal::editorReads(bool rested) const {
    const TerminalEmulator& screen = host_->terminalView()->emulator();
    if (screen.altScreen()) return false;
    const int row = screen.cursorRow(), col = screen.cursorCol();
    const bool prompted = col > 0 && screen.text(row, 0, row, col).find_first_not_of(' ') != std::string::npos;
    // A line editor turns bracketed paste on just before it draws its prompt, and off when it
    // takes a line: a prompt of no text shows as a rest.
    if (editorSeen_) return screen.bracketedPaste() && !typedUnaccepted_ && (prompted || rested);
    // A shell without one reads once it has drawn a prompt and rested, or after a long quiet.
    return rested && (prompted || quietRests_ >= quietRestsLimit);
}

void InstallTerminal::typeWhenReady(bool rested) {
    if (!shellRunning()) return;
    const bool editing = host_->terminalView()->emulator().bracketedPaste();
    editorSeen_ = editorSeen_ || editing;
    if (!editing) typedUnaccepted_ = false;
    if (waiting_.empty()) return;
    quietRests_ = rested ? quietRests_ + 1 : 0;
    if (!editorReads(rested)) {
        // Output starts the rest again. An editor that does not read says so with output when it
        // does, so only its prompt of no text waits for a rest.
        if (!editorSeen_ || (editing && !typedUnaccepted_ && !rested)) rest_->start(editorSeen_ ? editorRestMs : startRestMs);
        return;
    }
    rest_->stop();
    quietRests_ = 0;
    const Line line = waiting_.front();
    waiting_.pop_front();
    typedUnaccepted_ = editorSeen_;
    host_->sendText(lineFor(line.command, line.run), true);
}

std::string InstallTerminal::lineFor(const std::string& command, int run) {
    // The script goes in a folder of this window's own, readable by the user alone; the shell
    // types only the short line that runs it.
    if (scripts_.empty()) {
        std::string pattern = (paths::temporaryDirectory() / "kestrune-install.XXXXXX").string();
        if (::mkdtemp(pattern.data())) scripts_ = pattern;
    }
    if (!scripts_.empty()) {
        const std::filesystem::path file = scripts_ / std::to_string(run);
        auto typed = InstallCommand::typedLine(file.string());
        // The prompt the line is typed after: the screen's last line with text.
        std::string screen = host_->readScreen(4);
        while (!screen.empty() && (screen.back() == '\n' || screen.back() == ' ')) screen.pop_back();
        const std::string prompt = screen.substr(screen.rfind('\n') == std::string::npos ? 0 : screen.rfind('\n') + 1);
        size_t columns = 1;  // the space the shell's prompt leaves after it
        for (const std::string& part : {prompt, typed.value_or("")})
            for (unsigned char ch : part) columns += (ch & 0xC0) != 0x80;
        if (typed && files::writeAtomically(file, InstallCommand::script(command, run, columns), mode_t(0600))) return *typed;
    }
    return InstallCommand::terminalForm(command, run);
}

void InstallTerminal::teardown() {
    waiting_.clear();
    rest_->stop();
    host_->teardown();
    std::error_code ec;
    if (!scripts_.empty()) std::filesystem::remove_all(scripts_, ec);
}

}  // namespace kestrune
