#include "MemoryGraph/JanitorRunner.h"

#include <QProcess>

#include "Memory/MemoryServerConfig.h"
#include "Support/Log.h"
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

std::filesystem::path JanitorRunner::logURL() { return MemoryServerConfig::defaultURL().parent_path() / "janitor.log"; }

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
    auto* process = new QProcess;
    process->setProgram(QStringLiteral("/bin/zsh"));
    process->setArguments({QStringLiteral("-lc"), QString::fromStdString(command)});
    process->setWorkingDirectory(QString::fromStdString(paths::home().string()));
    std::error_code ec;
    std::filesystem::create_directories(log.parent_path(), ec);
    process->setStandardOutputFile(QString::fromStdString(log.string()), QIODevice::Truncate);
    process->setProcessChannelMode(QProcess::MergedChannels);
    auto done = std::make_shared<std::function<void(bool)>>(std::move(completion));
    QObject::connect(process, &QProcess::finished, process, [process, done](int code, QProcess::ExitStatus status) {
        (*done)(status == QProcess::NormalExit && code == 0);
        process->deleteLater();
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [process, done](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart) return;
        log::error("JanitorRunner", "JanitorRunner: spawn failed: " + process->errorString().toStdString());
        (*done)(false);
        process->deleteLater();
    });
    process->start();
}

}  // namespace kestrune
