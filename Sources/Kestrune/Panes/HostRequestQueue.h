#pragma once
// A serial queue of blocking daemon requests for one terminal host: tasks run one at a time, in
// the order they were queued, on a thread pool (no thread of its own). Work already queued still
// runs after the queue is gone, so a pane's last "close" is never dropped; delayed work that has
// not been queued yet ends with the queue.
#include <chrono>
#include <functional>
#include <memory>

class QThreadPool;

namespace kestrune {

class HostRequestQueue {
public:
    using Task = std::function<void()>;
    explicit HostRequestQueue(QThreadPool* pool = nullptr);  // nullptr: the shared daemon-request pool
    ~HostRequestQueue();
    HostRequestQueue(const HostRequestQueue&) = delete;
    HostRequestQueue& operator=(const HostRequestQueue&) = delete;

    void async(Task task);
    // Queues the task once the delay has passed; tasks queued meanwhile go first.
    void asyncAfter(std::chrono::milliseconds delay, Task task);
    // When nothing is queued or running, runs `start` on the calling thread and, when it returns
    // true, `finish` on the queue ahead of anything queued meanwhile. False when the queue was
    // busy or `start` returned false: then nothing is queued.
    bool startHere(const std::function<bool()>& start, Task finish);
    // Blocks until everything queued before this call has run (tests).
    void drain();

    // The pool blocking daemon requests and transcript posts run on.
    static QThreadPool& requestPool();

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace kestrune
