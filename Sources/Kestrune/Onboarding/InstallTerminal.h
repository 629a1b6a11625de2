#pragma once
// The onboarding window's install shell: one login shell in the terminal-session daemon under a
// fixed pane id, kept for the window's life, into which the agents page types commands.
#include <QObject>
#include <filesystem>
#include <string>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace kestrune {

class TerminalHost;
class PaneTerminalView;

class InstallTerminal : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the onboarding window")
    Q_PROPERTY(bool hasRun READ hasRun NOTIFY changed)
    Q_PROPERTY(QString runningLabel READ runningLabel NOTIFY changed)
    Q_PROPERTY(bool shellRunning READ shellRunning NOTIFY changed)
    Q_PROPERTY(kestrune::PaneTerminalView* terminalView READ terminalView CONSTANT)
    Q_MOC_INCLUDE("Panes/PaneTerminalView.h")
public:
    static constexpr const char* paneID = "onboarding-install-terminal";

    explicit InstallTerminal(QObject* parent = nullptr);
    ~InstallTerminal() override;

    TerminalHost& host() { return *host_; }
    PaneTerminalView* terminalView() const;
    bool hasRun() const { return hasRun_; }
    QString runningLabel() const { return runningLabel_; }
    bool shellRunning() const;

    // Starts the login shell in the home folder on the first call only; a failed start is not retried.
    Q_INVOKABLE void startShellIfNeeded();
    // Types the terminal form of the catalog's `command` (submitted) under `label`. False, with
    // nothing typed or recorded, while the shell is not running.
    bool type(const QString& label, const std::string& command);
    // The number of the line typed last; lineEnded names it when it ends.
    int lastRun() const { return runs_; }
    // Ends the shell's pane in the daemon.
    void teardown();

Q_SIGNALS:
    void changed();
    // A typed line ended: "download", "declined" or its exit status (InstallCommand::endedLine).
    void lineEnded(int run, const QString& outcome);

private:
    // What the shell is given for one line: a short line running the line's script, or the whole
    // line where no script can be saved.
    std::string lineFor(const std::string& command, int run);

    TerminalHost* host_;
    std::filesystem::path scripts_;
    bool hasRun_ = false;
    bool shellStarted_ = false;
    QString runningLabel_;
    int runs_ = 0;
};

}  // namespace kestrune
