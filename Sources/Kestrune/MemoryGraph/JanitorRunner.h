#pragma once
// Runs the daily memory janitor: at most one run at a time, the start of the last run kept in
// "Kestrune.lastJanitorRun", the run's output in "janitor.log" beside the memory-server
// configuration. Used on the GUI thread.
#include <QObject>
#include <QPointer>
#include <QString>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "Support/Dates.h"

namespace kestrune {

class JanitorRunner : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString status READ statusWord NOTIFY changed)
public:
    enum class Status { idle, running, failed };
    // Starts the command with its output in the log; calls the completion once on the GUI thread.
    using Spawn = std::function<void(const std::string& command, const std::filesystem::path& log,
                                     std::function<void(bool succeeded)> completion)>;

    static JanitorRunner& shared();
    explicit JanitorRunner(QObject* parent = nullptr);

    Status status() const { return status_; }
    QString statusWord() const;
    std::optional<Date> lastRun() const { return lastRun_; }
    // Ignored while a run is going on.
    void run(Date now, Spawn spawn = {});

    static std::filesystem::path logURL();
    // A janitor that runs longer than this is ended and counts as failed.
    static constexpr int timeLimitMilliseconds = 30 * 60 * 1000;
    // "<login shell> -lc <command>" in the home folder, with its output in the log; ended past
    // the time limit.
    static void processSpawn(const std::string& command, const std::filesystem::path& log,
                             std::function<void(bool)> completion);
    static void processSpawnWithin(int timeLimitMs, const std::string& shell, const std::string& command,
                                   const std::filesystem::path& log, std::function<void(bool)> completion);

Q_SIGNALS:
    void changed();

private:
    Status status_ = Status::idle;
    std::optional<Date> lastRun_;
};

}  // namespace kestrune
