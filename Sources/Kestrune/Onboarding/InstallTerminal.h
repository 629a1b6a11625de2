#pragma once
// The onboarding window's install shell: one login shell in the terminal-session daemon under a
// fixed pane id, kept for the window's life, into which the agents page types commands.
#include <QObject>
#include <deque>
#include <filesystem>
#include <string>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QTimer;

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
    // Types the terminal form of the catalog's `command` (submitted) under `label`, once the
    // shell shows its prompt: a line typed before it would be echoed by the terminal as it is.
    // False, with nothing typed or recorded, while the shell is not running.
    bool type(const QString& label, const std::string& command);
    // How long the screen rests before a line is typed without a line editor's sign: short once
    // the shell's editor is known to read, long while the shell may still be starting.
    static constexpr int editorRestMs = 300;
    static constexpr int startRestMs = 2000;
    // Rests of a shell without a line editor, the prompt not seen, before a line goes all the same.
    static constexpr int quietRestsLimit = 5;
    // The number of the line typed last; lineEnded names it when it ends.
    int lastRun() const { return runs_; }
    // Ends the shell's pane in the daemon.
    void teardown();

Q_SIGNALS:
    void changed();
    // A typed line ended: "download", "declined" or its exit status (InstallCommand::endedLine).
    void lineEnded(int run, const QString& outcome);

private:
    struct Line {
        std::string command;
        int run = 0;
    };
    // After output, or a rest of it: types the first waiting line if the shell reads one now.
    void typeWhenReady(bool rested);
    // The shell's line editor is reading, its prompt drawn before the cursor.
    bool editorReads(bool rested) const;
    // What the shell is given for one line: a short line running the line's script, or the whole
    // line where no script can be saved.
    std::string lineFor(const std::string& command, int run);

    TerminalHost* host_;
    std::filesystem::path scripts_;
    bool hasRun_ = false;
    bool shellStarted_ = false;
    QString runningLabel_;
    int runs_ = 0;
    std::deque<Line> waiting_;
    QTimer* rest_;
    // The shell has been seen turning bracketed paste on: its line editor says when it reads.
    bool editorSeen_ = false;
    // A line was typed and the editor has not yet taken it (bracketed paste still on).
    bool typedUnaccepted_ = false;
    int quietRests_ = 0;
};

}  // namespace kestrune
