#include "MemoryGraph/JanitorRunner.h"
#include "Support/AppPaths.h"

#include <QFile>
#include <QProcess>
#include <QTimer>
#include <csignal>
#include <unistd.h>
#include <utility>

#include "Memory/MemoryServerConfig.h"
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

void JanitorRunner::processSpawnWithin(int timeLimitMs, const std::string& shell, const std::string& command,
                                       const std::filesystem::path& log, std::function<void(bool)> completion) {
    auto* process = new QProcess;
    process->setProgram(QString::fromStdString(shell));
    // The environment of a terminal pane's shell once it is known; until then the login shell
    // sets up what it can.
    auto environment = LoginEnvironment::shared().settledValue();
    QStringList arguments;
    for (const auto& word : loginshell::commandArguments(shell, command, environment ? "-c" : "-lc"))
        arguments << QString::fromStdString(word);
    process->setArguments(arguments);
    if (environment) {
        QProcessEnvironment variables;
        for (const auto& [name, value] : *environment) variables.insert(QString::fromStdString(name), QString::fromStdString(value));
        process->setProcessEnvironment(variables);
    }
    process->setWorkingDirectory(QString::fromStdString(paths::home().string()));
    // Nothing to read: a child that reads its input gets end-of-file rather than waiting on a pipe
    // no one writes to.
    process->setStandardInputFile(QProcess::nullDevice());
    // Its own process group, so that the time limit ends the shell and everything it started.
    process->setChildProcessModifier([] { ::setpgid(0, 0); });
    (void)files::makePrivateFolder(log.parent_path());
    // Only the latest run's output is kept. A log that cannot be made leaves the output where
    // the application's goes rather than stopping the run.
    QFile logFile(QString::fromStdString(log.string()));
    if (logFile.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        logFile.close();
        process->setStandardOutputFile(logFile.fileName(), QIODevice::Truncate);
        process->setProcessChannelMode(QProcess::MergedChannels);
    } else {
        process->setProcessChannelMode(QProcess::ForwardedChannels);
    }
    auto done = std::make_shared<std::function<void(bool)>>(std::move(completion));
    // Called once, only after the child exited; the process object goes with it.
    auto finish = [done](bool succeeded) {
        if (!*done) return;
        auto call = std::exchange(*done, nullptr);
        call(succeeded);
    };
    auto timedOut = std::make_shared<bool>(false);
    // The child leads its group: the group's id is its pid, kept past its exit.
    auto group = std::make_shared<qint64>(0);
    QObject::connect(process, &QProcess::started, process, [process, group] { *group = process->processId(); });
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
    QObject::connect(process, &QProcess::finished, process, [process, finish, group, timedOut](int code, QProcess::ExitStatus status) {
        // What the shell left behind in its group goes with it.
        if (*timedOut && *group > 0) ::kill(-pid_t(*group), SIGKILL);
        finish(!*timedOut && status == QProcess::NormalExit && code == 0);
        process->deleteLater();
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [process, finish](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart) return;
        log::error("JanitorRunner", "JanitorRunner: spawn failed: " + process->errorString().toStdString());
        finish(false);
        process->deleteLater();
    });
    limit->start(timeLimitMs);
    process->start();
}

}  // namespace kestrune
