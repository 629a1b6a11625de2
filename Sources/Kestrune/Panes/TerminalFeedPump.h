#pragma once
// Carries a pane's output from the attach reader thread to the GUI thread in batches, with
// back-pressure: a push waits while a mebibyte is still undrawn, and at most one drain is queued.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "Support/Scheduler.h"

namespace kestrune {

class TerminalFeedPump {
public:
    static constexpr size_t kHighWater = 1 << 20;

    // `apply` runs on `mainThread` with everything that arrived since the last drain.
    TerminalFeedPump(Scheduler& mainThread, std::function<void(std::string bytes)> apply);

    // Reader thread: may block while the buffer is full.
    void push(std::string_view bytes);
    // Drops output not yet drawn and wakes a waiting reader (a new stream replaces the old one).
    void clear();

    size_t bufferedBytes() const;

private:
    void drain();
    Scheduler& mainThread_;
    std::function<void(std::string)> apply_;
    mutable std::mutex mutex_;
    std::condition_variable condition_;
    std::string buffer_;
    bool drainScheduled_ = false;
    // Queued drains hold this weakly, so a pump that is gone is never drained.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace kestrune
