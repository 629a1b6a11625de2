#include "Platform/ProcessTree.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <unistd.h>

#include "Support/Unicode.h"

namespace kestrune::ProcessTree {

namespace {

std::string procPath(pid_t pid, const char* leaf) { return "/proc/" + std::to_string(pid) + "/" + leaf; }

std::vector<pid_t> parsePIDs(const std::string& text) {
    std::vector<pid_t> pids;
    const char* at = text.c_str();
    while (*at) {
        char* end = nullptr;
        long value = std::strtol(at, &end, 10);
        if (end == at) break;
        if (value > 0) pids.push_back(pid_t(value));
        at = end;
    }
    return pids;
}

// "pid (comm) state ppid ...": the name may hold spaces and parentheses, so the fields after it
// are found from the last ')'.
struct StatLine {
    std::string comm;
    pid_t parent = 0;
    long threads = 1;
};

std::optional<StatLine> readStat(pid_t pid) {
    auto text = readProcFile(procPath(pid, "stat"));
    if (!text) return std::nullopt;
    size_t open = text->find('(');
    size_t close = text->rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
    StatLine line;
    line.comm = text->substr(open + 1, close - open - 1);
    // Fields 3 on: state ppid pgrp session tty_nr tpgid flags minflt cminflt majflt cmajflt
    // utime stime cutime cstime priority nice num_threads.
    std::vector<std::string> fields;
    size_t at = close + 1;
    while (fields.size() < 18) {
        at = text->find_first_not_of(' ', at);
        if (at == std::string::npos) break;
        size_t end = text->find(' ', at);
        fields.push_back(text->substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end;
    }
    if (fields.size() < 2) return std::nullopt;
    line.parent = pid_t(std::strtol(fields[1].c_str(), nullptr, 10));
    if (fields.size() >= 18) line.threads = std::max(1L, std::strtol(fields[17].c_str(), nullptr, 10));
    return line;
}

bool childrenListsAvailable() {
    static const bool available = ::access("/proc/thread-self/children", R_OK) == 0;
    return available;
}

// Lists children either from the kernel's per-thread children lists or, on a kernel without
// them, from one reading of the process table taken on first use and kept for this walk.
class ChildLister {
public:
    std::vector<pid_t> operator()(pid_t pid) {
        if (childrenListsAvailable()) return childrenOf(pid);
        if (!table_) table_ = parentTable();
        auto it = table_->find(pid);
        return it == table_->end() ? std::vector<pid_t>{} : it->second;
    }

private:
    static std::map<pid_t, std::vector<pid_t>> parentTable() {
        std::map<pid_t, std::vector<pid_t>> table;
        DIR* dir = ::opendir("/proc");
        if (!dir) return table;
        while (dirent* e = ::readdir(dir)) {
            char* end = nullptr;
            long pid = std::strtol(e->d_name, &end, 10);
            if (!end || *end || pid <= 0) continue;
            if (auto stat = readStat(pid_t(pid))) table[stat->parent].push_back(pid_t(pid));
        }
        ::closedir(dir);
        return table;
    }
    std::optional<std::map<pid_t, std::vector<pid_t>>> table_;
};

std::string lastComponent(const std::string& text) {
    size_t slash = text.find_last_of('/');
    if (slash == std::string::npos || slash + 1 == text.size()) return text;
    return text.substr(slash + 1);
}

// The executable and the arguments of one process: /proc/<pid>/exe and /proc/<pid>/cmdline.
void addCommandBasenames(pid_t pid, std::set<std::string>& names) {
    char link[4096];
    ssize_t n = ::readlink(procPath(pid, "exe").c_str(), link, sizeof link);
    if (n > 0 && size_t(n) < sizeof link) {
        std::string path(link, size_t(n));
        const std::string deleted = " (deleted)";
        if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
            path.resize(path.size() - deleted.size());
        names.insert(lastComponent(unicode::repairedUTF8(path)));
    }
    auto cmdline = readProcFile(procPath(pid, "cmdline"));
    if (!cmdline) return;
    size_t at = 0;
    while (at < cmdline->size()) {
        size_t end = cmdline->find('\0', at);
        std::string arg = cmdline->substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (arg.empty()) break;  // an empty string ends the arguments
        names.insert(lastComponent(unicode::repairedUTF8(arg)));
        if (end == std::string::npos) break;
        at = end + 1;
    }
}

// Breadth first below `pid`, each process once, calling visit(pid) for every descendant;
// `level` is the root's children when they were read already.
template <class Visit>
void walk(pid_t pid, int maxDepth, Visit visit, std::optional<std::vector<pid_t>> level = std::nullopt) {
    if (pid <= 0) return;
    ChildLister children;
    std::set<pid_t> visited{pid};
    if (!level) level = children(pid);
    for (int depth = 0; depth < std::max(maxDepth, 0) && !level->empty(); ++depth) {
        std::vector<pid_t> next;
        for (pid_t p : *level) {
            if (!visited.insert(p).second) continue;
            visit(p);
            auto below = children(p);
            next.insert(next.end(), below.begin(), below.end());
        }
        level = std::move(next);
    }
}

// The children lists of a process whose thread count is known.
std::vector<pid_t> childrenOf(pid_t pid, long threads) {
    std::vector<pid_t> out;
    // Each thread has its own list; a single-threaded process (a shell) costs one read.
    if (threads <= 1) {
        if (auto text = readProcFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children"))
            out = parsePIDs(*text);
        return out;
    }
    std::string tasks = procPath(pid, "task");
    DIR* dir = ::opendir(tasks.c_str());
    if (!dir) return out;
    while (dirent* e = ::readdir(dir)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        if (auto text = readProcFile(tasks + "/" + e->d_name + "/children")) {
            auto some = parsePIDs(*text);
            out.insert(out.end(), some.begin(), some.end());
        }
    }
    ::closedir(dir);
    return out;
}

// The run time of a process's main thread in nanoseconds, the first field of its schedstat read
// from `fd` (an open /proc/<pid>/schedstat: each read from its start is a fresh one); nothing
// where the kernel keeps none or the process is gone, which is for good: the descriptor stays
// with the process it was opened for, whatever later takes its number.
std::optional<uint64_t> ranNanoseconds(int fd) {
    char text[96];
    ssize_t n;
    do n = ::pread(fd, text, sizeof text - 1, 0);
    while (n < 0 && errno == EINTR);
    if (n <= 0 || text[0] < '0' || text[0] > '9') return std::nullopt;
    text[n] = '\0';
    return std::strtoull(text, nullptr, 10);
}

}  // namespace

std::optional<std::string> readProcFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string out;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        ::close(fd);
        if (n < 0) return std::nullopt;
        return out;
    }
}

std::vector<pid_t> childrenOf(pid_t pid) {
    if (pid <= 0) return {};
    auto stat = readStat(pid);
    if (!stat) return {};
    return childrenOf(pid, stat->threads);
}

std::set<std::string> commandBasenames(pid_t pid) {
    std::set<std::string> result;
    if (pid > 0) addCommandBasenames(pid, result);
    return result;
}

std::set<std::string> descendantCommandBasenames(pid_t pid, int maxDepth) {
    std::set<std::string> result;
    walk(pid, maxDepth, [&](pid_t p) { addCommandBasenames(p, result); });
    return result;
}

TreeMark treeMark(pid_t pid, int maxDepth) {
    TreeMark mark;
    walk(pid, maxDepth, [&](pid_t p) {
        auto comm = readProcFile(procPath(p, "comm"));
        mark.emplace_back(p, comm.value_or(""));
    });
    return mark;
}

TreeMark TreeMarker::mark(pid_t pid, int maxDepth) {
    // The run time is read first: a root that runs while the rest is read shows a later one next
    // time, so what it did meanwhile is read then.
    UniqueFD runTime;
    std::optional<uint64_t> ran;
    {
        std::lock_guard lock(mutex_);
        if (auto it = quiet_.find(pid); it != quiet_.end()) {
            ran = ranNanoseconds(it->second.runTime.get());
            if (ran && *ran == it->second.ranNanoseconds) return it->second.mark;
            if (ran) runTime = std::move(it->second.runTime);  // the same process, which ran
            quiet_.erase(it);
        }
        ++fullReadings_;
    }
    if (!runTime && pid > 0) {
        runTime.reset(::open(procPath(pid, "schedstat").c_str(), O_RDONLY | O_CLOEXEC));
        if (runTime) ran = ranNanoseconds(runTime.get());
    }
    auto stat = pid > 0 ? readStat(pid) : std::nullopt;
    TreeMark mark{{pid, stat ? stat->comm : std::string()}};
    if (!stat) return mark;
    std::vector<pid_t> children = childrenOf(pid, stat->threads);
    if (children.empty() && stat->threads <= 1) {
        // Alone, it can only gain a child or a thread by running.
        if (ran) {
            std::lock_guard lock(mutex_);
            if (quiet_.size() >= keptRoots) quiet_.clear();
            quiet_[pid] = {*ran, mark, std::move(runTime)};
        }
        return mark;
    }
    walk(pid, maxDepth, [&](pid_t p) { mark.emplace_back(p, readProcFile(procPath(p, "comm")).value_or("")); },
         std::move(children));
    return mark;
}

int TreeMarker::fullReadings() const {
    std::lock_guard lock(mutex_);
    return fullReadings_;
}

}  // namespace kestrune::ProcessTree
