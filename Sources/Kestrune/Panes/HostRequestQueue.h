#pragma once
// A serial queue of blocking daemon requests for one terminal host: tasks run one at a time, in
// the order they were queued, on a worker thread that exists only while work is waiting. Work
// already queued still runs after its host is gone, so a pane's last "close" is never dropped.
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace kestrune {

class HostRequestQueue : public std::enable_shared_from_this<HostRequestQueue> {
public:
    using Task = std::function<void()>;
    static std::shared_ptr<HostRequestQueue> make();

    void async(Task task);
    // Queues the task once the delay has passed; tasks queued meanwhile go first.
    void asyncAfter(std::chrono::milliseconds delay, Task task);
    // Blocks until everything queued before this call has run (tests).
    void drain();

private:
    HostRequestQueue() = default;
    void runLoop();
    std::mutex mutex_;
    std::deque<Task> tasks_;
    bool running_ = false;
};

}  // namespace kestrune
