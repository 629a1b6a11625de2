/*
 * Follows one daemon process through a pidfd, which becomes readable when the process ends, so
 * nothing is polled. A pid reaches watch() from the hello sent for the first holder or from
 * daemonAnswered(). ended() drops the watch and, unless the end was expected, emits daemonEnded()
 * and lets startAnother() run `restart` on the pool. The plain members have no lock, so other
 * threads go through the atomic expectingEnd_ or a queued call.
 */
#include "Panes/DaemonWatch.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QPointer>
#include <qcoro/qcorofuture.h>

#include <sys/syscall.h>
#include <unistd.h>

#include "DaemonWire/DaemonPTYClient.h"
#include "Panes/PTYDaemonSupervisor.h"
#include "Platform/PoolWork.h"
#include "Support/Log.h"

namespace kestrune {

namespace {
constexpr std::string_view component = "DaemonWatch";

int openPidfd(int pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
}  // namespace

std::atomic<bool> DaemonWatch::expectingEnd_{false};

DaemonWatch& DaemonWatch::shared() {
    static auto* watch = new DaemonWatch;
    return *watch;
}

DaemonWatch::DaemonWatch() : QObject(QCoreApplication::instance()) {
    restart = [] { return PTYDaemonSupervisor::shared().ensureRunning(); };
}

DaemonWatch::~DaemonWatch() { unwatch(); }

void DaemonWatch::retain() {
    if (holders_++ > 0) return;
    askForDaemon();
}

void DaemonWatch::release() {
    if (holders_ == 0 || --holders_ > 0) return;
    unwatch();
}

QCoro::Task<> DaemonWatch::askForDaemon() {
    // The object may be gone when the wait ends, so `self` is tested before a member is read
    // again.
    QPointer<DaemonWatch> self(this);
    // A daemon already running (panes restored from it) is watched without starting one.
    QFuture<int> asked = onPoolOr(
        0,
        [] {
            auto hello = PTYDaemonSupervisor::shared().client()->hello();
            return hello && hello->protocolVersion == PTYDaemonWire::protocolVersion ? hello->daemonPID : 0;
        },
        pool_, component);
    const int pid = co_await asked;
    if (!self) co_return;
    // During the wait the last holder may have left, or daemonAnswered() may have begun to watch
    // this same pid.
    if (pid > 0 && holders_ > 0 && pid != pid_) watch(pid);
}

void DaemonWatch::daemonAnswered(int pid) {
    if (pid <= 0) return;
    auto* app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(app, [pid] {
        auto& w = shared();
        if (w.holders_ > 0 && pid != w.pid_) w.watch(pid);
    }, Qt::QueuedConnection);
}

void DaemonWatch::expectEnd() { expectingEnd_.store(true); }

void DaemonWatch::watch(int pid) {
    unwatch();
    int fd = openPidfd(pid);
    if (fd < 0) {
        log::error(component, "cannot watch kestrune-ptyd pid " + std::to_string(pid) + ": " + std::strerror(errno));
        return;
    }
    // A flag left from an earlier daemon would make this one's crash look like a shutdown.
    expectingEnd_.store(false);
    pidfd_ = fd;
    pid_ = pid;
    notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &DaemonWatch::ended);
}

void DaemonWatch::unwatch() {
    // The notifier goes before its descriptor is closed, so it never watches a closed or reused
    // number.
    delete notifier_;
    notifier_ = nullptr;
    if (pidfd_ >= 0) ::close(pidfd_);
    pidfd_ = -1;
    pid_ = 0;
}

void DaemonWatch::ended() {
    // Read first, since unwatch() resets pid_ to 0.
    int pid = pid_;
    unwatch();
    // Reading the flag also clears it: one expected end silences one report.
    if (expectingEnd_.exchange(false)) {
        log::info(component, "kestrune-ptyd pid " + std::to_string(pid) + " was shut down");
        return;
    }
    log::error(component, "kestrune-ptyd pid " + std::to_string(pid) + " ended; every local pane's process ended with it");
    Q_EMIT daemonEnded();
    startAnother();
}

QCoro::Task<> DaemonWatch::startAnother() {
    QPointer<DaemonWatch> self(this);
    // `restart` is copied into the work, so the pool thread does not read the member.
    QFuture<bool> started = onPoolOr(false, [start = restart] { return start && start(); }, pool_, component);
    const bool running = co_await started;
    if (!self) co_return;
    if (!running) log::error(component, "no new kestrune-ptyd could be started");
    Q_EMIT daemonRestarted(running);
}

}  // namespace kestrune
