#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "Support/ThreadSlice.h"

namespace kestrune {
namespace {

// The slice the kernel keeps for a thread of this process, in nanoseconds; -1 when it shows none.
long sliceOf(long thread) {
    std::ifstream in("/proc/self/task/" + std::to_string(thread) + "/sched");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("se.slice", 0) == 0) return std::stol(line.substr(line.find(':') + 1));
    return -1;
}

bool kernelTakesCustomSlices() {
    utsname u{};
    int major = 0, minor = 0;
    return ::uname(&u) == 0 && std::sscanf(u.release, "%d.%d", &major, &minor) == 2 &&
           (major > 6 || (major == 6 && minor >= 12));
}

// Another library's thread, found by its name, gets the short slice; the caller keeps its own.
TEST(ThreadSlice, AThreadFoundByItsNameGetsTheShortSlice) {
    if (!kernelTakesCustomSlices() || sliceOf(::gettid()) < 0) GTEST_SKIP() << "this kernel takes no slice of a thread's own";
    std::atomic<long> tid{0};
    std::atomic<bool> done{false};
    std::thread probe([&] {
        ::pthread_setname_np(::pthread_self(), "slice-probe");
        tid = ::gettid();
        while (!done) std::this_thread::yield();
    });
    while (tid == 0) std::this_thread::yield();
    const long own = sliceOf(::gettid());
    EXPECT_NE(sliceOf(tid), 100'000);
    EXPECT_EQ(threads::requestShortSliceFor("slice-probe", std::chrono::microseconds(100)), 1);
    EXPECT_EQ(sliceOf(tid), 100'000);
    EXPECT_EQ(sliceOf(::gettid()), own);
    EXPECT_EQ(threads::requestShortSliceFor("no-such-thread", std::chrono::microseconds(100)), 0);
    done = true;
    probe.join();
}

}  // namespace
}  // namespace kestrune
