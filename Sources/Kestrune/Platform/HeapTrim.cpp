#include "Platform/HeapTrim.h"

#include <QCoreApplication>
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

void trimHeapAfterStart(int afterMs) {
    // Building the first window frees much of what the views were compiled and laid out with.
    QTimer::singleShot(afterMs, QCoreApplication::instance(), [] { ::malloc_trim(0); });
}

}  // namespace kestrune::platform
