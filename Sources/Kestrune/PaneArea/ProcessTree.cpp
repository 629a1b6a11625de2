/*
 * Lists the processes in /proc once, turns them into a map from parent to children, and walks that
 * map level by level from the given process, collecting names. Processes may exit between the
 * listing and the later reads; one whose files can no longer be read adds nothing, and the walk
 * goes on.
 */
#include "PaneArea/ProcessTree.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "Support/Unicode.h"

namespace kestrune::ProcessTree {

namespace fs = std::filesystem;

namespace {

// Reads to the end of the stream instead of asking for a size first, since files in /proc commonly
// report a size of zero.
std::optional<std::string> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The parent of a process from /proc/<pid>/stat; the command name in parentheses may hold spaces.
std::optional<pid_t> parentOf(pid_t pid) {
    auto stat = readFile(fs::path("/proc") / std::to_string(pid) / "stat");
    if (!stat) return std::nullopt;
    // The last parenthesis is the one to find, as the name may contain others: "12 (a) b) S 1"
    // leaves " S 1", so the state is S and the parent is 1.
    size_t close = stat->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(stat->substr(close + 1));
    std::string state;
    long ppid = 0;
    if (!(rest >> state >> ppid)) return std::nullopt;
    return pid_t(ppid);
}

std::map<pid_t, std::vector<pid_t>> parentToChildren() {
    std::map<pid_t, std::vector<pid_t>> map;
    std::error_code ec;
    std::vector<pid_t> pids;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        // Only names made wholly of digits are processes; entries such as "self" and "meminfo" are
        // passed over.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        pids.push_back(pid_t(std::stol(name)));
    }
    // Directory order is unspecified; sorting puts the children of each parent in ascending order.
    std::sort(pids.begin(), pids.end());
    for (pid_t pid : pids)
        if (auto parent = parentOf(pid)) map[*parent].push_back(pid);
    return map;
}

// "/usr/bin/node" gives "node". Text without a slash, or ending in one such as "src/", is returned
// whole, so the result is empty only for empty text.
std::string lastComponent(const std::string& text) {
    size_t slash = text.find_last_of('/');
    if (slash == std::string::npos || slash + 1 == text.size()) return text;
    return text.substr(slash + 1);
}

// The executable and the arguments of one process: /proc/<pid>/exe and /proc/<pid>/cmdline.
std::set<std::string> commandBasenames(pid_t pid) {
    std::set<std::string> names;
    fs::path dir = fs::path("/proc") / std::to_string(pid);
    std::error_code ec;
    // The link cannot be read for kernel threads or, without permission, for other users'
    // processes; the arguments are still tried.
    fs::path exe = fs::read_symlink(dir / "exe", ec);
    if (!ec && !exe.empty()) {
        std::string path = exe.string();
        // Linux appends this mark when the running executable's file has been removed, as after an
        // upgrade: "/usr/bin/node (deleted)" must still give "node".
        const std::string deleted = " (deleted)";
        if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
            path.resize(path.size() - deleted.size());
        names.insert(lastComponent(unicode::repairedUTF8(path)));
    }
    auto cmdline = readFile(dir / "cmdline");
    if (!cmdline) return names;
    size_t at = 0;
    while (at < cmdline->size()) {
        // Arguments are separated by NUL bytes: "node\0/opt/a.js\0" gives "node" and "a.js". A
        // last argument without a terminator is taken to the end.
        size_t end = cmdline->find('\0', at);
        std::string arg = cmdline->substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (arg.empty()) break;  // an empty string ends the arguments
        names.insert(lastComponent(unicode::repairedUTF8(arg)));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return names;
}

}  // namespace

std::set<std::string> descendantCommandBasenames(pid_t pid, int maxDepth) {
    std::set<std::string> result;
    if (pid <= 0) return result;
    auto children = parentToChildren();
    // Holds the starting process from the outset, so it is not reported even if the snapshot, read
    // while processes change, contains a loop.
    std::set<pid_t> visited{pid};
    std::vector<pid_t> level = children[pid];
    // Depth 1 covers the direct children alone; zero or a negative depth gives an empty set.
    for (int depth = 0; depth < std::max(maxDepth, 0) && !level.empty(); ++depth) {
        std::vector<pid_t> next;
        for (pid_t p : level) {
            if (!visited.insert(p).second) continue;
            auto names = commandBasenames(p);
            result.insert(names.begin(), names.end());
            auto it = children.find(p);
            if (it != children.end()) next.insert(next.end(), it->second.begin(), it->second.end());
        }
        level = std::move(next);
    }
    return result;
}

}  // namespace kestrune::ProcessTree
