#pragma once
// The core's asynchronous ground. Types with asynchronous operations run them all on one
// Scheduler and report through completion callbacks; time comes from the scheduler's Clock.
// The application supplies a scheduler on its GUI loop, the daemon a strand, tests a manual
// scheduler with virtual time.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace kestrune {

class Clock {
public:
    using TimePoint = std::chrono::system_clock::time_point;
    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;
};

class SystemClock final : public Clock {
public:
    TimePoint now() const override { return std::chrono::system_clock::now(); }
    static SystemClock& shared();
};

class Scheduler {
public:
    using TaskID = uint64_t;
    using Task = std::function<void()>;
    using Duration = std::chrono::steady_clock::duration;

    virtual ~Scheduler() = default;
    virtual TaskID post(Task task) = 0;
    virtual TaskID postAfter(Duration delay, Task task) = 0;
    // Runs the task ahead of work already waiting where the scheduler can (short work that someone
    // waits for), else as post() does. It cannot be cancelled.
    virtual void postFirst(Task task) { post(std::move(task)); }
    // A task that has not started yet will not run; cancelling a finished or unknown id does nothing.
    virtual void cancel(TaskID id) = 0;
    virtual const Clock& clock() const = 0;
};

// Virtual time for tests: nothing runs until runPending() or advance().
class ManualScheduler final : public Scheduler, public Clock {
public:
    explicit ManualScheduler(TimePoint start = TimePoint(std::chrono::seconds(1'800'000'000)));
    TaskID post(Task task) override;
    TaskID postAfter(Duration delay, Task task) override;
    void cancel(TaskID id) override;
    const Clock& clock() const override { return *this; }
    TimePoint now() const override;

    // Runs every task that is due now, including those they post for now. Returns the count.
    size_t runPending();
    // Moves virtual time forward, running due tasks in time order as it goes.
    void advance(Duration by);
    size_t pendingCount() const;

private:
    struct Entry {
        Duration due;
        TaskID id;
        bool operator<(const Entry& o) const { return due != o.due ? due < o.due : id < o.id; }
    };
    mutable std::mutex mutex_;
    TimePoint start_;
    Duration elapsed_{};
    TaskID next_ = 1;
    std::map<Entry, Task> tasks_;
    bool popDue(Task& task);
};

// One worker thread running tasks in order; delayed tasks wait on a steady clock.
class StrandScheduler final : public Scheduler {
public:
    StrandScheduler();
    ~StrandScheduler() override;  // stops the thread; tasks not yet run are dropped
    TaskID post(Task task) override;
    TaskID postAfter(Duration delay, Task task) override;
    void cancel(TaskID id) override;
    const Clock& clock() const override { return SystemClock::shared(); }
    bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }
    // Blocks until every task posted before this call has run (not from the strand itself).
    void drain();

private:
    struct Entry {
        std::chrono::steady_clock::time_point due;
        TaskID id;
        bool operator<(const Entry& o) const { return due != o.due ? due < o.due : id < o.id; }
    };
    void run();
    std::mutex mutex_;
    std::condition_variable wake_;
    std::map<Entry, Task> tasks_;
    TaskID next_ = 1;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace kestrune
