#include "Panes/TerminalFeedPump.h"

namespace kestrune {

TerminalFeedPump::TerminalFeedPump(Scheduler& mainThread, std::function<void(std::string)> apply)
    : mainThread_(mainThread), apply_(std::move(apply)) {}

void TerminalFeedPump::push(std::string_view bytes) {
    bool wasScheduled;
    {
        std::unique_lock lock(mutex_);
        condition_.wait(lock, [this] { return buffer_.size() < kHighWater; });
        buffer_.append(bytes);
        wasScheduled = drainScheduled_;
        drainScheduled_ = true;
    }
    if (!wasScheduled) {
        std::weak_ptr<int> alive = alive_;
        mainThread_.post([this, alive] {
            if (alive.lock()) drain();
        });
    }
}

void TerminalFeedPump::drain() {
    std::string taken;
    {
        std::lock_guard lock(mutex_);
        taken.swap(buffer_);
        drainScheduled_ = false;
    }
    condition_.notify_all();
    if (!taken.empty() && apply_) apply_(std::move(taken));
}

void TerminalFeedPump::clear() {
    {
        std::lock_guard lock(mutex_);
        buffer_.clear();
    }
    condition_.notify_all();
}

size_t TerminalFeedPump::bufferedBytes() const {
    std::lock_guard lock(mutex_);
    return buffer_.size();
}

}  // namespace kestrune
