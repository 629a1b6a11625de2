#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Panes/HostRequestQueue.h"
#include "TestSupport.h"

namespace kestrune {
namespace {

// What ran, in order, and on which thread.
struct Journal {
    std::mutex mutex;
    std::vector<std::string> steps;
    void add(std::string step) {
        std::lock_guard guard(mutex);
        steps.push_back(std::move(step));
    }
    std::vector<std::string> taken() {
        std::lock_guard guard(mutex);
        return steps;
    }
};

// drain() returns once its task has run, a moment before the queue's loop notes that it is idle:
// until then a start finds the queue busy and is not called.
bool startWhenIdle(HostRequestQueue& queue, const std::function<bool()>& start, const HostRequestQueue::Task& finish) {
    for (;;) {
        bool called = false;
        bool started = queue.startHere([&] {
            called = true;
            return start();
        }, finish);
        if (called) return started;
        std::this_thread::yield();
    }
}

TEST(HostRequestQueue, StartHereRunsOnTheCallerOnlyWhenIdleAndItsFinishGoesFirst) {
    HostRequestQueue queue;
    Journal journal;
    const auto caller = std::this_thread::get_id();

    // Idle: the start runs here; a task queued while it runs (another thread's) waits for the finish.
    std::thread::id startedOn;
    bool sent = queue.startHere(
        [&] {
            startedOn = std::this_thread::get_id();
            std::thread([&] { queue.async([&] { journal.add("queued meanwhile"); }); }).join();
            journal.add("start");
            return true;
        },
        [&] { journal.add(std::this_thread::get_id() == caller ? "finish on the caller" : "finish"); });
    EXPECT_TRUE(sent);
    EXPECT_EQ(startedOn, caller);
    queue.drain();
    EXPECT_EQ(journal.taken(), (std::vector<std::string>{"start", "finish", "queued meanwhile"}));

    // Busy: nothing runs here, and the task in flight is undisturbed.
    std::atomic<bool> release{false};
    queue.async([&] {
        while (!release) std::this_thread::yield();
        journal.add("slow");
    });
    bool called = false;
    EXPECT_FALSE(queue.startHere([&] { return called = true; }, [&] { journal.add("never"); }));
    EXPECT_FALSE(called);
    release = true;
    queue.drain();

    // A start that declines queues nothing, and what was queued meanwhile still runs.
    EXPECT_FALSE(startWhenIdle(
        queue,
        [&] {
            std::thread([&] { queue.async([&] { journal.add("after a declined start"); }); }).join();
            return false;
        },
        [&] { journal.add("never"); }));
    queue.drain();
    // One that throws leaves the queue as free as one that declines.
    EXPECT_THROW(startWhenIdle(queue, []() -> bool { throw std::runtime_error("start"); }, [&] { journal.add("never"); }),
                 std::runtime_error);
    EXPECT_TRUE(startWhenIdle(queue, [] { return true; }, [&] { journal.add("after a throw"); }));
    queue.drain();
    EXPECT_EQ(journal.taken(), (std::vector<std::string>{"start", "finish", "queued meanwhile", "slow",
                                                         "after a declined start", "after a throw"}));
}

}  // namespace
}  // namespace kestrune
