/*
 * Reads all streams on one detached epoll thread and hands each chunk to its stream's callback.
 * The stream object and the reader share an Entry; the reader finds it by id through a map, and an
 * id of 0 stands for the eventfd that wakes the thread. A stream ends on that thread whatever the
 * cause: end of file, an error, a stop or close(), which queues the entry and waits until its end
 * callback has run. The reader's mutex guards the map and the queue, an entry's own mutex guards
 * its flags, and callbacks run with neither held.
 */
#include "DaemonWire/PTYAttachStream.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Support/ThreadSlice.h"

namespace kestrune {

// Whoever drops the last reference, the stream object or the reader, closes the descriptor.
// Deleting a stream inside its own callback is therefore possible: the reader still holds the
// entry.
struct PTYAttachStream::Entry {
    explicit Entry(int descriptor) : fd(descriptor) {}
    ~Entry() {
        if (fd >= 0) ::close(fd);
    }
    const int fd;
    uint64_t id = 0;
    ChunkHandler onChunk;
    std::function<void()> onEnd;
    std::mutex mutex;
    std::condition_variable endedChanged;
    // closed means close() was called; ended means the end callback has returned, which is what
    // close() waits for.
    bool started = false, closed = false, ended = false, paused = false, resumeAsked = false;
};

namespace {

using Entry = PTYAttachStream::Entry;

// The one thread that reads every stream, woken by epoll; it lives as long as the process.
class StreamReader {
public:
    static StreamReader& shared() {
        // Never deleted, because the detached thread goes on using it while the process exits.
        static auto* reader = new StreamReader;
        return *reader;
    }

    void add(const std::shared_ptr<Entry>& e) {
        {
            std::lock_guard lock(mutex_);
            e->id = next_++;
            // The entry must be in the map before epoll knows the descriptor: an event can come at
            // once, and run() skips ids it does not find.
            entries_[e->id] = e;
        }
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = e->id;
        // A descriptor epoll refuses would never report anything, so the entry is ended through
        // the queue and its end callback still runs.
        if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, e->fd, &ev) != 0) requestEnd(e);
    }

    void resume(Entry& e) {
        std::lock_guard lock(e.mutex);
        if (e.ended || e.closed) return;
        if (!e.paused) {
            // Asked before the reader paused it: the pause that follows is skipped.
            e.resumeAsked = true;
            return;
        }
        e.paused = false;
        // Done under the entry's mutex, as is the pause in run(), so that the paused flag and the
        // epoll mask cannot come apart.
        arm(e, true);
    }

    // Ends `e` on the reader thread, after any callback of it that runs now.
    void requestEnd(const std::shared_ptr<Entry>& e) {
        {
            std::lock_guard lock(mutex_);
            ending_.push_back(e);
        }
        uint64_t one = 1;
        (void)!::write(wake_, &one, sizeof one);
    }

