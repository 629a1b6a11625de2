/*
 * Drives three runners with fake spawn callbacks: one reports success, one reports failure, and
 * one never reports, which keeps its run open. After each the test reads back the status, and for
 * the first two the recorded start time as well. Times are passed in, so nothing depends on the
 * clock, and `run` swaps the standard defaults around the checks.
 */
#include "SelfTests/JanitorRunnerSelfTest.h"

#include <cstdio>
#include <memory>
#include <string>

#include "Memory/MemoryServerConfig.h"
#include "MemoryGraph/JanitorRunner.h"
#include "Support/AppPaths.h"
#include "Support/UserDefaults.h"

namespace kestrune::JanitorRunnerSelfTest {

namespace {

constexpr const char* lastRunKey = "Kestrune.lastJanitorRun";

int32_t janitorFail(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    return 1;
}

int32_t checks() {
    // Two distinct times, so the failed run's record can't be mistaken for the earlier successful
    // one.
    const Date now1 = Date(std::chrono::seconds(1'000'000));
    const Date now2 = Date(std::chrono::seconds(2'000'000));
    // Beside the memory server's configuration: in the shared root, which for a build with a
    // root of its own is that root.
    std::string log = (MemoryServerConfig::defaultURL().parent_path() / "janitor.log").string();
    const std::string tail = "/Kestrune/janitor.log";
    // The size test must come first: for a log path shorter than the tail the subtraction would
    // wrap around and `compare` would throw.
    const bool shared = log.size() >= tail.size() && log.compare(log.size() - tail.size(), tail.size(), tail) == 0;
    const bool ownRoot = AppPaths::hasOwnRoot() && log == (AppPaths::instanceRoot() / "janitor.log").string();
    if (!shared && !ownRoot)
        return janitorFail("logURL wrong: " + log);

    JanitorRunner a;
    bool sawRunning = false;
    // The status is sampled inside the callback because `done(true)` is called before it returns,
    // so the run is already over when `a.run` comes back.
    a.run(now1, [&](const std::string&, const std::filesystem::path&, std::function<void(bool)> done) {
        sawRunning = a.status() == JanitorRunner::Status::running;
        done(true);
    });
    if (!sawRunning) return janitorFail("status was not .running during spawn");
    if (a.status() != JanitorRunner::Status::idle) return janitorFail("success run did not end .idle: " + a.statusWord().toStdString());
    if (a.lastRun() != now1) return janitorFail("lastRun not set to now at start");
    if (UserDefaults::standard().date(lastRunKey) != now1) return janitorFail("saveLastJanitorRun not persisted at start");

    JanitorRunner b;
    // A failed run has to move the date on as well: from here `lastRun` means the last start, not
    // the last success.
    b.run(now2, [](const std::string&, const std::filesystem::path&, std::function<void(bool)> done) { done(false); });
    if (b.status() != JanitorRunner::Status::failed) return janitorFail("failure run did not end .failed: " + b.statusWord().toStdString());
    if (b.lastRun() != now2) return janitorFail("failed run did not advance lastRun");

    JanitorRunner c;
    int calls = 0;
    // Drops `done` without calling it, so the first run stays open and the second call meets a
    // runner that is still busy. It must be turned away without a spawn, leaving `calls` at 1.
    auto held = [&](const std::string&, const std::filesystem::path&, std::function<void(bool)>) { ++calls; };
    c.run(now1, held);
    c.run(now1, held);
    if (c.status() != JanitorRunner::Status::running) return janitorFail("held run should be .running");
    if (calls != 1) return janitorFail("single-flight violated: spawn called " + std::to_string(calls) + " times");
    return 0;
}

}  // namespace

int32_t run() {
    // The runner records its start in the standard defaults: here a throwaway domain, so the
    // user's real record is never written.
    UserDefaults::overrideStandard(UserDefaults::throwaway());
    int32_t status = checks();
    // Reached on failure too, since `checks` returns its status instead of exiting.
    UserDefaults::overrideStandard(nullptr);
    if (status == 0) std::printf("janitor-runner self-test passed\n");
    return status;
}

}  // namespace kestrune::JanitorRunnerSelfTest
