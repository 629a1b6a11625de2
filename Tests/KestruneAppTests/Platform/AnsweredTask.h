#pragma once
// A dialog answer that is already there: the awaiting code goes on without a turn of the loop.
#include <qcoro/qcorotask.h>

namespace kestrune::testing {

template <class T>
QCoro::Task<T> answered(T value) {
    co_return value;
}

inline QCoro::Task<> answered() { co_return; }

}  // namespace kestrune::testing
