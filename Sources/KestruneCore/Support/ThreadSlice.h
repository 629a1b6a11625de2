#pragma once
// Asks the kernel's fair scheduler for a short time slice for the calling thread: a thread that
// sleeps most of the time and must answer soon when woken (a reader someone waits on) is then run
// soon after its wake-up, ahead of threads that run for long stretches. Its share of the
// processor stays what it was. No privileges are needed; kernels without custom slices ignore it.
#include <chrono>

namespace kestrune::threads {

void requestShortSlice(std::chrono::microseconds slice);

}  // namespace kestrune::threads
