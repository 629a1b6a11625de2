#pragma once
// How the kernel weighs the daemon's threads against the programs of its panes. With autogroups
// (a scheduling group per session) each pane's program, a session leader, runs in a group of its
// own and the whole daemon in one more: on a busy machine the daemon gets one group's share,
// which its threads divide by their nice levels. Pane loops that stream without pause then hold
// nearly all of it, and the state strand, woken by a control call, waits behind the programs for
// many milliseconds. So the pane loops run nicer than the strand there: it costs them nothing
// against the programs, whose groups are weighed apart, and the strand gets its group's share
// as soon as it wakes. Where every thread and program share one group the loops keep the
// strand's level, or the programs would take the processors from the loops that carry their
// output.
#include <functional>
#include <string>
#include <string_view>

namespace kestrune::scheduling {

// How much nicer than the strand the pane loops run when sessions are weighed apart.
inline constexpr int paneLoopNiceIncrement = 10;

// From the text of /proc/sys/kernel/sched_autogroup_enabled and of /proc/self/cgroup:
// autogroups are on and the process sits in the root group of the CPU controller (cgroup v1's
// "cpu" hierarchy, or the unified one when `weighsCPU` says no cgroup on its path has the
// controller). `weighsCPU` gets a unified-hierarchy path such as "/user.slice".
bool sessionsWeighedApart(std::string_view autogroupEnabled, std::string_view cgroupTable,
                          const std::function<bool(const std::string& path)>& weighsCPU);
// This process's, read once.
bool sessionsWeighedApart();

// The nice increment for pane loops on this machine: paneLoopNiceIncrement or 0.
int paneLoopNice();

}  // namespace kestrune::scheduling
