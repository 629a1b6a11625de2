#include "Support/ThreadSlice.h"

#include <cstdint>

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kestrune::threads {

namespace {
// The kernel's sched_attr, which this C library does not declare.
struct ThreadSliceAttributes {
    uint32_t size;
    uint32_t policy;
    uint64_t flags;
    int32_t nice;
    uint32_t priority;
    uint64_t runtime;
    uint64_t deadline;
    uint64_t period;
};
}  // namespace

void requestShortSlice(std::chrono::microseconds slice) {
#ifdef SYS_sched_setattr
    ThreadSliceAttributes attributes{};
    attributes.size = sizeof(attributes);
    attributes.policy = SCHED_OTHER;
    attributes.nice = ::getpriority(PRIO_PROCESS, 0);  // this thread's nice value, unchanged
    attributes.runtime = uint64_t(std::chrono::nanoseconds(slice).count());
    // Threads and processes started from this one get the usual slice.
    attributes.flags = 0x01;  // SCHED_FLAG_RESET_ON_FORK
    ::syscall(SYS_sched_setattr, 0, &attributes, 0);
#else
    (void)slice;
#endif
}

}  // namespace kestrune::threads
