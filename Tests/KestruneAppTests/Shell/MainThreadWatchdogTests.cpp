#include <gtest/gtest.h>
#include <cstdio>
#include <memory>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include "Shell/MainThreadWatchdog.h"
#include "ShellTestApp.h"
#include "TestSupport.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;

// Turns the GUI loop for `ms`, asleep whenever it has nothing to do. Not QEventLoop::exec: once an
// earlier test of the program has asked the application to quit, that returns at once.
void runLoopFor(int ms) {
    bool done = false;
    QTimer::singleShot(ms, [&done] { done = true; });
    while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

size_t reportCount(const fs::path& folder) {
    size_t n = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); ++it) ++n;
    return n;
}

TEST(MainThreadWatchdog, ReportNameHeaderAndPruning) {
    using namespace std::chrono;
    auto when = sys_days(2026y / March / 1) + hours(9) + minutes(30) + seconds(5);
    EXPECT_EQ(MainThreadWatchdog::reportFileName(when), "hang-2026-03-01T09-30-05Z.txt");

    auto folder = testing::makeTempDir("hangs");
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                                fs::perms::others_exec);
    for (int i = 1; i <= 7; ++i) testing::writeFile(folder / ("hang-2026-01-0" + std::to_string(i) + "T00-00-00Z.txt"), "old\n");
    MainThreadWatchdog watchdog;
    watchdog.reportsFolder = [folder] { return folder; };
    watchdog.sampler = {"/bin/echo", "sampled", "{pid}"};
    watchdog.captureSample(10.9);
    EXPECT_EQ(reportCount(folder), 5u);
    fs::path report;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string() > report.filename().string()) report = e.path();
    ASSERT_EQ(report.filename().string().rfind("hang-2026-01-", 0), std::string::npos);  // the new one survives
    EXPECT_EQ(testing::readFile(report), "main thread stalled 10s\nsampled " + std::to_string(::getpid()) + "\n");
    // Backtraces are the owner's alone: a folder made 0755 earlier is tightened, the report 0600.
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(report).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(fs::exists(folder / "hang-2026-01-01T00-00-00Z.txt"));
    EXPECT_TRUE(fs::exists(folder / "hang-2026-01-07T00-00-00Z.txt"));

    // A sampler that cannot start leaves the header alone.
    auto other = testing::makeTempDir("hangs");
    watchdog.reportsFolder = [other] { return other; };
    watchdog.sampler = {"/nonexistent/sampler"};
    watchdog.captureSample(3);
    ASSERT_EQ(reportCount(other), 1u);
    EXPECT_EQ(testing::readFile(fs::directory_iterator(other)->path()), "main thread stalled 3s\n");
}

TEST(MainThreadWatchdog, OneReportPerStallAndNoneForShortOnes) {
    testing::shellApp();
    auto folder = testing::makeTempDir("hangs");
    auto watchdog = std::make_unique<MainThreadWatchdog>();  // its thread ends with it
    watchdog->interval = std::chrono::milliseconds(40);
    watchdog->threshold = 0.7;
    watchdog->reportsFolder = [folder] { return folder; };
    watchdog->sampler = {"/bin/true"};
    watchdog->start();
    auto answer = [](int ms) { testing::pumpUntil([] { return false; }, std::chrono::milliseconds(ms)); };
    answer(200);
    QThread::msleep(200);  // shorter than the threshold
    answer(200);
    EXPECT_EQ(reportCount(folder), 0u);
    // The report is written by the watchdog's thread with its sampler's output, which on a busy
    // machine can end after the loop is back: wait for it, then for nothing more.
    auto reportsReach = [&](size_t n) {
        return testing::pumpUntil([&] { return reportCount(folder) >= n; }, std::chrono::seconds(10));
    };
    QThread::msleep(1600);  // a long stall still gives one report
    EXPECT_TRUE(reportsReach(1));
    answer(200);
    EXPECT_EQ(reportCount(folder), 1u);
    QThread::msleep(1300);  // the next stall after a recovery gives the next one (a new second)
    EXPECT_TRUE(reportsReach(2));
    answer(200);
    EXPECT_EQ(reportCount(folder), 2u);
    watchdog->stop();
    watchdog->stop();  // a second stop is harmless
    watchdog.reset();
}

// A GUI loop that wakes for its own work (a timer here, the status poll in the app) is seen awake
// and is not woken again by a ping of the watchdog's.
TEST(MainThreadWatchdog, ALoopAwakeOnItsOwnIsNotPinged) {
    testing::shellApp();
    auto folder = testing::makeTempDir("hangs");
    auto watchdog = std::make_unique<MainThreadWatchdog>();
    watchdog->interval = std::chrono::milliseconds(300);
    watchdog->reportsFolder = [folder] { return folder; };
    watchdog->sampler = {"/bin/true"};
    QTimer own;
    own.start(20);
    watchdog->start();
    runLoopFor(3000);  // ten looks of the watchdog
    EXPECT_LE(watchdog->pingsPosted(), 3);
    EXPECT_EQ(reportCount(folder), 0u);
    watchdog.reset();
}

// Three seconds of a loop with nothing to do, looked at every 20 ms with a 2 s threshold; says
// the pings and reports on stderr, and exits 0 when they are as they should be.
[[noreturn]] void idleLoopUnderAWatchdog() {
    testing::shellApp();
    auto folder = testing::makeTempDir("hangs");
    auto watchdog = std::make_unique<MainThreadWatchdog>();
    watchdog->interval = std::chrono::milliseconds(20);
    watchdog->threshold = 2;
    watchdog->reportsFolder = [folder] { return folder; };
    watchdog->sampler = {"/bin/true"};
    watchdog->start();
    runLoopFor(3000);  // 150 looks
    const int pings = watchdog->pingsPosted();
    const size_t reports = reportCount(folder);
    watchdog.reset();
    std::fprintf(stderr, "pings %d reports %zu\n", pings, reports);
    std::error_code ec;
    std::filesystem::remove_all(testing::scratchRoot(), ec);  // the child's own scratch folder
    std::_Exit(pings >= 1 && pings <= 3 && reports == 0 ? 0 : 1);
}

// A loop asleep with nothing to do is pinged once half the threshold has passed, not at every look.
// Only a process of its own promises such a loop: what earlier tests of the program left (a
// window's timers, an application told to quit) wakes it on its own, and then no ping is due.
TEST(MainThreadWatchdog, AnIdleLoopIsPingedAfterHalfTheThreshold) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(idleLoopUnderAWatchdog(), ::testing::ExitedWithCode(0), "pings [123] reports 0");
}

}  // namespace
}  // namespace kestrune
