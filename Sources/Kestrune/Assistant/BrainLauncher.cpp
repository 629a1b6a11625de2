#include "Assistant/BrainLauncher.h"

#include <QPointer>
#include <QProcess>
#include <QCoreApplication>
#include <QCoroTask>
#include <QTimer>
#include <memory>
#include <utility>
#include <vector>

#include <signal.h>
#include <unistd.h>

#include "Platform/PoolWork.h"
#include "Platform/ProcessStart.h"
#include "Support/LoginEnvironment.h"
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

// What a run hears of its process, from the moment it is handed over.
void hear(QProcess* process, const std::shared_ptr<Run>& run) {
    const auto readOutput = [run, process] {
        if (run->ended) return;
        run->pending += process->readAllStandardOutput();
        deliverCompleteLines(*run);
    };
    const auto ended = [run, process](int code) {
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
    };
    const auto failedToStart = [run, process] {
        if (run->ended) return;
        run->ended = true;
        const std::string reason = "spawn failed: " + process->errorString().toStdString();
        QTimer::singleShot(0, [run, reason] {
            if (run->onExit) run->onExit(-1, reason);
            run->onLine = nullptr;
            run->onExit = nullptr;
        });
        process->deleteLater();
    };
    QObject::connect(process, &QProcess::readyReadStandardOutput, process, readOutput);
    QObject::connect(process, &QProcess::readyReadStandardError, process,
                     [run, process] { keepErrorTail(*run, process->readAllStandardError()); });
    QObject::connect(process, &QProcess::finished, process, [ended](int code, QProcess::ExitStatus) { ended(code); });
    QObject::connect(process, &QProcess::errorOccurred, process, [failedToStart](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) failedToStart();
    });
    // What it did before it was handed over was heard by no one.
    if (process->state() == QProcess::NotRunning) {
        if (process->error() == QProcess::FailedToStart) failedToStart();
        else ended(process->exitCode());
        return;
    }
    if (process->bytesAvailable() > 0) readOutput();
    keepErrorTail(*run, process->readAllStandardError());
}

// One start of a command: waiting for the login environment, then its process.
struct Launch {
    std::string command;
    std::shared_ptr<Run> run;
    QPointer<QProcess> process;
    bool started = false;
    bool starting = false;  // its process not handed over yet
    bool stopped = false;  // stopped before it started
    QByteArray input;      // written once it starts
    bool closeInput = false;
};

std::vector<std::function<void()>>& waitingForEnvironment() {
    static std::vector<std::function<void()>> waiting;
    return waiting;
}

bool& warming() {
    static bool busy = false;
    return busy;
}

// Runs `then` on the GUI thread once the login environment is known (at once when it is).
void whenEnvironmentKnown(std::function<void()> then) {
    if (LoginEnvironment::shared().settled()) return then();
    waitingForEnvironment().push_back(std::move(then));
    warmLoginEnvironment();
}

// Started off the GUI thread: Qt's start returns only once the shell's exec is done.
QCoro::Task<> start(std::shared_ptr<Launch> launch) {
    const Invocation how = invocation(launch->command);
    std::function<void(QProcess&)> setUp = [how, home = QString::fromStdString(paths::home().string())](QProcess& process) {
        process.setProgram(how.program);
        process.setArguments(how.arguments);
        if (how.environment) process.setProcessEnvironment(*how.environment);
        process.setWorkingDirectory(home);
        process.setChildProcessModifier([] { ::setpgid(0, 0); });
    };
    launch->starting = true;
    QCoro::Task<QProcess*> starting = processstart::start(std::move(setUp), qApp);
    QProcess* process = co_await starting;
    launch->starting = false;
    if (!process) co_return;
    hear(process, launch->run);
    if (launch->run->ended) co_return;
    launch->process = process;
    // Stopped while it was starting: it goes now, and ends as a stopped one.
    if (launch->stopped) {
        terminateGroup(*process);
        co_return;
    }
    if (!launch->input.isEmpty()) process->write(launch->input);
    launch->input.clear();
    if (launch->closeInput) process->closeWriteChannel();
}

void begin(const std::shared_ptr<Launch>& launch) {
    whenEnvironmentKnown([launch] {
        if (launch->stopped || launch->started) return;
        launch->started = true;
        start(launch);
    });
}

BrainTerminate terminator(const std::shared_ptr<Launch>& launch) {
    return [launch] {
        const std::shared_ptr<Run>& run = launch->run;
        if (run->ended) return;
        if (launch->started) {
            if (launch->process) terminateGroup(*launch->process);
            else if (launch->starting) launch->stopped = true;  // ended once it is handed over
            return;
        }
        // Stopped while it waited for the environment: it never runs, and ends as a stopped one.
        launch->stopped = true;
        run->ended = true;
        QTimer::singleShot(0, [run] {
            if (run->onExit) run->onExit(int32_t(SIGTERM), "");
            run->onLine = nullptr;
            run->onExit = nullptr;
        });
    };
}

}  // namespace

void warmLoginEnvironment() {
    if (std::exchange(warming(), true)) return;
    onPool([] { (void)LoginEnvironment::shared().get(); }, *QThreadPool::globalInstance(), "LoginEnvironment").then(qApp, [] {
        warming() = false;
        auto waiting = std::move(waitingForEnvironment());
        waitingForEnvironment().clear();
        for (auto& then : waiting) then();
    });
}

Invocation invocation(const std::string& command) {
    Invocation how{"/bin/sh", {}, std::nullopt};
    const QString line = QString::fromStdString(command);
    if (auto captured = LoginEnvironment::shared().settledValue()) {
        // The login environment is known: the POSIX command needs no login shell.
        how.arguments = {"-c", line};
        QProcessEnvironment environment;
        for (const auto& [name, value] : *captured) environment.insert(QString::fromStdString(name), QString::fromStdString(value));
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
    auto launch = std::make_shared<Launch>();
    launch->command = command.line;
    launch->run = std::make_shared<Run>();
    launch->run->onLine = std::move(onLine);
    launch->run->onExit = std::move(onExit);
    launch->input = QByteArray::fromStdString(command.standardInput);
    launch->closeInput = true;
    begin(launch);
    return terminator(launch);
}

BrainSession spawnPersistent(const std::string& command, BrainLineHandler onLine, BrainExitHandler onExit) {
    auto launch = std::make_shared<Launch>();
    launch->command = command;
    launch->run = std::make_shared<Run>();
    launch->run->onLine = std::move(onLine);
    launch->run->onExit = std::move(onExit);
    begin(launch);
    // A process that has gone drops the line; its exit report ends the turn. Lines written while
    // it waits for the environment go in once it starts.
    auto write = [launch](const std::string& line) {
        if (launch->run->ended) return;
        if (!launch->started || launch->starting) {
            launch->input += QByteArray::fromStdString(line + "\n");
            return;
        }
        if (!launch->process || launch->process->state() == QProcess::NotRunning) return;
        launch->process->write(QByteArray::fromStdString(line + "\n"));
    };
    return {write, terminator(launch)};
}

}  // namespace kestrune::BrainLauncher
