#pragma once
// One thread that waits on an epoll set: descriptors with their handlers, tasks posted from any
// thread, and delayed tasks. The daemon's state strand is one of these and serves the control
// connections itself; a few more serve every pane's terminal and attached client.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Support/Scheduler.h"
#include "Support/UniqueFD.h"

namespace kestrune {

class EventLoop final : public Scheduler {
public:
    // Told what epoll reported for its descriptor. Runs on the loop's thread.
    class Handler {
    public:
        virtual void ready(uint32_t events) = 0;

    protected:
        ~Handler() = default;
    };

    // A loop given a short `slice` asks the scheduler to run it soon after it wakes, ahead of
    // threads that run for long stretches (kernels without custom slices ignore it). Its thread
    // runs `niceIncrement` nicer than the thread that made the loop (at most 19).
    explicit EventLoop(std::string name, std::chrono::microseconds slice = {}, int niceIncrement = 0);
    ~EventLoop() override;  // stops the thread; tasks not yet run are dropped
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // From any thread, in order.
    TaskID post(Task task) override;
    TaskID postAfter(Duration delay, Task task) override;
    void cancel(TaskID id) override;
    const Clock& clock() const override { return SystemClock::shared(); }
    bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

    // Loop thread only. Level-triggered unless `events` holds EPOLLET. Once a descriptor is
    // unwatched its handler hears nothing more, also from events already collected, and may be
    // freed at once.
    bool watch(int fd, uint32_t events, Handler* handler);
    // Called each time the loop has waited and served what it found; it returns how soon it
    // wants to be called again (negative: only when something happens). Set before anything is
    // posted.
    void onBatchEnd(std::function<std::chrono::nanoseconds()> hook) { batchEnd_ = std::move(hook); }
    bool modify(int fd, uint32_t events, Handler* handler);
    void unwatch(int fd, Handler* handler);

private:
    struct Timer {
        std::chrono::steady_clock::time_point due;
        TaskID id;
        bool operator<(const Timer& o) const { return due != o.due ? due < o.due : id < o.id; }
    };
    void run();
    void wake();
    bool takeTasks(std::vector<Task>& now);
    bool prepareToSleep(std::chrono::nanoseconds& timeout);

    std::string name_;
    std::chrono::microseconds slice_;
    int niceIncrement_;
    UniqueFD epoll_;
    UniqueFD wake_;
    std::mutex mutex_;
    std::vector<Task> posted_;
    std::map<Timer, Task> timers_;
    std::map<TaskID, Timer> timerIndex_;
    TaskID next_ = 1;
    bool stopping_ = false;
    bool sleeping_ = false;  // in epoll_wait: a post must wake it
    std::vector<Handler*> unwatched_;  // during a batch: their remaining events are skipped
    std::function<std::chrono::nanoseconds()> batchEnd_;
    std::chrono::nanoseconds batchEndDue_{-1};
    std::thread thread_;
};

}  // namespace kestrune
