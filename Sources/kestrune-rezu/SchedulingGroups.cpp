#include "SchedulingGroups.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

namespace kestrune::scheduling {

namespace {

std::string readSmallFile(const char* path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool listsController(std::string_view list, std::string_view name) {
    while (!list.empty()) {
        size_t comma = list.find(',');
        if (list.substr(0, comma) == name) return true;
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

}  // namespace

bool sessionsWeighedApart(std::string_view autogroupEnabled, std::string_view cgroupTable,
                          const std::function<bool(const std::string& path)>& weighsCPU) {
    if (autogroupEnabled.substr(0, 1) != "1") return false;
    std::optional<std::string_view> unifiedPath;
    while (!cgroupTable.empty()) {
        size_t end = cgroupTable.find('\n');
        std::string_view line = cgroupTable.substr(0, end);
        cgroupTable.remove_prefix(end == std::string_view::npos ? cgroupTable.size() : end + 1);
        // hierarchy:controllers:path
        size_t first = line.find(':');
        size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos) continue;
        std::string_view controllers = line.substr(first + 1, second - first - 1);
        std::string_view path = line.substr(second + 1);
        if (listsController(controllers, "cpu")) return path == "/";
        if (line.substr(0, first) == "0" && controllers.empty()) unifiedPath = path;
    }
    if (!unifiedPath || unifiedPath->empty() || unifiedPath->front() != '/') return false;
    // Controllers are enabled from the top down: without one on the first folder of the path,
    // no folder below it has one either.
    std::string_view top = unifiedPath->substr(1);
    top = top.substr(0, top.find('/'));
    return top.empty() || !weighsCPU("/" + std::string(top));
}

bool sessionsWeighedApart() {
    static const bool apart = [] {
        std::string enabled = readSmallFile("/proc/sys/kernel/sched_autogroup_enabled");
        std::string table = readSmallFile("/proc/self/cgroup");
        return sessionsWeighedApart(enabled, table, [](const std::string& path) {
            std::error_code ec;
            return std::filesystem::exists("/sys/fs/cgroup" + path + "/cpu.weight", ec);
        });
    }();
    return apart;
}

int paneLoopNice() { return sessionsWeighedApart() ? paneLoopNiceIncrement : 0; }

}  // namespace kestrune::scheduling