    bool onReaderThread() const { return std::this_thread::get_id() == thread_.load(); }

private:
    StreamReader() : epoll_(::epoll_create1(EPOLL_CLOEXEC)), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = 0;
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &ev);
        // Started last, when every member the thread uses is initialised. No stream can be added
        // before the constructor returns, so thread_ is set before the first callback.
        std::thread t([this] { run(); });
        thread_ = t.get_id();
        t.detach();
    }

    void arm(Entry& e, bool reading) {
        epoll_event ev{};
        // An empty mask stops input events only; epoll still reports a hang-up or an error, so a
        // paused entry can turn up in run().
        ev.events = reading ? uint32_t(EPOLLIN) : 0u;
        // EPOLL_CTL_MOD replaces the stored data too; without the id the next event would be taken
        // for the wake descriptor.
        ev.data.u64 = e.id;
        ::epoll_ctl(epoll_, EPOLL_CTL_MOD, e.fd, &ev);
    }

    std::shared_ptr<Entry> find(uint64_t id) {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(id);
        return it == entries_.end() ? nullptr : it->second;
    }

    void end(const std::shared_ptr<Entry>& e) {
        {
            std::lock_guard lock(mutex_);
            entries_.erase(e->id);
        }
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, e->fd, nullptr);
        std::function<void()> onEnd;
        {
            std::lock_guard lock(e->mutex);
            // An end can be asked for twice, for instance by end of file and by a close() already
            // queued; the second one stops here.
            if (e->ended) return;
            onEnd = std::move(e->onEnd);
        }
        // Called without the lock, so the callback may call close() or isClosed() on its own
        // stream. ended is set only afterwards, which keeps close() waiting until the callback is
        // done.
        if (onEnd) onEnd();
        PTYAttachStream::ChunkHandler dropped;
        {
            std::lock_guard lock(e->mutex);
            e->ended = true;
            dropped = std::move(e->onChunk);
        }
        e->endedChanged.notify_all();
    }

    void run() {
        // The reader sleeps until output comes and is waited for then (an echo): run it soon.
        threads::requestShortSlice(std::chrono::microseconds(100));
        constexpr size_t chunk = 64 << 10;
        std::unique_ptr<char[]> buffer(new char[chunk]);
        epoll_event events[64];
        for (;;) {
            int n = ::epoll_wait(epoll_, events, 64, -1);
            if (n < 0) continue;  // EINTR
            for (int i = 0; i < n; ++i) {
                if (events[i].data.u64 == 0) {
                    uint64_t count;
                    // Emptied before the queue is taken: a request added after the swap writes to
                    // the eventfd again and wakes the next round. The other way round its wake-up
                    // could be swallowed.
                    while (::read(wake_, &count, sizeof count) > 0) {}
                    std::vector<std::shared_ptr<Entry>> ending;
                    {
                        std::lock_guard lock(mutex_);
                        ending.swap(ending_);
                    }
                    for (const auto& e : ending) end(e);
                    continue;
                }
                // An earlier event of the same batch may have ended this stream. Ids are not
                // reused, so the lookup then finds nothing instead of another stream.
                std::shared_ptr<Entry> e = find(events[i].data.u64);
                if (!e) continue;
                // One read per event: epoll is level-triggered here, so what is left is reported
                // again and a busy stream takes turns with the others.
                ssize_t got = ::read(e->fd, buffer.get(), chunk);
                if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
                if (got <= 0) {
                    end(e);
                    continue;
                }
                PTYAttachStream::Next next = e->onChunk(buffer.get(), size_t(got));
                if (next == PTYAttachStream::Next::stop) {
                    end(e);
                } else if (next == PTYAttachStream::Next::pause) {
                    std::lock_guard lock(e->mutex);
                    // If the consumer makes room and calls resume() after its callback returned
                    // pause but before this lock, paused is still false and only resumeAsked is
                    // set. Using it up here leaves the stream reading; pausing would wait for a
                    // resume() that has already come.
                    if (e->resumeAsked) e->resumeAsked = false;
                    else if (!e->closed && !e->paused) {
                        e->paused = true;
                        arm(*e, false);
                    }
                }
            }
        }
    }

    const int epoll_, wake_;
    std::atomic<std::thread::id> thread_;
    std::mutex mutex_;
    std::map<uint64_t, std::shared_ptr<Entry>> entries_;
    std::vector<std::shared_ptr<Entry>> ending_;
    uint64_t next_ = 1;
};

}  // namespace

PTYAttachStream::PTYAttachStream(int fd) : entry_(std::make_shared<Entry>(fd)) {}

PTYAttachStream::~PTYAttachStream() { close(); }

int PTYAttachStream::fd() const { return entry_->fd; }

void PTYAttachStream::startReader(ChunkHandler onChunk, std::function<void()> onEnd) {
    bool closed;
    {
        // The callbacks are stored before the entry is added, since the reader may call them at
        // once. A stream closed before its start is still added and then ended, so onEnd runs for
        // it as well.
        std::lock_guard lock(entry_->mutex);
        if (entry_->started) return;
        entry_->started = true;
        entry_->onChunk = std::move(onChunk);
        entry_->onEnd = std::move(onEnd);
        closed = entry_->closed;
    }
    auto& reader = StreamReader::shared();
    reader.add(entry_);
    if (closed) reader.requestEnd(entry_);
}

void PTYAttachStream::resume() { StreamReader::shared().resume(*entry_); }

void PTYAttachStream::close() {
    {
        std::lock_guard lock(entry_->mutex);
        if (!entry_->closed) {
            entry_->closed = true;
            ::shutdown(entry_->fd, SHUT_RDWR);
        }
        // Without a reader, or after the end, no callback is due and waiting would have no
        // purpose.
        if (!entry_->started || entry_->ended) return;
    }
    auto& reader = StreamReader::shared();
    reader.requestEnd(entry_);
    // On the reader thread the end comes once the callback that runs now has returned.
    if (reader.onReaderThread()) return;
    // Waiting on the flag covers an end that came before this lock; several closers can wait
    // together, as end() notifies all.
    std::unique_lock lock(entry_->mutex);
    entry_->endedChanged.wait(lock, [this] { return entry_->ended; });
}

bool PTYAttachStream::isClosed() const {
    std::lock_guard lock(entry_->mutex);
    return entry_->closed;
}

}  // namespace kestrune
