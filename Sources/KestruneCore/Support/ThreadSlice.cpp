/*
 * Sets the slice through the raw sched_setattr call, for the calling thread or for threads of this
 * process picked by name. Both public functions end in requestShortSliceOf(), which ignores the
 * call's result, so a refusal goes unreported; where the call's number is not defined at build
 * time, it does nothing.
 */
#include "Support/ThreadSlice.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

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

namespace {
void requestShortSliceOf(long thread, std::chrono::microseconds slice) {
#ifdef SYS_sched_setattr
    ThreadSliceAttributes attributes{};
    attributes.size = sizeof(attributes);
    attributes.policy = SCHED_OTHER;
    // The call sets nice along with the slice, so a zero here would reset a thread running at
    // another value.
    attributes.nice = ::getpriority(PRIO_PROCESS, id_t(thread));  // the thread's nice value, unchanged
    attributes.runtime = uint64_t(std::chrono::nanoseconds(slice).count());
    // Threads and processes started from this one get the usual slice.
    attributes.flags = 0x01;  // SCHED_FLAG_RESET_ON_FORK
    ::syscall(SYS_sched_setattr, thread, &attributes, 0);
#else
    (void)thread;
    (void)slice;
#endif
}
}  // namespace

void requestShortSlice(std::chrono::microseconds slice) { requestShortSliceOf(0, slice); }

int requestShortSliceFor(std::string_view name, std::chrono::microseconds slice) {
    int found = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream in(task.path() / "comm");
        std::string comm;
        // A thread that ended since the listing has no readable name and is passed over. The
        // kernel keeps at most 15 characters, so a longer `name` matches nothing.
        if (!std::getline(in, comm) || comm != name) continue;
        requestShortSliceOf(std::atol(task.path().filename().c_str()), slice);
        ++found;
    }
    return found;
}

}  // namespace kestrune::threads
