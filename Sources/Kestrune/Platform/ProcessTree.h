#pragma once
// Which programs run below a pane's shell: the last path components of the executable and every
// argument of each process in the subtree below a process, read from /proc. Only that subtree is
// read (through each process's children list), never the whole process table. Every read is a
// plain system call whose failure means "not there": a process that exits while it is read is
// simply absent, never an exception. Pure functions with no shared state.
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace kestrune::ProcessTree {

// The whole file, read with open/read; nothing when it cannot be opened or a read fails (a
// process that is gone reads as ESRCH).
std::optional<std::string> readProcFile(const std::string& path);

// The direct children of a process, from the children lists of all its threads; empty when it
// has none or is gone.
std::vector<pid_t> childrenOf(pid_t pid);

// The names of the processes below `pid` (never its own), breadth first down to `maxDepth` levels.
std::set<std::string> descendantCommandBasenames(pid_t pid, int maxDepth);
// The basenames of the process's own executable and arguments.
std::set<std::string> commandBasenames(pid_t pid);

// A cheap reading of what the names below `pid` depend on: every descendant down to `maxDepth`
// levels with its command name (which an exec changes). Equal marks mean the same processes run
// the same programs, so the names need not be read again.
using TreeMark = std::vector<std::pair<pid_t, std::string>>;
TreeMark treeMark(pid_t pid, int maxDepth);

}  // namespace kestrune::ProcessTree
