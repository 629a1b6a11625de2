#pragma once
// Carries a pane's output from the attach reader thread to the GUI thread in batches, with
// back-pressure: a push waits while a mebibyte is still undrawn, and at most one drain is queued.
// A drain hands over chunks until a few milliseconds of the GUI thread are used, then queues the
// next drain behind whatever else the GUI thread has to do (other panes' output, typed keys,
// frames), so a flooding program never holds up painting or an echo elsewhere for long. Output
// that arrives on a pane with nothing waiting, and fits in one chunk, is drained ahead of that
// queue.
// On a loaded machine, for a while after a key is typed into any pane, a drain that used its time
// leaves the GUI thread idle for as long again before the next drain of any flooding pane (a
// drain that had to wait for it then goes next, so every flood keeps moving): the next key and
// its echo find the thread asleep, not busy or queued behind other programs. The machine counts
// as loaded for a drain that waited for a processor for part of its time (a wait for a lock or
// the screen is no sign of load); elsewhere floods keep their speed while keys are typed.
// Bytes of a replay are told apart from live output: a batch starts with the replayed bytes it
// holds, and says when the replay has been delivered in full.
// Live output may be parsed on a thread of its own instead (one for every pane's pump): while it
// is set, output of more than a chunk goes there, and all output for a while after; replays and
// a chunk or less of a quiet pane (an echo, a prompt) still to the GUI thread, in arrival order; after each of its drains the GUI thread
// hears once that output was parsed.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "Support/Scheduler.h"

namespace kestrune {

class TerminalFeedPump : public std::enable_shared_from_this<TerminalFeedPump> {
public:
    static constexpr size_t kHighWater = 1 << 20;
    // Handed over at a time; the time used is checked between chunks.
    static constexpr size_t kChunkBytes = 8 << 10;
    // GUI-thread time one drain may use before it yields.
    static constexpr std::chrono::microseconds kDrainBudget{1000};
    // How long after a typed key floods are drained with idle time between their drains.
    static constexpr std::chrono::milliseconds kTypingWindow{1000};

    // A drain that waited for a processor for more of its time than this was slowed by other
    // programs.
    static constexpr double kLoadedShare = 0.1;

    // GUI thread: a key was typed into a pane, at `at` on the pumps' scheduler clock.
    static void noteTyped(Clock::TimePoint at);
    // How long the calling thread has been ready to run without a processor, in all (tests
    // replace it).
    static std::function<std::chrono::nanoseconds()>& waitingTime();

    struct Batch {
        std::string bytes;
        size_t replayBytes = 0;    // the first replayBytes of `bytes` are replayed output
        bool replayEnded = false;  // the last replayed byte is in this batch (or there was none)
    };

    // `apply` runs on `mainThread`, one chunk at a time, in arrival order. The time a drain uses
    // is read from the scheduler's clock.
    TerminalFeedPump(Scheduler& mainThread, std::function<void(Batch batch)> apply);
    TerminalFeedPump(Scheduler& mainThread, std::function<void(std::string bytes)> apply);

    // Reader thread: may block while the buffer is full. Replayed bytes come before live ones.
    // With `open`, a push waiting for room gives up and drops its bytes once the flag turns false
    // and wake() is called, so the stream's owner can stop a reader it is about to wait for.
    void push(std::string_view bytes, bool replayed = false, const std::atomic<bool>* open = nullptr);
    // Wakes a push that waits for room, to look at its stream's flag again.
    void wake();
    // Reader thread, for a reader that must not wait: takes the bytes at once and says whether
    // there is room for more. After a false, `onRoom` runs on the GUI thread once the buffer
    // has drained below the mark.
    bool offer(std::string_view bytes, bool replayed = false);
    // GUI thread.
    void setOnRoom(std::function<void()> onRoom);
    // Reader thread: the replay is complete.
    void endReplay();
    // Drops output not yet drawn and wakes a waiting reader (a new stream replaces the old one).
    void clear();

    // GUI thread, for a pump owned by a shared pointer: live output is given to `parse` on
    // `parser`, a chunk at a time; `parsed` runs on the GUI thread once after each drain there.
    void parseOn(Scheduler& parser, std::function<void(std::string_view bytes)> parse, std::function<void()> parsed);
    // GUI thread: output goes to `apply` again. Returns once `parse` is not running, and will not.
    void stopParsing();
    // The parser may be given `parse` functions in use now.
    bool parsing() const;

    size_t bufferedBytes() const;
    // GUI thread: every byte pushed so far is on the screen when this returns (applied here, or
    // parsed by a parse already under way). For a stream that has ended: its last words count.
    void drainNow();

private:
    // Appends under the lock and queues a drain; whether there is room left.
    bool append(std::string_view bytes, bool replayed, std::unique_lock<std::mutex>& lock);
    // `waited`: the drain waited for another flood's idle time and takes the next turn.
    void scheduleDrain(bool wasScheduled, Scheduler::Duration after = Scheduler::Duration::zero(), bool waited = false);
    void drain(const std::weak_ptr<int>& alive, bool waited = false);
    // On the parser's thread.
    void drainParsed();
    // Whether the next chunk goes to the parser (mutex_ held).
    bool toParser() const { return parser_ && replayBytes_ == 0 && !replayEnded_; }
    // A queued task's hold on the pump: the pump itself where it is shared, else its life token.
    std::optional<std::weak_ptr<TerminalFeedPump>> owner();
    static std::shared_ptr<const void> hold(const std::optional<std::weak_ptr<TerminalFeedPump>>& owner,
                                            const std::weak_ptr<int>& alive);
    // Queues the next drain on the parser when the next chunk is its; whether it did.
    bool handToParser();
    void postParserDrain(Scheduler& parser);
    void tellParsed();
    bool takeLocked(Batch& batch);
    // The parser took a chunk of this pane's output less than kFloodQuiet ago (mutex_ held).
    bool floodingLocked() const;
    static constexpr std::chrono::milliseconds kFloodQuiet{200};
    // Takes the next chunk; false when there is nothing to hand over.
    bool take(Batch& batch);
    Scheduler& mainThread_;
    std::function<void(Batch)> apply_;
    mutable std::mutex mutex_;
    std::condition_variable condition_;
    std::string buffer_;
    size_t consumed_ = 0;  // bytes at the front of buffer_ already handed over
    size_t replayBytes_ = 0;
    bool replayEnded_ = false;
    bool drainScheduled_ = false;
    bool full_ = false;  // an offer found no room; onRoom_ is owed
    std::function<void()> onRoom_;
    // Queued drains hold this weakly, so a pump that is gone is never drained.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    // parser_ and parsed_ under mutex_; parse_ under parseMutex_, held while a chunk is parsed.
    Scheduler* parser_ = nullptr;
    std::function<void()> parsed_;
    std::mutex parseMutex_;
    std::function<void(std::string_view)> parse_;
    std::atomic<bool> parsedPosted_{false};
    std::chrono::steady_clock::time_point floodSeen_{};
};

}  // namespace kestrune
