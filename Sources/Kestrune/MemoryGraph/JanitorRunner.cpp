#include "MemoryGraph/JanitorRunner.h"
#include "Support/AppPaths.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>
#include <csignal>
#include <optional>
#include <unistd.h>
#include <utility>

#include "Memory/MemoryServerConfig.h"
#include "Platform/ProcessStart.h"
#include "Support/AtomicFile.h"
#include "Support/Log.h"
#include "Support/LoginEnvironment.h"
#include "Support/LoginShell.h"
#include "Support/Paths.h"
#include "Support/UserDefaults.h"
#include "Themes/PreferenceStores.h"
#include "Workspace/MemoryJanitor.h"

namespace kestrune {

JanitorRunner& JanitorRunner::shared() {
    static auto* runner = new JanitorRunner;
    return *runner;
}

JanitorRunner::JanitorRunner(QObject* parent) : QObject(parent), lastRun_(LaunchPrefsStore::loadLastJanitorRun()) {}

QString JanitorRunner::statusWord() const {
    switch (status_) {
    case Status::idle: return QStringLiteral("idle");
    case Status::running: return QStringLiteral("running");
    case Status::failed: return QStringLiteral("failed");
    }
    return {};
}

// Beside the memory server's log, so an instance with a root of its own keeps it there too.
std::filesystem::path JanitorRunner::logURL() {
    return MemoryServerConfig::logURL(MemoryServerConfig::defaultURL()).parent_path() / "janitor.log";
}

void JanitorRunner::run(Date now, Spawn spawn) {
    if (status_ == Status::running) return;
    status_ = Status::running;
    lastRun_ = now;
    UserDefaults::standard().setDate("Kestrune.lastJanitorRun", now);
    Q_EMIT changed();
    if (!spawn) spawn = processSpawn;
    QPointer<JanitorRunner> self(this);
    spawn(MemoryJanitor::headlessCommand(), logURL(), [self](bool succeeded) {
        if (!self) return;
        self->status_ = succeeded ? Status::idle : Status::failed;
        Q_EMIT self->changed();
    });
}

void JanitorRunner::processSpawn(const std::string& command, const std::filesystem::path& log,
                                 std::function<void(bool)> completion) {
    processSpawnWithin(timeLimitMilliseconds, LoginEnvironment::shared().shell(), command, log, std::move(completion));
}

namespace {

// Started off the GUI thread: Qt's start waits for the shell's exec, which may take seconds.
QCoro::Task<> spawnWithin(int timeLimitMs, std::function<void(QProcess&)> setUp, std::function<void(bool)> completion) {
    QCoro::Task<QProcess*> starting = processstart::start(std::move(setUp), qApp);
    QProcess* process = co_await starting;
    if (!process) co_return;
    auto done = std::make_shared<std::function<void(bool)>>(std::move(completion));
    // Called once, only after the child exited; the process object goes with it.
    auto finish = [done](bool succeeded) {
        if (!*done) return;
        auto call = std::exchange(*done, nullptr);
        call(succeeded);
    };
    auto timedOut = std::make_shared<bool>(false);
    // The child leads its group: the group's id is its pid, kept past its exit.
    auto group = std::make_shared<qint64>(process->processId());
    auto* limit = new QTimer(process);
    limit->setSingleShot(true);
    QObject::connect(limit, &QTimer::timeout, process, [process, group, timedOut, timeLimitMs] {
        log::error("JanitorRunner", "JanitorRunner: ended after " + std::to_string(timeLimitMs / 1000) + " s");
        *timedOut = true;
        if (*group <= 0) return;
        ::kill(-pid_t(*group), SIGTERM);
        // A janitor that ignores the request is killed. The run counts as failed once it exited.
        QTimer::singleShot(2000, process, [group] { ::kill(-pid_t(*group), SIGKILL); });
    });
    const auto ended = [process, finish, group, timedOut](int code, QProcess::ExitStatus status) {
        // What the shell left behind in its group goes with it.
        if (*timedOut && *group > 0) ::kill(-pid_t(*group), SIGKILL);
        finish(!*timedOut && status == QProcess::NormalExit && code == 0);
        process->deleteLater();
    };
    const auto failedToStart = [process, finish] {
        log::error("JanitorRunner", "JanitorRunner: spawn failed: " + process->errorString().toStdString());
        finish(false);
        process->deleteLater();
    };
    QObject::connect(process, &QProcess::finished, process, ended);
    QObject::connect(process, &QProcess::errorOccurred, process, [failedToStart](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) failedToStart();
    });
    if (process->state() == QProcess::NotRunning) {
        // Failed or ended before it was handed over, where no one heard it.
        if (process->error() == QProcess::FailedToStart) failedToStart();
        else ended(process->exitCode(), process->exitStatus());
        co_return;
    }
    limit->start(timeLimitMs);
}

}  // namespace

void JanitorRunner::processSpawnWithin(int timeLimitMs, const std::string& shell, const std::string& command,
                                       const std::filesystem::path& log, std::function<void(bool)> completion) {
    const QString program = QString::fromStdString(shell);
    // The environment of a terminal pane's shell once it is known; until then the login shell
    // sets up what it can.
    auto environment = LoginEnvironment::shared().settledValue();
    QStringList arguments;
    for (const auto& word : loginshell::commandArguments(shell, command, environment ? "-c" : "-lc"))
        arguments << QString::fromStdString(word);
    std::optional<QProcessEnvironment> variables;
    if (environment) {
        variables.emplace();
        for (const auto& [name, value] : *environment) variables->insert(QString::fromStdString(name), QString::fromStdString(value));
    }
    const QString home = QString::fromStdString(paths::home().string());
    spawnWithin(timeLimitMs, [program, arguments, variables, home, log](QProcess& process) {
        process.setProgram(program);
        process.setArguments(arguments);
        if (variables) process.setProcessEnvironment(*variables);
        process.setWorkingDirectory(home);
        // Nothing to read: a child that reads its input gets end-of-file rather than waiting on a
        // pipe no one writes to.
        process.setStandardInputFile(QProcess::nullDevice());
        // Its own process group, so that the time limit ends the shell and everything it started.
        process.setChildProcessModifier([] { ::setpgid(0, 0); });
        (void)files::makePrivateFolder(log.parent_path());
        // Only the latest run's output is kept. A log that cannot be made leaves the output where
        // the application's goes rather than stopping the run.
        QFile logFile(QString::fromStdString(log.string()));
        if (logFile.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            logFile.close();
            process.setStandardOutputFile(logFile.fileName(), QIODevice::Truncate);
            process.setProcessChannelMode(QProcess::MergedChannels);
        } else {
            process.setProcessChannelMode(QProcess::ForwardedChannels);
        }
    }, std::move(completion));
}

}  // namespace kestrune
