#pragma once
// The engine's two ways to wait without holding the GUI thread: a sleep on the event loop, and
// blocking work (gate commands, git, the login shell, file reads) on a pool of its own whose
// result the coroutine awaits.
#include <QThreadPool>
#include <chrono>
#include <utility>
#include <qcoro/qcorofuture.h>
#include <QTimer>
#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

#include "Platform/PoolWork.h"

namespace kestrune::workflowasync {

// Gate commands may each take minutes; they get a pool of their own so they never starve the
// pane requests.
QThreadPool& pool();

template <class F>
auto onWorker(F f) {
    return onPool(std::move(f), pool());
}

// A sleep on the event loop; the duration is taken by value so nothing dangles across it.
inline QCoro::Task<> sleep(std::chrono::milliseconds duration) {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(duration);
    co_await timer;
}

}  // namespace kestrune::workflowasync
