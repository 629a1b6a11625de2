#pragma once
// Where the voice layer's blocking work (speech recognition and synthesis) runs: a pool of its
// own, so the GUI thread only awaits the result. Callers hold a QPointer to their owner across
// the await and drop the result when the owner is gone.
#include <QThreadPool>
#include <utility>

#include "Platform/PoolWork.h"

namespace kestrune::VoiceWork {

QThreadPool& pool();

// Make the future in a statement of its own before co_await (see PoolWork.h).
template <class F>
auto run(F f) {
    return onPool(std::move(f), pool());
}

}  // namespace kestrune::VoiceWork
