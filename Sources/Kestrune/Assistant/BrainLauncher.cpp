#include "Assistant/BrainLauncher.h"

#include <QPointer>
#include <QProcess>
#include <QTimer>
#include <memory>

#include <signal.h>
#include <unistd.h>

#include "Support/LoginShell.h"
#include "Support/Paths.h"
#include "Support/Unicode.h"

namespace kestrune::BrainLauncher {

namespace {

constexpr qsizetype stderrTailBytes = 400;

struct Run {
    QByteArray pending;  // standard output after the last line feed
    QByteArray errorTail;
    bool ended = false;
    BrainLineHandler onLine;
    BrainExitHandler onExit;
};

// Invalid bytes become U+FFFD, so every handler sees valid UTF-8.
std::string repaired(const QByteArray& bytes) { return QString::fromUtf8(bytes).toStdString(); }

void deliverCompleteLines(Run& run) {
    for (qsizetype nl; !run.ended && (nl = run.pending.indexOf('\n')) >= 0;) {
        const QByteArray line = run.pending.left(nl);
        run.pending.remove(0, nl + 1);
        if (run.onLine) run.onLine(repaired(line));
    }
}

void keepErrorTail(Run& run, const QByteArray& more) {
    run.errorTail += more;
    if (run.errorTail.size() > 4 * stderrTailBytes) run.errorTail = run.errorTail.right(stderrTailBytes);
}

// The whole process group: a command such as "cd x && program" leaves the program as a child
// of the shell, and it has to stop with it.
void terminateGroup(QProcess& process) {
    if (process.state() == QProcess::NotRunning) return;
    const qint64 pid = process.processId();
    if (pid > 0 && ::kill(-pid_t(pid), SIGTERM) == 0) return;
    process.terminate();
}

QProcess* start(const std::string& command, const std::shared_ptr<Run>& run, bool keepInputOpen) {
    auto* process = new QProcess;
    const Invocation how = invocation(command);
    process->setProgram(how.program);
    process->setArguments(how.arguments);
    if (how.environment) process->setProcessEnvironment(*how.environment);
    process->setWorkingDirectory(QString::fromStdString(paths::home().string()));
    process->setChildProcessModifier([] { ::setpgid(0, 0); });
    if (!keepInputOpen) process->setStandardInputFile(QProcess::nullDevice());

    QObject::connect(process, &QProcess::readyReadStandardOutput, process, [run, process] {
        if (run->ended) return;
        run->pending += process->readAllStandardOutput();
        deliverCompleteLines(*run);
    });
    QObject::connect(process, &QProcess::readyReadStandardError, process,
                     [run, process] { keepErrorTail(*run, process->readAllStandardError()); });
    QObject::connect(process, &QProcess::finished, process, [run, process](int code, QProcess::ExitStatus) {
        if (run->ended) return;
        run->pending += process->readAllStandardOutput();
        keepErrorTail(*run, process->readAllStandardError());
        run->ended = true;
        const QByteArray rest = run->pending;
        run->pending.clear();
        for (const QByteArray& piece : rest.split('\n'))
            if (!piece.isEmpty() && run->onLine) run->onLine(repaired(piece));
        const std::string tail = unicode::trimmed(repaired(run->errorTail.right(stderrTailBytes)));
        if (run->onExit) run->onExit(int32_t(code), tail);
        run->onLine = nullptr;
        run->onExit = nullptr;
        process->deleteLater();
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [run, process](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart || run->ended) return;
        run->ended = true;
        const std::string reason = "spawn failed: " + process->errorString().toStdString();
        QTimer::singleShot(0, [run, reason] {
            if (run->onExit) run->onExit(-1, reason);
            run->onLine = nullptr;
            run->onExit = nullptr;
        });
        process->deleteLater();
    });
    process->start();
    return process;
}

BrainTerminate terminator(QProcess* process, const std::shared_ptr<Run>& run) {
    QPointer<QProcess> guard(process);
    return [guard, run] {
        if (guard && !run->ended) terminateGroup(*guard);
    };
}

}  // namespace

std::optional<std::string>& cachedLoginPATH() {
    static std::optional<std::string> path;
    return path;
}

bool& pathResolutionStarted() {
    static bool started = false;
    return started;
}

void warmLoginPATH() {
    auto* shell = new QProcess;
    const std::string& user = loginshell::userShell();
    shell->setProgram(QString::fromStdString(user));
    QStringList arguments;
    for (const auto& word : loginshell::commandArguments(user, "printf %s \"$PATH\"", "-lc")) arguments << QString::fromStdString(word);
    shell->setArguments(arguments);
    shell->setWorkingDirectory(QString::fromStdString(paths::home().string()));
    shell->setStandardInputFile(QProcess::nullDevice());
    shell->setStandardErrorFile(QProcess::nullDevice());
    QObject::connect(shell, &QProcess::finished, shell, [shell](int, QProcess::ExitStatus) {
        const std::string path = unicode::trimmed(repaired(shell->readAllStandardOutput()));
        if (!path.empty()) cachedLoginPATH() = path;
        shell->deleteLater();
    });
    QObject::connect(shell, &QProcess::errorOccurred, shell, [shell](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) shell->deleteLater();
    });
    shell->start();
}

Invocation invocation(const std::string& command) {
    Invocation how{"/bin/sh", {}, std::nullopt};
    const QString line = QString::fromStdString(command);
    if (const auto& path = cachedLoginPATH()) {
        // The login environment is already known: the POSIX command needs no login shell.
        how.arguments = {"-c", line};
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("PATH", QString::fromStdString(*path));
        how.environment = environment;
    } else {
        const std::string& user = loginshell::userShell();
        how.program = QString::fromStdString(user);
        for (const auto& word : loginshell::commandArguments(user, command, "-lc"))
            how.arguments << QString::fromStdString(word);
    }
    return how;
}

BrainTerminate spawnOneShot(const AssistantCommand& command, BrainLineHandler onLine, BrainExitHandler onExit) {
    auto run = std::make_shared<Run>();
    run->onLine = std::move(onLine);
    run->onExit = std::move(onExit);
    QProcess* process = start(command.line, run, true);
    if (run->ended) return [] {};
    process->write(QByteArray::fromStdString(command.standardInput));
    process->closeWriteChannel();
    return terminator(process, run);
}

BrainSession spawnPersistent(const std::string& command, BrainLineHandler onLine, BrainExitHandler onExit) {
    auto run = std::make_shared<Run>();
    run->onLine = std::move(onLine);
    run->onExit = std::move(onExit);
    QProcess* process = start(command, run, true);
    if (run->ended) return {[](const std::string&) {}, [] {}};
    QPointer<QProcess> guard(process);
    // A process that has gone drops the line; its exit report ends the turn.
    auto write = [guard, run](const std::string& line) {
        if (!guard || run->ended || guard->state() == QProcess::NotRunning) return;
        guard->write(QByteArray::fromStdString(line + "\n"));
    };
    return {write, terminator(process, run)};
}

}  // namespace kestrune::BrainLauncher
