#include "Panes/HostRequestQueue.h"

#include <condition_variable>
#include <thread>

namespace kestrune {

std::shared_ptr<HostRequestQueue> HostRequestQueue::make() {
    return std::shared_ptr<HostRequestQueue>(new HostRequestQueue());
}

void HostRequestQueue::async(Task task) {
    bool start = false;
    {
        std::lock_guard guard(mutex_);
        tasks_.push_back(std::move(task));
        if (!running_) running_ = start = true;
    }
    if (start) std::thread([self = shared_from_this()] { self->runLoop(); }).detach();
}

void HostRequestQueue::asyncAfter(std::chrono::milliseconds delay, Task task) {
    std::thread([self = shared_from_this(), delay, task = std::move(task)]() mutable {
        std::this_thread::sleep_for(delay);
        self->async(std::move(task));
    }).detach();
}

void HostRequestQueue::runLoop() {
    for (;;) {
        Task task;
        {
            std::lock_guard guard(mutex_);
            if (tasks_.empty()) {
                running_ = false;
                return;
            }
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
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
