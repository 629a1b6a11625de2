#include "Platform/HeapTrim.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <malloc.h>

namespace kestrune::platform {

void limitHeapArenas() {
#ifdef M_ARENA_MAX
    // Threads share two arenas instead of one each (up to eight a core): the paint, pool and
    // engine threads allocate little, and an arena of its own keeps each one's freed memory.
    ::mallopt(M_ARENA_MAX, 2);
#endif
}

namespace {

int trims = 0;

void trim() {
    ::malloc_trim(0);
    ++trims;
}

}  // namespace

void trimHeapAfterStart(int afterMs) {
    // Building the first window frees much of what the views were compiled and laid out with.
    QTimer::singleShot(afterMs, QCoreApplication::instance(), [] { trim(); });
}

void trimHeapSoon(int afterMs) {
    // Gone with the application: views torn down after it ask for nothing.
    static QPointer<QTimer> timer;
    if (!QCoreApplication::instance()) return;
    if (!timer) {
        timer = new QTimer(QCoreApplication::instance());
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, [] { trim(); });
    }
    timer->start(afterMs);
}

int heapTrims() { return trims; }

}  // namespace kestrune::platform
