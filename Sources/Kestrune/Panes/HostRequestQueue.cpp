#include "Panes/HostRequestQueue.h"

#include <QThreadPool>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "Platform/PoolWork.h"
#include "Support/Scheduler.h"
#include "Support/ThreadHandOff.h"

namespace kestrune {

struct HostRequestQueue::State : std::enable_shared_from_this<State> {
    QThreadPool* pool = nullptr;
    std::mutex mutex;
    std::deque<Task> tasks;
    bool running = false;

    void push(Task task) {
        bool start = false;
        {
            std::lock_guard guard(mutex);
            tasks.push_back(std::move(task));
            if (!running) running = start = true;
        }
        if (start) launch();
    }

    bool startHere(const std::function<bool()>& start, Task finish) {
        {
            std::lock_guard guard(mutex);
            if (running || !tasks.empty()) return false;
            running = true;  // held by this call: tasks queued meanwhile wait behind `finish`
        }
        // The queue is released however `start` ends, so what others queued still runs.
        bool started = false;
        try {
            started = start();
        } catch (...) {
            release(false, finish);
            throw;
        }
        release(started, finish);
        return started;
    }

    void release(bool started, Task& finish) {
        bool launch;
        {
            std::lock_guard guard(mutex);
            if (started) tasks.push_front(std::move(finish));
            launch = !tasks.empty();
            running = launch;
        }
        if (launch) this->launch();
    }

    void launch() {
        std::function<void()> run = [self = shared_from_this()] {
            threads::takenOver(&threads::poolStart);
            self->runLoop();
        };
        threads::handedOver(&threads::poolStart);
        pool->start(std::move(run));
    }

    void runLoop() {
        for (;;) {
            Task task;
            {
                std::lock_guard guard(mutex);
                if (tasks.empty()) {
                    running = false;
                    return;
                }
                task = std::move(tasks.front());
                tasks.pop_front();
            }
            // A task that throws ends itself, not the loop (nor, through the pool, the process).
            try {
                task();
            } catch (...) {
                poolwork::report("HostRequestQueue", std::current_exception());
            }
        }
    }
};

QThreadPool& HostRequestQueue::requestPool() {
    // Requests block on sockets (up to the client's time-out), so they get a pool of their own
    // rather than taking the threads of the global one.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(32);
        p->setExpiryTimeout(10000);
        return p;
    }();
    return *pool;
}

HostRequestQueue::HostRequestQueue(QThreadPool* pool) : state_(std::make_shared<State>()) {
    state_->pool = pool ? pool : &requestPool();
}

HostRequestQueue::~HostRequestQueue() = default;

void HostRequestQueue::async(Task task) { state_->push(std::move(task)); }

bool HostRequestQueue::startHere(const std::function<bool()>& start, Task finish) {
    return state_->startHere(start, std::move(finish));
}

void HostRequestQueue::asyncAfter(std::chrono::milliseconds delay, Task task) {
    // Delays wait on one strand shared by every queue, not on the GUI thread, so a busy window
    // does not hold back a submit's carriage return.
    static StrandScheduler* delays = new StrandScheduler;
    std::weak_ptr<State> weak = state_;
    delays->postAfter(delay, [weak, task = std::move(task)]() mutable {
        if (auto state = weak.lock()) state->push(std::move(task));
    });
}

void HostRequestQueue::drain() {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    async([&] {
        std::lock_guard guard(m);
        done = true;
        cv.notify_all();
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
}

}  // namespace kestrune
