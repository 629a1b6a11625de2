// How the daemon's threads are laid out for the scheduler: a bounded set of pane loops however
// many panes run, and, where sessions are weighed apart, loops nicer than the state strand while
// the panes' programs keep the daemon's own level.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <nlohmann/json.hpp>

#include "DaemonClient.h"
#include "SchedulingGroups.h"
#include "TestSupport.h"

namespace kestrune::testing {
namespace {

namespace fs = std::filesystem;

std::string schedulingFileText(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The nice field of a /proc stat file (the 19th; the name before it may hold spaces).
int schedulingNiceOf(const fs::path& stat) {
    std::string text = schedulingFileText(stat);
    size_t close = text.rfind(')');
    if (close == std::string::npos) return 99;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 19 && fields >> field; ++i)
        if (i == 19) return std::stoi(field);
    return 99;
}

struct SchedulingThreadLevel {
    std::string name;
    int nice;
};

std::vector<SchedulingThreadLevel> schedulingThreadsOf(int pid) {
    std::vector<SchedulingThreadLevel> threads;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::string name = schedulingFileText(task.path() / "comm");
        if (!name.empty() && name.back() == '\n') name.pop_back();
        threads.push_back({name, schedulingNiceOf(task.path() / "stat")});
    }
    return threads;
}

TEST(DaemonScheduling, SessionsAreWeighedApartOnlyInTheRootGroupOfTheCPUController) {
    struct Case {
        const char* what;
        const char* autogroup;
        const char* cgroups;
        std::set<std::string> weighing;  // unified folders that have the controller
        bool apart;
    };
    const std::vector<Case> cases{
        {"v1, cpu at the root", "1\n", "4:memory:/box\n2:cpu,cpuacct:/\n0::/\n", {}, true},
        {"v1, cpu in a group", "1\n", "2:cpuacct,cpu:/user.slice\n0::/user.slice\n", {}, false},
        {"v1, autogroups off", "0\n", "2:cpu:/\n", {}, false},
        {"v1, cpuset is not cpu", "1\n", "3:cpuset:/\n1:cpu:/box\n", {}, false},
        {"unified, at the root", "1\n", "0::/\n", {}, true},
        {"unified, folders without the controller", "1\n", "0::/user.slice/user-1000.slice/session-2.scope\n", {}, true},
        {"unified, the top folder weighs", "1\n", "0::/user.slice/user-1000.slice/app.scope\n", {"/user.slice"}, false},
        {"unreadable files", "", "", {}, false},
        {"garbage", "1\n", "nothing here\n::\n", {}, false},
    };
    for (const auto& c : cases) {
        bool apart = scheduling::sessionsWeighedApart(c.autogroup, c.cgroups,
                                                      [&](const std::string& path) { return c.weighing.count(path) > 0; });
        EXPECT_EQ(apart, c.apart) << c.what;
    }
}

// A hundred panes share a bounded set of loops; the loops yield to the strand where sessions are
// weighed apart, and the programs run at the daemon's level whatever the loops run at.
TEST(DaemonScheduling, HundredPanesShareFewLoopsAndProgramsKeepTheDaemonsLevel) {
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.started());
    Connection control(daemon.socket());
    std::vector<int> programs;
    for (int i = 0; i < 100; ++i) {
        Json spawned = control.call("spawn", spawnParams("p" + std::to_string(i), "/bin/sleep", {"30"}));
        ASSERT_EQ(spawned["result"]["ok"], true) << spawned;
        programs.push_back(spawned["result"]["pid"].get<int>());
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(::sched_getaffinity(daemon.pid(), sizeof(set), &set), 0);
    const int processors = CPU_COUNT(&set);

    const int base = schedulingNiceOf("/proc/" + std::to_string(daemon.pid()) + "/stat");
    const int loopLevel = std::min(19, base + scheduling::paneLoopNice());
    int loops = 0, strands = 0;
    for (const auto& t : schedulingThreadsOf(daemon.pid())) {
        if (t.name.rfind("rezu-io-", 0) == 0) {
            ++loops;
            EXPECT_EQ(t.nice, loopLevel) << t.name;
        } else {
            if (t.name == "rezu-state") ++strands;
            EXPECT_EQ(t.nice, base) << t.name;
        }
    }
    EXPECT_EQ(strands, 1);
    EXPECT_GE(loops, 1);
    EXPECT_LE(loops, std::min(16, processors + processors / 2));
    for (int pid : programs) EXPECT_EQ(schedulingNiceOf("/proc/" + std::to_string(pid) + "/stat"), base) << pid;
}

}  // namespace
}  // namespace kestrune::testing
