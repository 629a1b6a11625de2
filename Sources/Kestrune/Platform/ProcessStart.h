#pragma once
// QProcess (Qt 6.4) starts its child with vfork: start() returns only once the child's exec is
// done, which on a busy machine or a slow file system takes seconds. Started here, the child is
// made and started on a thread of its own and handed back to the caller's thread, which then
// awaits the start's outcome instead of waiting for it.
#include <QPointer>
#include <QProcess>
#include <QThreadPool>
#include <functional>

#include <QCoroTask>

namespace kestrune::processstart {

// The threads children are started on. They never end before the application does, so a child
// that asked to end with the thread that started it (PR_SET_PDEATHSIG) lives as long as the
// application, as one started on the GUI thread does.
QThreadPool& pool();

// A QProcess made on pool(), set up there by `setUp` (which must hold what it uses, not borrow
// it from the caller's thread), started, and handed to the calling thread with `owner` as its
// parent. It is then still starting, running, or not running (it failed to start or already
// ended); nothing it emitted before it was handed over is heard. Nullptr when `owner` went
// meanwhile: the child is then ended and goes by itself.
QCoro::Task<QProcess*> start(std::function<void(QProcess&)> setUp, QPointer<QObject> owner);

// Until the process is no longer starting: true when it runs, false when it failed to start or
// already ended, or went meanwhile.
QCoro::Task<bool> started(QPointer<QProcess> process);

// QProcess::startDetached on pool(): it too returns only once the child's exec is done.
QCoro::Task<bool> startDetached(QString program, QStringList arguments);

}  // namespace kestrune::processstart
