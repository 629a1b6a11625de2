#pragma once
// Blocking work for a coroutine on the GUI thread: runs `f` on a thread pool and gives a future
// the coroutine awaits (`co_await future`). The work holds nothing of the caller but what `f`
// captures; the caller checks its own lifetime after the await.
#include <QFuture>
#include <QPromise>
#include <QThreadPool>
#include <memory>
#include <utility>

namespace kestrune {

template <class F>
auto onPool(F f, QThreadPool& pool = *QThreadPool::globalInstance()) -> QFuture<decltype(f())> {
    using R = decltype(f());
    auto promise = std::make_shared<QPromise<R>>();
    QFuture<R> future = promise->future();
    promise->start();
    pool.start([promise, f = std::move(f)]() mutable {
        promise->addResult(f());
        promise->finish();
    });
    return future;
}

}  // namespace kestrune
