#pragma once
// Asks the kernel's fair scheduler for a short time slice for the calling thread: a thread that
// sleeps most of the time and must answer soon when woken (a reader someone waits on) is then run
// soon after its wake-up, ahead of threads that run for long stretches. Its share of the
// processor stays what it was. No privileges are needed; kernels without custom slices ignore it.
#include <chrono>
#include <string_view>

namespace kestrune::threads {

void requestShortSlice(std::chrono::microseconds slice);
// The same for this process's threads named `name` (a library's own threads), by their names
// as /proc shows them; the number of threads found.
int requestShortSliceFor(std::string_view name, std::chrono::microseconds slice);

}  // namespace kestrune::threads
