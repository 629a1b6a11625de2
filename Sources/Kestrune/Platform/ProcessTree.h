#pragma once
// Which programs run below a pane's shell: the last path components of the executable and every
// argument of each process in the subtree below a process, read from /proc. Only that subtree is
// read (through each process's children list), never the whole process table. Every read is a
// plain system call whose failure means "not there": a process that exits while it is read is
// simply absent, never an exception. Pure functions with no shared state.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "Support/UniqueFD.h"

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

// The marks of the same roots taken again and again (a pane's shell, every few seconds). A root
// that is alone (one thread, no children) and has not run since its last mark cannot have
// started, become or renamed anything, so one read of its run time stands for its whole mark;
// the file it is read from is kept open meanwhile, so that read is one system call. Safe to call
// from any thread.
class TreeMarker {
public:
    // The root itself with its command name first, then what treeMark gives below it.
    TreeMark mark(pid_t pid, int maxDepth);
    // How many marks were read in full rather than stood for by the run time.
    int fullReadings() const;

private:
    struct Quiet {
        uint64_t ranNanoseconds = 0;
        TreeMark mark;
        UniqueFD runTime;  // its /proc/<pid>/schedstat
    };
    // Roots come and go with their panes; past this many (each holds a descriptor) the
    // remembered ones start afresh.
    static constexpr size_t keptRoots = 256;
    mutable std::mutex mutex_;
    std::map<pid_t, Quiet> quiet_;
    int fullReadings_ = 0;
};

}  // namespace kestrune::ProcessTree
