#include "Panes/TerminalFeedPump.h"

#include <algorithm>

namespace kestrune {

TerminalFeedPump::TerminalFeedPump(Scheduler& mainThread, std::function<void(Batch)> apply)
    : mainThread_(mainThread), apply_(std::move(apply)) {}

TerminalFeedPump::TerminalFeedPump(Scheduler& mainThread, std::function<void(std::string)> apply)
    : mainThread_(mainThread), apply_([apply = std::move(apply)](Batch b) {
          if (apply && !b.bytes.empty()) apply(std::move(b.bytes));
      }) {}

void TerminalFeedPump::push(std::string_view bytes, bool replayed) {
    bool wasScheduled;
    {
        std::unique_lock lock(mutex_);
        condition_.wait(lock, [this] { return buffer_.size() < kHighWater; });
        buffer_.append(bytes);
        if (replayed) replayBytes_ += bytes.size();
        wasScheduled = drainScheduled_;
        drainScheduled_ = true;
    }
    scheduleDrain(wasScheduled);
}

void TerminalFeedPump::endReplay() {
    bool wasScheduled;
    {
        std::lock_guard lock(mutex_);
        replayEnded_ = true;
        wasScheduled = drainScheduled_;
        drainScheduled_ = true;
    }
    scheduleDrain(wasScheduled);
}

void TerminalFeedPump::scheduleDrain(bool wasScheduled) {
    if (wasScheduled) return;
    std::weak_ptr<int> alive = alive_;
    mainThread_.post([this, alive] {
        if (alive.lock()) drain();
    });
}

void TerminalFeedPump::drain() {
    Batch batch;
    bool more;
    {
        std::lock_guard lock(mutex_);
        if (buffer_.size() <= kSliceBytes) {
            batch.bytes.swap(buffer_);
        } else {
            batch.bytes.assign(buffer_, 0, kSliceBytes);
            buffer_.erase(0, kSliceBytes);
        }
        batch.replayBytes = std::min(replayBytes_, batch.bytes.size());
        replayBytes_ -= batch.replayBytes;
        batch.replayEnded = replayEnded_ && replayBytes_ == 0;
        if (batch.replayEnded) replayEnded_ = false;
        more = !buffer_.empty();
        drainScheduled_ = more;
    }
    condition_.notify_all();
    if (more) scheduleDrain(false);
    if ((!batch.bytes.empty() || batch.replayEnded) && apply_) apply_(std::move(batch));
}

void TerminalFeedPump::clear() {
    {
        std::lock_guard lock(mutex_);
        buffer_.clear();
        replayBytes_ = 0;
        replayEnded_ = false;
    }
    condition_.notify_all();
}

size_t TerminalFeedPump::bufferedBytes() const {
    std::lock_guard lock(mutex_);
    return buffer_.size();
}

}  // namespace kestrune
