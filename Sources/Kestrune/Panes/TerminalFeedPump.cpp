#include "Panes/TerminalFeedPump.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>
#include <optional>

namespace kestrune {

namespace {
// Handed-over bytes are dropped from the buffer's front once this many have gathered, so a chunk
// costs no move of everything behind it.
constexpr size_t kCompactBytes = 256 << 10;

// The longest a flood's drain waits: the clock is the wall clock, which can jump.
constexpr auto kLongestIdle = std::chrono::milliseconds(4);

// GUI thread only. The last typed key, and when the GUI thread is next free for a flood's drain.
Clock::TimePoint lastTyped;
Clock::TimePoint floodResumes;
// The same on the steady clock, for the parser's thread.
std::atomic<std::chrono::steady_clock::rep> lastTypedSteady{0};
}  // namespace

void TerminalFeedPump::noteTyped(Clock::TimePoint at) {
    lastTyped = at;
    lastTypedSteady = std::chrono::steady_clock::now().time_since_epoch().count();
}

std::function<std::chrono::nanoseconds()>& TerminalFeedPump::waitingTime() {
    static std::function<std::chrono::nanoseconds()> source = [] {
        // The scheduler's count of this thread's time in a run queue. Without it, all the time
        // off the processor: sleeps in a lock then count as load too.
        struct Stat {
            int fd = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
            ~Stat() {
                if (fd >= 0) ::close(fd);
            }
        };
        thread_local Stat stat;
        char text[96];
        const ssize_t n = stat.fd >= 0 ? ::pread(stat.fd, text, sizeof text - 1, 0) : -1;
        unsigned long long running = 0, waiting = 0;
        if (n > 0) {
            text[n] = 0;
            if (std::sscanf(text, "%llu %llu", &running, &waiting) == 2) return std::chrono::nanoseconds(waiting);
        }
        timespec t{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        const auto onProcessor = std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()) - onProcessor;
    };
    return source;
}

TerminalFeedPump::TerminalFeedPump(Scheduler& mainThread, std::function<void(Batch)> apply)
    : mainThread_(mainThread), apply_(std::move(apply)) {}

TerminalFeedPump::TerminalFeedPump(Scheduler& mainThread, std::function<void(std::string)> apply)
    : mainThread_(mainThread), apply_([apply = std::move(apply)](Batch b) {
          if (apply && !b.bytes.empty()) apply(std::move(b.bytes));
      }) {}

void TerminalFeedPump::push(std::string_view bytes, bool replayed, const std::atomic<bool>* open) {
    std::unique_lock lock(mutex_);
    const auto closed = [open] { return open && !open->load(); };
    condition_.wait(lock, [&] { return closed() || buffer_.size() - consumed_ < kHighWater; });
    if (closed()) return;
    append(bytes, replayed, lock);
}

bool TerminalFeedPump::offer(std::string_view bytes, bool replayed) {
    std::unique_lock lock(mutex_);
    return append(bytes, replayed, lock);
}

void TerminalFeedPump::setOnRoom(std::function<void()> onRoom) {
    std::lock_guard lock(mutex_);
    onRoom_ = std::move(onRoom);
}

bool TerminalFeedPump::append(std::string_view bytes, bool replayed, std::unique_lock<std::mutex>& lock) {
    buffer_.append(bytes);
    if (replayed) replayBytes_ += bytes.size();
    const bool wasScheduled = drainScheduled_;
    drainScheduled_ = true;
    const size_t buffered = buffer_.size() - consumed_;
    const bool small = buffered <= kChunkBytes, room = buffered < kHighWater;
    if (!room) full_ = true;
    // What one chunk holds, on a pane whose output was quiet, is fed on the GUI thread at once
    // (below): a typed key's echo waits neither for the parser's turn behind a flood elsewhere
    // nor for a hand-over from it. A flood stays on the parser, whatever its reads' sizes.
    Scheduler* parser = toParser() && (!small || floodingLocked()) ? parser_ : nullptr;
    lock.unlock();
    if (wasScheduled) return room;
    if (parser) {
        postParserDrain(*parser);
        return room;
    }
    // Output that one chunk holds, on a pane with nothing else waiting (a typed key's echo, a
    // prompt), is fed ahead of the GUI thread's queue: behind a flood elsewhere it would wait for
    // that pane's drains, its frames and its other work. It costs the flood a chunk's time.
    if (small) {
        mainThread_.postFirst([this, alive = std::weak_ptr<int>(alive_), self = owner()] {
            if (const auto held = hold(self, alive)) drain(alive);
        });
        return room;
    }
    scheduleDrain(false);
    return room;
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

void TerminalFeedPump::scheduleDrain(bool wasScheduled, Scheduler::Duration after, bool waited) {
    if (wasScheduled) return;
    auto task = [this, alive = std::weak_ptr<int>(alive_), self = owner(), waited] {
        if (const auto held = hold(self, alive)) drain(alive, waited);
    };
    if (after > Scheduler::Duration::zero()) mainThread_.postAfter(after, std::move(task));
    else mainThread_.post(std::move(task));
}

bool TerminalFeedPump::take(Batch& batch) {
    std::lock_guard lock(mutex_);
    return takeLocked(batch);
}

bool TerminalFeedPump::takeLocked(Batch& batch) {
    size_t n = std::min(buffer_.size() - consumed_, kChunkBytes);
    batch.bytes.assign(buffer_, consumed_, n);
    consumed_ += n;
    if (consumed_ == buffer_.size()) {
        buffer_.clear();
        consumed_ = 0;
    } else if (consumed_ >= kCompactBytes) {
        buffer_.erase(0, consumed_);
        consumed_ = 0;
    }
    batch.replayBytes = std::min(replayBytes_, n);
    replayBytes_ -= batch.replayBytes;
    batch.replayEnded = replayEnded_ && replayBytes_ == 0;
    if (batch.replayEnded) replayEnded_ = false;
    if (n == 0 && !batch.replayEnded) {
        // Nothing left: the next push queues a drain again.
        drainScheduled_ = false;
        return false;
    }
    return true;
}

void TerminalFeedPump::drain(const std::weak_ptr<int>& alive, bool waited) {
    // drainScheduled_ stays set while this runs, so pushes meanwhile queue nothing; a drain that
    // has used its time queues the next one behind work that was queued in the meantime.
    if (handToParser()) return;
    const auto started = mainThread_.clock().now();
    const bool typing = started >= lastTyped && started - lastTyped < kTypingWindow;
    const auto waitedBefore = typing ? waitingTime()() : std::chrono::nanoseconds::zero();
    if (typing && !waited && started < floodResumes && bufferedBytes() > kChunkBytes) {
        // Another flood's drain has just used the thread: its idle time comes first. An echo,
        // a chunk or less, is never held.
        scheduleDrain(false, std::min<Scheduler::Duration>(std::chrono::ceil<std::chrono::milliseconds>(floodResumes - started), kLongestIdle), true);
        return;
    }
    for (;;) {
        if (handToParser()) return;
        Batch batch;
        if (!take(batch)) return;
        condition_.notify_all();
        std::function<void()> room;
        {
            std::lock_guard lock(mutex_);
            if (full_ && buffer_.size() - consumed_ < kHighWater) {
                full_ = false;
                room = onRoom_;
            }
        }
        if (room) room();
        if (apply_) apply_(std::move(batch));
        if (alive.expired()) return;
        if (mainThread_.clock().now() - started >= kDrainBudget) break;
    }
    {
        std::lock_guard lock(mutex_);
        if (buffer_.size() == consumed_ && !replayEnded_) {
            drainScheduled_ = false;
            return;
        }
    }
    const auto ended = mainThread_.clock().now();
    const double waitedShare = typing && ended > started
                                   ? std::chrono::duration<double>(waitingTime()() - waitedBefore) /
                                         std::chrono::duration<double>(ended - started)
                                   : 0.0;
    if (waitedShare <= kLoadedShare) {
        scheduleDrain(false);
        return;
    }
    // Idle for as long as this drain took, rounded up to the scheduler's millisecond.
    const auto idle = std::min<Scheduler::Duration>(std::chrono::ceil<std::chrono::milliseconds>(ended - started), kLongestIdle);
    floodResumes = std::max(floodResumes, ended + idle);
    scheduleDrain(false, idle);
}

std::optional<std::weak_ptr<TerminalFeedPump>> TerminalFeedPump::owner() {
    std::weak_ptr<TerminalFeedPump> self = weak_from_this();
    if (self.expired()) return std::nullopt;
    return self;
}

std::shared_ptr<const void> TerminalFeedPump::hold(const std::optional<std::weak_ptr<TerminalFeedPump>>& owner,
                                                   const std::weak_ptr<int>& alive) {
    // A pump that the parser's tasks share may be released on its thread: a task here keeps it.
    if (owner) return owner->lock();
    return alive.lock();
}

bool TerminalFeedPump::floodingLocked() const {
    return std::chrono::steady_clock::now() - floodSeen_ < kFloodQuiet;
}

bool TerminalFeedPump::handToParser() {
    Scheduler* parser = nullptr;
    {
        std::lock_guard lock(mutex_);
        // A chunk or less of a quiet pane is fed here rather than handed over.
        if (!toParser() || (buffer_.size() - consumed_ <= kChunkBytes && !floodingLocked())) return false;
        parser = parser_;
    }
    postParserDrain(*parser);
    return true;
}

void TerminalFeedPump::postParserDrain(Scheduler& parser) {
    parser.post([weak = weak_from_this()] {
        if (auto pump = weak.lock()) pump->drainParsed();
    });
}

void TerminalFeedPump::drainParsed() {
    // As a drain on the GUI thread, without its turns for typed keys: nothing here holds up the
    // GUI thread. Its time is still limited, so other panes' output on this thread moves too.
    const auto started = std::chrono::steady_clock::now();
    const std::chrono::steady_clock::time_point typed{std::chrono::steady_clock::duration(lastTypedSteady.load())};
    const bool typing = started - typed < kTypingWindow;
    const auto waitedBefore = typing ? waitingTime()() : std::chrono::nanoseconds::zero();
    bool parsedSome = false;
    for (;;) {
        std::unique_lock parsing(parseMutex_);
        Batch batch;
        bool toMain = false, taken = false;
        std::function<void()> room;
        {
            std::lock_guard lock(mutex_);
            toMain = !parse_ || !toParser();
            if (!toMain) taken = takeLocked(batch);
            if (taken && full_ && buffer_.size() - consumed_ < kHighWater) {
                full_ = false;
                room = onRoom_;
            }
        }
        if (toMain) {
            // A replay, or parsing stopped: the drain goes on on the GUI thread.
            parsing.unlock();
            scheduleDrain(false);
            return;
        }
        if (!taken) {
            parsing.unlock();
            if (parsedSome) tellParsed();
            return;
        }
        condition_.notify_all();
        if (room) room();
        parse_(batch.bytes);
        parsing.unlock();
        parsedSome = true;
        {
            std::lock_guard lock(mutex_);
            floodSeen_ = std::chrono::steady_clock::now();
        }
        if (std::chrono::steady_clock::now() - started >= kDrainBudget) break;
    }
    tellParsed();
    Scheduler* parser = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (buffer_.size() == consumed_ && !replayEnded_) {
            drainScheduled_ = false;
            return;
        }
        parser = toParser() ? parser_ : nullptr;
    }
    if (!parser) {
        scheduleDrain(false);
        return;
    }
    // As on the GUI thread: while keys are typed on a loaded machine, a drain that used its time
    // leaves the processor to others for as long again, so an echo's work finds a free one.
    const auto ended = std::chrono::steady_clock::now();
    const double waitedShare = typing && ended > started
                                   ? std::chrono::duration<double>(waitingTime()() - waitedBefore) /
                                         std::chrono::duration<double>(ended - started)
                                   : 0.0;
    if (waitedShare <= kLoadedShare) {
        postParserDrain(*parser);
        return;
    }
    const auto idle = std::min<Scheduler::Duration>(std::chrono::ceil<std::chrono::milliseconds>(ended - started), kLongestIdle);
    parser->postAfter(idle, [weak = weak_from_this()] {
        if (auto pump = weak.lock()) pump->drainParsed();
    });
}

void TerminalFeedPump::tellParsed() {
    if (parsedPosted_.exchange(true)) return;
    mainThread_.post([weak = weak_from_this()] {
        auto pump = weak.lock();
        if (!pump) return;
        pump->parsedPosted_ = false;
        std::function<void()> parsed;
        {
            std::lock_guard lock(pump->mutex_);
            parsed = pump->parsed_;
        }
        if (parsed) parsed();
    });
}

void TerminalFeedPump::parseOn(Scheduler& parser, std::function<void(std::string_view)> parse, std::function<void()> parsed) {
    {
        std::lock_guard parsing(parseMutex_);
        parse_ = std::move(parse);
    }
    std::lock_guard lock(mutex_);
    parser_ = &parser;
    parsed_ = std::move(parsed);
}

void TerminalFeedPump::stopParsing() {
    std::lock_guard parsing(parseMutex_);
    parse_ = nullptr;
    std::lock_guard lock(mutex_);
    parser_ = nullptr;
    parsed_ = nullptr;
}

bool TerminalFeedPump::parsing() const {
    std::lock_guard lock(mutex_);
    return parser_ != nullptr;
}

void TerminalFeedPump::clear() {
    {
        std::lock_guard lock(mutex_);
        buffer_.clear();
        consumed_ = 0;
        replayBytes_ = 0;
        replayEnded_ = false;
        full_ = false;
    }
    condition_.notify_all();
}

void TerminalFeedPump::wake() {
    // Taken so a push between reading its flag and waiting cannot miss the wake-up.
    { std::lock_guard lock(mutex_); }
    condition_.notify_all();
}

void TerminalFeedPump::drainNow() {
    for (;;) {
        Batch batch;
        std::function<void()> room;
        {
            // Held to take: a parse under way ends first, and none starts on what is taken here.
            std::lock_guard parsing(parseMutex_);
            std::lock_guard lock(mutex_);
            if (!takeLocked(batch)) return;
            if (full_ && buffer_.size() - consumed_ < kHighWater) {
                full_ = false;
                room = onRoom_;
            }
        }
        condition_.notify_all();
        if (room) room();
        if (apply_) apply_(std::move(batch));
    }
}

size_t TerminalFeedPump::bufferedBytes() const {
    std::lock_guard lock(mutex_);
    return buffer_.size() - consumed_;
}

}  // namespace kestrune
