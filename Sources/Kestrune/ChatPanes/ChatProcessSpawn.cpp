#include "ChatPanes/ChatProcessSpawn.h"

#include <QPointer>
#include <QProcess>
#include <QTimer>
#include <memory>

#include "Support/Paths.h"
#include "Support/Unicode.h"

namespace kestrune {

namespace {

constexpr size_t stderrTailBytes = 400;

struct Run {
    QByteArray pending;  // standard output after the last line feed
    QByteArray errorTail;
    bool ended = false;
    ChatLineHandler onLine;
    ChatExitHandler onExit;
};

// Invalid bytes become U+FFFD, so every handler sees valid UTF-8.
std::string repaired(const QByteArray& bytes) { return QString::fromUtf8(bytes).toStdString(); }

void deliverLines(Run& run, bool atEnd) {
    while (true) {
        qsizetype nl = run.pending.indexOf('\n');
        if (nl < 0) break;
        QByteArray line = run.pending.left(nl);
        run.pending.remove(0, nl + 1);
        if (run.onLine) run.onLine(repaired(line));
    }
    if (atEnd && !run.pending.isEmpty()) {
        QByteArray rest = run.pending;
        run.pending.clear();
        if (run.onLine) run.onLine(repaired(rest));
    }
}

}  // namespace

ChatCancel ChatProcessSpawn::standard(const std::string& command, ChatLineHandler onLine, ChatExitHandler onExit) {
    auto run = std::make_shared<Run>();
    run->onLine = std::move(onLine);
    run->onExit = std::move(onExit);
    auto* process = new QProcess;
    process->setProgram("/bin/zsh");
    process->setArguments({"-lc", QString::fromStdString(command)});
    process->setWorkingDirectory(QString::fromStdString(paths::home().string()));
    process->setStandardInputFile(QProcess::nullDevice());

    auto finish = [run, process](int32_t status) {
        if (run->ended) return;
        run->ended = true;
        run->pending += process->readAllStandardOutput();
        deliverLines(*run, true);
        run->errorTail += process->readAllStandardError();
        if (run->errorTail.size() > qsizetype(stderrTailBytes)) run->errorTail = run->errorTail.right(stderrTailBytes);
        std::string tail = unicode::trimmed(repaired(run->errorTail));
        if (run->onExit) run->onExit(status, tail);
        process->deleteLater();
    };
    QObject::connect(process, &QProcess::readyReadStandardOutput, process, [run, process] {
        if (run->ended) return;
        run->pending += process->readAllStandardOutput();
        deliverLines(*run, false);
    });
    QObject::connect(process, &QProcess::readyReadStandardError, process, [run, process] {
        run->errorTail += process->readAllStandardError();
        if (run->errorTail.size() > qsizetype(4 * stderrTailBytes)) run->errorTail = run->errorTail.right(stderrTailBytes);
    });
    QObject::connect(process, &QProcess::finished, process, [finish](int code, QProcess::ExitStatus status) {
        finish(status == QProcess::NormalExit ? int32_t(code) : int32_t(-1));
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [run, process](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart || run->ended) return;
        run->ended = true;
        std::string reason = "spawn failed: " + process->errorString().toStdString();
        QTimer::singleShot(0, [run, reason] {
            if (run->onExit) run->onExit(-1, reason);
        });
        process->deleteLater();
    });
    process->start();

    QPointer<QProcess> guard(process);
    return [guard, run] {
        if (!guard || run->ended) return;
        if (guard->state() != QProcess::NotRunning) guard->terminate();
    };
}

}  // namespace kestrune
