#pragma once
// Work on a thread pool that no exception can leave. An exception that escapes a pool thread
// ends the process (the pool rethrows it), so every task goes through one of these:
// - startGuarded: fire and forget; an exception is logged with the task's name and dropped.
// - onPool: blocking work for a coroutine on the GUI thread: runs `f` on a pool and gives a
//   future the coroutine awaits (`co_await future`). An exception is logged and stored in the
//   future, so the awaiting coroutine sees a failed future, never a result that did not happen.
//   The work holds nothing of the caller but what `f` captures; the caller checks its own
//   lifetime after the await.
// - onPoolOr: the same for a caller whose result has a value meaning "it failed": an exception
//   is logged and the future gets that value.
#include <QFuture>
#include <QPromise>
#include <QThreadPool>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "Support/Log.h"
#include "Support/ThreadHandOff.h"

namespace kestrune {

namespace poolwork {

// "<task> failed: <what>" in the log.
inline void report(std::string_view task, std::exception_ptr error) {
    std::string what = "unknown exception";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
    }
    log::error(task, "a background task failed: " + what);
}

}  // namespace poolwork

template <class F>
void startGuarded(QThreadPool& pool, std::string_view task, F f) {
    pool.start([task = std::string(task), f = std::move(f)]() mutable {
        try {
            f();
        } catch (...) {
            poolwork::report(task, std::current_exception());
        }
    });
}

template <class F>
auto onPool(F f, QThreadPool& pool = *QThreadPool::globalInstance(), std::string_view task = "PoolWork")
    -> QFuture<decltype(f())> {
    using R = decltype(f());
    auto promise = std::make_shared<QPromise<R>>();
    QFuture<R> future = promise->future();
    promise->start();
    std::function<void()> work = [promise, task = std::string(task), f = std::move(f)]() mutable {
        threads::takenOver(&threads::poolStart);
        try {
            if constexpr (std::is_void_v<R>) f();
            else promise->addResult(f());
        } catch (...) {
            poolwork::report(task, std::current_exception());
            promise->setException(std::current_exception());
        }
        promise->finish();
    };
    threads::handedOver(&threads::poolStart);
    pool.start(std::move(work));
    return future;
}

template <class F, class R = decltype(std::declval<F&>()())>
QFuture<R> onPoolOr(R failure, F f, QThreadPool& pool, std::string_view task) {
    auto promise = std::make_shared<QPromise<R>>();
    QFuture<R> future = promise->future();
    promise->start();
    std::function<void()> work = [promise, failure = std::move(failure), task = std::string(task), f = std::move(f)]() mutable {
        threads::takenOver(&threads::poolStart);
        try {
            promise->addResult(f());
        } catch (...) {
            poolwork::report(task, std::current_exception());
            promise->addResult(std::move(failure));
        }
        promise->finish();
    };
    threads::handedOver(&threads::poolStart);
    pool.start(std::move(work));
    return future;
}

}  // namespace kestrune
