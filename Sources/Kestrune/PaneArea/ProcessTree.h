#pragma once
// Which programs run below a pane's shell: the last path components of the executable and every
// argument of each process in the subtree below a process, read from /proc. Pure functions with
// no shared state; each call takes a fresh snapshot.
#include <set>
#include <string>
#include <sys/types.h>

namespace kestrune::ProcessTree {

// The names of the processes below `pid` (never its own), breadth first down to `maxDepth` levels.
std::set<std::string> descendantCommandBasenames(pid_t pid, int maxDepth);

}  // namespace kestrune::ProcessTree
