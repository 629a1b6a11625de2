#pragma once
// Notices the end of the local terminal-session daemon the moment it happens (its process ends:
// a crash, a kill), reports it, and starts a new daemon. An end the application asked for (a
// shutdown) is neither reported nor followed by a new daemon. Windows that launch processes hold
// it while they live; with none holding it nothing is watched.
#include <QObject>
#include <QThreadPool>
#include <atomic>
#include <functional>
#include <mutex>
#include <qcoro/qcorotask.h>

class QSocketNotifier;

namespace kestrune {

class DaemonWatch : public QObject {
    Q_OBJECT
public:
    static DaemonWatch& shared();
    ~DaemonWatch() override;

    void retain();
    void release();
    bool watching() const { return pidfd_ >= 0; }
    int watchedPID() const { return pid_; }

    // Any thread: the supervisor reached the daemon of this process id.
    static void daemonAnswered(int pid);
    // Any thread: the daemon is about to be shut down on purpose.
    static void expectEnd();

    // Starts the new daemon; blocking, run off the GUI thread. Tests replace it.
    std::function<bool()> restart;

Q_SIGNALS:
    // At once, on the GUI thread.
    void daemonEnded();
    // When the new daemon answers, or could not be started.
    void daemonRestarted(bool running);

private:
    DaemonWatch();
    void watch(int pid);
    void unwatch();
    void ended();
    QCoro::Task<> askForDaemon();
    QCoro::Task<> startAnother();

    int holders_ = 0;
    int pidfd_ = -1;
    int pid_ = 0;
    QSocketNotifier* notifier_ = nullptr;
    // The daemon calls (hello, a new daemon's start) block: they run here and end with the watch.
    QThreadPool pool_;
    static std::atomic<bool> expectingEnd_;
};

}  // namespace kestrune
