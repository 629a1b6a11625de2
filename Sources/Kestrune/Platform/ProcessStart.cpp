#include "Platform/ProcessStart.h"

#include <QCoroFuture>
#include <QPromise>
#include <QThread>
#include <utility>

#include "Platform/PoolWork.h"

namespace kestrune::processstart {

QThreadPool& pool() {
    // A few starts may each be held in a slow exec at once; their threads are kept.
    static QThreadPool* threads = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(4);
        p->setExpiryTimeout(-1);
        return p;
    }();
    return *threads;
}

QCoro::Task<QProcess*> start(std::function<void(QProcess&)> setUp, QPointer<QObject> owner) {
    QThread* target = QThread::currentThread();
    QFuture<QProcess*> starting = onPool([setUp = std::move(setUp), target] {
        auto* process = new QProcess;
        setUp(*process);
        process->start();
        process->moveToThread(target);
        return process;
    }, pool(), "ProcessStart");
    QProcess* process = co_await starting;
    if (!owner) {
        // Nothing is left to hear of it: it ends, and goes once its end is heard.
        QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
        QObject::connect(process, &QProcess::errorOccurred, process, [process](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart) process->deleteLater();
        });
        if (process->state() == QProcess::NotRunning) process->deleteLater();
        else process->kill();
        co_return nullptr;
    }
    process->setParent(owner);
    co_return process;
}

QCoro::Task<bool> started(QPointer<QProcess> process) {
    if (process && process->state() == QProcess::Starting) {
        // Told once the start is decided, or with the process: either way the wait ends. A future
        // resumes this from the event loop, never from inside the signal or the destructor.
        auto promise = std::make_shared<QPromise<void>>();
        promise->start();
        const auto tell = [promise] {
            if (!promise->future().isFinished()) promise->finish();
        };
        QObject::connect(process, &QProcess::stateChanged, process, [tell](QProcess::ProcessState state) {
            if (state != QProcess::Starting) tell();
        });
        QObject::connect(process, &QObject::destroyed, tell);
        QFuture<void> told = promise->future();
        co_await told;
    }
    co_return process && process->state() == QProcess::Running;
}

QCoro::Task<bool> startDetached(QString program, QStringList arguments) {
    QFuture<bool> starting = onPool([program = std::move(program), arguments = std::move(arguments)] {
        return QProcess::startDetached(program, arguments);
    }, pool(), "ProcessStart");
    co_return co_await starting;
}

}  // namespace kestrune::processstart
