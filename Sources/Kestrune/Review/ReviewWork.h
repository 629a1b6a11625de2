#pragma once
// Where the review layer's blocking work (git, forge HTTP) runs: a pool of its own, so the GUI
// thread only awaits the result. Callers hold a QPointer to their owner across the await and
// drop the result when the owner is gone.
#include <QThreadPool>
#include <utility>

#include "Platform/PoolWork.h"

namespace kestrune::ReviewWork {

QThreadPool& pool();

// Runs `f` on the pool; its result completes the future (awaited with QCoro on the GUI thread).
// Make the future in a statement of its own before co_await: g++ 12 destroys temporaries of a
// co_await operand twice.
template <class F>
auto run(F f) {
    return onPool(std::move(f), pool());
}

}  // namespace kestrune::ReviewWork
