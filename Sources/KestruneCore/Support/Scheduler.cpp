/*
 * Both schedulers keep waiting tasks in a map ordered by due time and then id, so the first entry
 * is the next to run and tasks due together run in the order posted. ManualScheduler runs them on
 * the thread that calls runPending() or advance(), StrandScheduler on its own thread. Both take a
 * task out under the mutex and run it unlocked, so a task may itself post or cancel.
 */
#include "Support/Scheduler.h"

#include <future>

namespace kestrune {

SystemClock& SystemClock::shared() {
    static SystemClock clock;
    return clock;
}

ManualScheduler::ManualScheduler(TimePoint start) : start_(start) {}

Scheduler::TaskID ManualScheduler::post(Task task) { return postAfter(Duration::zero(), std::move(task)); }

Scheduler::TaskID ManualScheduler::postAfter(Duration delay, Task task) {
    std::lock_guard guard(mutex_);
    TaskID id = next_++;
    // A negative delay counts as zero, so nothing is filed as due before the current virtual time.
    tasks_.emplace(Entry{elapsed_ + (delay < Duration::zero() ? Duration::zero() : delay), id}, std::move(task));
    return id;
}

void ManualScheduler::cancel(TaskID id) {
    std::lock_guard guard(mutex_);
    for (auto it = tasks_.begin(); it != tasks_.end(); ++it) {
        if (it->first.id == id) {
            tasks_.erase(it);
            return;
        }
    }
}

Clock::TimePoint ManualScheduler::now() const {
    std::lock_guard guard(mutex_);
    return start_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(elapsed_);
}

bool ManualScheduler::popDue(Task& task) {
    std::lock_guard guard(mutex_);
    if (tasks_.empty() || tasks_.begin()->first.due > elapsed_) return false;
    task = std::move(tasks_.begin()->second);
    tasks_.erase(tasks_.begin());
    return true;
}

size_t ManualScheduler::runPending() {
    size_t count = 0;
    Task task;
    while (popDue(task)) {
        task();
        ++count;
    }
    return count;
}

// Steps from one due time to the next, so that a task sees its due time in now(). With tasks due
// at 2 s and 5 s, advance(3 s) from 0 stops at 2 s, runs the first, then ends at 3 s with the
// second still waiting.
void ManualScheduler::advance(Duration by) {
    Duration target;
    {
        std::lock_guard guard(mutex_);
        target = elapsed_ + by;
    }
    for (;;) {
        runPending();
        std::lock_guard guard(mutex_);
        if (tasks_.empty() || tasks_.begin()->first.due > target) {
            elapsed_ = target;
            break;
        }
        elapsed_ = tasks_.begin()->first.due;
    }
    runPending();
}

size_t ManualScheduler::pendingCount() const {
    std::lock_guard guard(mutex_);
    return tasks_.size();
}

// thread_ is the last member declared, so the mutex, map and flag exist before run() uses them.
StrandScheduler::StrandScheduler() : thread_([this] { run(); }) {}

StrandScheduler::~StrandScheduler() {
    {
        std::lock_guard guard(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        if (isCurrent()) thread_.detach();
        else thread_.join();
    }
}

Scheduler::TaskID StrandScheduler::post(Task task) { return postAfter(Duration::zero(), std::move(task)); }

Scheduler::TaskID StrandScheduler::postAfter(Duration delay, Task task) {
    TaskID id;
    {
        std::lock_guard guard(mutex_);
        id = next_++;
        tasks_.emplace(Entry{std::chrono::steady_clock::now() + delay, id}, std::move(task));
    }
    wake_.notify_all();
    return id;
}

void StrandScheduler::cancel(TaskID id) {
    std::lock_guard guard(mutex_);
    for (auto it = tasks_.begin(); it != tasks_.end(); ++it) {
        if (it->first.id == id) {
            tasks_.erase(it);
            return;
        }
    }
}

// The marker task is due at once and sorts behind tasks already due; delayed tasks whose time has
// not come are not waited for.
void StrandScheduler::drain() {
    std::promise<void> done;
    auto future = done.get_future();
    post([&done] { done.set_value(); });
    future.wait();
}

void StrandScheduler::run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (tasks_.empty()) {
            wake_.wait(lock);
            continue;
        }
        // Copied, because cancel() may erase the entry while wait_until() has the mutex released.
        auto due = tasks_.begin()->first.due;
        if (due > std::chrono::steady_clock::now()) {
            wake_.wait_until(lock, due);
            continue;
        }
        Task task = std::move(tasks_.begin()->second);
        tasks_.erase(tasks_.begin());
        lock.unlock();
        task();
        lock.lock();
    }
}

}  // namespace kestrune
