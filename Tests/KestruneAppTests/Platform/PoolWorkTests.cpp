#include <gtest/gtest.h>

#include <QThreadPool>
#include <atomic>
#include <optional>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>
#include <stdexcept>
#include <string>

#include "../Shell/ShellTestApp.h"
#include "Platform/PoolWork.h"

namespace kestrune {
namespace {

using testing::pumpUntil;

bool logged(const testing::LogCapture& log, const std::string& task, const std::string& what) {
    for (const auto& line : log.lines())
        if (line.find(task) != std::string::npos && line.find(what) != std::string::npos) return true;
    return false;
}

// A task that throws on a pool thread would end the process (the pool rethrows); every kind of
// task hands the failure to the log and the pool keeps serving.
TEST(PoolWork, NoExceptionLeavesAPoolTask) {
    testing::shellApp();
    testing::LogCapture log;
    QThreadPool pool;
    pool.setMaxThreadCount(1);

    startGuarded(pool, "Walker", [] { throw std::ios_base::failure("error reading the file: No such process"); });
    startGuarded(pool, "Thrower", [] { throw 42; });
    pool.waitForDone();
    EXPECT_TRUE(logged(log, "Walker", "No such process"));
    EXPECT_TRUE(logged(log, "Thrower", "unknown exception"));

    // A coroutine awaiting failed work sees a failed future, never a made-up result.
    QFuture<int> failing = onPool([]() -> int { throw std::runtime_error("bad input"); }, pool, "Reader");
    std::optional<std::string> caught;
    bool finished = false;
    auto awaiting = [&]() -> QCoro::Task<> {
        try {
            (void)co_await failing;
        } catch (const std::exception& e) {
            caught = e.what();
        }
        finished = true;
    };
    auto task = awaiting();
    ASSERT_TRUE(pumpUntil([&] { return finished; }));
    EXPECT_EQ(caught, "bad input");
    EXPECT_TRUE(logged(log, "Reader", "bad input"));

    // With a value that means "failed", the future gets it.
    QFuture<std::optional<int>> orNothing =
        onPoolOr(std::optional<int>(), []() -> std::optional<int> { throw std::runtime_error("gone"); }, pool, "Lister");
    orNothing.waitForFinished();
    ASSERT_EQ(orNothing.resultCount(), 1);
    EXPECT_EQ(orNothing.result(), std::nullopt);

    // The pool still runs work, and work that succeeds is untouched.
    std::atomic<bool> ran{false};
    startGuarded(pool, "After", [&] { ran = true; });
    QFuture<int> fine = onPool([] { return 7; }, pool);
    fine.waitForFinished();
    pool.waitForDone();
    EXPECT_TRUE(ran.load());
    EXPECT_EQ(fine.result(), 7);
}

}  // namespace
}  // namespace kestrune
