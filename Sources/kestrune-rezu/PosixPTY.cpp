#include "PosixPTY.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>

#include <fcntl.h>
#include <pty.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "DaemonWire/PTYDaemonWire.h"
#include "EventLoop.h"
#include "ReplayRing.h"
#include "SchedulingGroups.h"
#include "SignalKeys.h"
#include "SocketIO.h"
#include "Support/DescriptorLimit.h"
#include "Support/Scheduler.h"

namespace kestrune {

uint16_t clampTerminalDimension(int64_t value) {
    if (value < 0) return 0;
    if (value > 65535) return 65535;
    return static_cast<uint16_t>(value);
}

namespace {

using SteadyClock = std::chrono::steady_clock;

int openPidFD(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

int32_t exitCodeFromStatus(int status) {
    if ((status & 0x7F) != 0) return 128 + (status & 0x7F);
    return (status >> 8) & 0xFF;
}

// Separately allocated C strings with a terminating null; empty when a copy fails.
struct CStringArray {
    std::vector<char*> items;
    bool ok = false;
    explicit CStringArray(const std::vector<std::string>& texts) {
        items.reserve(texts.size() + 1);
        for (const auto& t : texts) {
            char* copy = ::strdup(t.c_str());
            if (!copy) {
                release();
                return;
            }
            items.push_back(copy);
        }
        items.push_back(nullptr);
        ok = true;
    }
    ~CStringArray() { release(); }
    void release() {
        for (char* p : items) std::free(p);
        items.clear();
    }
    char** data() { return items.data(); }
};

constexpr int sendFlags = MSG_DONTWAIT | MSG_NOSIGNAL;

// A local socket becomes writable for epoll only once three quarters of its buffer are free,
// while a send succeeds as soon as the reader has taken one whole earlier send. A client that
// fell behind is therefore also retried at this pace, in small sends, so that a slow reader's
// progress is seen as it happens.
constexpr std::chrono::milliseconds behindRetry{20};
constexpr size_t behindSendBytes = 16'384;
// A reader that keeps its socket full this long is a slow one; a fast one empties it at once.
constexpr std::chrono::milliseconds slowAfter{500};

// After the exit, the terminal is read until it reports its end, or stays quiet this long (a
// background process may keep it open), or the limit has passed.
constexpr std::chrono::milliseconds drainQuiet{50};
constexpr std::chrono::milliseconds drainLimit{500};
// Without a pidfd the exit is looked for at this pace.
constexpr std::chrono::milliseconds reapPoll{200};

// The send buffer asked for an attach connection (the kernel doubles it, within its limit).
constexpr size_t clientSendBuffer = 524'288;

// What a client sends on its attach connection is read and dropped, this much at a time.
constexpr size_t discardBytes = 4'096;

// A read that came back with the terminal's whole buffer (4 KiB less one byte) found more output
// than the terminal holds: the child is still writing and more is on its way. Such output is held
// back a short while from a client whose socket has room, so that a stream goes out in large
// sends and wakes its reader less often. A read that comes back short ends the burst, and what it
// ends goes out at once with it, as do keystroke echoes and other short output.
constexpr size_t terminalFull = 4'095;
constexpr std::chrono::milliseconds holdLimit{16};  // about a frame at 60 Hz
constexpr size_t holdBytes = 65'536;

// A pane's output held back for at most holdLimit, sent by its loop once that has passed.
class HeldOutput {
public:
    virtual SteadyClock::time_point heldSince() const = 0;
    virtual void sendHeld() = 0;

protected:
    ~HeldOutput() = default;
};

// The loops that serve every pane: a loop of its own for each pane while there are no more panes
// than one and a half times the processors the daemon may run on (at most 16 loops), then shared.
// A pane alone on its loop is read like a raw terminal by a thread of its own: at once, and on
// until the terminal is empty (see readSome). Panes that share a loop each get a part of it: with
// one loop per processor, a few more panes than processors left those that shared well behind
// the rest. More loops than that make control calls wait longer for a processor while every pane
// streams: each loop serves fewer panes a wake-up, so the loops wake and preempt more often.
// Where sessions are weighed apart the loops also run nicer than the strand (SchedulingGroups.h).
constexpr int maxPaneLoops = 16;
struct PaneLoop {
    explicit PaneLoop(int index) : loop("rezu-io-" + std::to_string(index), {}, scheduling::paneLoopNice()) {
        loop.onBatchEnd([this] { return sendHeld(); });
    }
    // Loop thread only.
    void hold(std::shared_ptr<HeldOutput> output) { held.push_back(std::move(output)); }
    // Sends what has been held long enough; how long until the next is due.
    std::chrono::nanoseconds sendHeld() {
        if (held.empty()) return std::chrono::nanoseconds(-1);
        auto now = SteadyClock::now();
        auto next = SteadyClock::time_point::max();
        std::erase_if(held, [&](const std::shared_ptr<HeldOutput>& h) {
            auto due = h->heldSince() + holdLimit;
            if (due > now) {
                next = std::min(next, due);
                return false;
            }
            h->sendHeld();
            return true;
        });
        if (held.empty()) return std::chrono::nanoseconds(-1);
        return std::chrono::duration_cast<std::chrono::nanoseconds>(next - now);
    }

    EventLoop loop;
    std::atomic<int> panes{0};
    std::vector<std::shared_ptr<HeldOutput>> held;
};

PaneLoop& leastBusyLoop() {
    // Made as panes come and kept for the life of the process: their threads refer to them
    // until it ends.
    static std::mutex mutex;
    static auto* loops = new std::vector<std::unique_ptr<PaneLoop>>();
    static const int most = [] {
        cpu_set_t set;
        CPU_ZERO(&set);
        int cpus = ::sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set) : 1;
        return std::clamp(cpus + cpus / 2, 1, maxPaneLoops);
    }();
    std::lock_guard lock(mutex);
    int panes = 1;  // the one being placed
    for (auto& l : *loops) panes += l->panes.load(std::memory_order_relaxed);
    int wanted = std::min(panes, most);
    if (int(loops->size()) < wanted) {
        // A loop needs descriptors and a thread; without them the pane shares a loop there is.
        try {
            loops->push_back(std::make_unique<PaneLoop>(int(loops->size())));
            return *loops->back();
        } catch (const std::system_error&) {
            if (loops->empty()) throw;
            wanted = int(loops->size());
        }
    }
    // Loops made for more panes than there are now stay; new panes go to the first loops only.
    PaneLoop* best = loops->front().get();
    for (int i = 1; i < wanted; ++i)
        if ((*loops)[size_t(i)]->panes.load(std::memory_order_relaxed) < best->panes.load(std::memory_order_relaxed))
            best = (*loops)[size_t(i)].get();
    return *best;
}

}  // namespace

// What the owner's strand and the pane's loop share.
struct PosixPTY::Core final : PTYProcess {
    std::mutex mutex;
    UniqueFD master;
    pid_t childPid = 0;
    UniqueFD pidfd;
    std::deque<std::string> writes;
    size_t queuedBytes = 0;  // in `writes`
    // Size changes posted to the pane's loop and not yet made: input waits behind them, so the
    // child hears of a change before it reads what was typed after it.
    int resizesPending = 0;
    bool closing = false;  // the master is closed or about to be; queue nothing
    bool reaped = false;
    std::function<void()> clientStalled;
    // Strand-only.
    bool running = false;
    bool terminated = false;

    pid_t pid() const override { return childPid; }

    bool signalGroup(int signal) override {
        std::lock_guard lock(mutex);
        if (childPid <= 0 || reaped) return false;
        if (::kill(-childPid, signal) != 0) ::kill(childPid, signal);
        return true;
    }

    bool exists() override {
        std::lock_guard lock(mutex);
        return childPid > 0 && !reaped && ::kill(childPid, 0) == 0;
    }

    // Closes the master; only the pane's loop calls it, so no queued write can reach a reused
    // descriptor number.
    void closeMaster() {
        std::lock_guard lock(mutex);
        closing = true;
        writes.clear();
        queuedBytes = 0;
        master.reset();
    }

    bool tryReap(std::optional<int32_t>& code) {
        std::lock_guard lock(mutex);
        if (reaped || childPid <= 0) return true;
        int status = 0;
        pid_t r = ::waitpid(childPid, &status, WNOHANG);
        if (r == childPid) {
            reaped = true;
            code = exitCodeFromStatus(status);
            return true;
        }
        if (r < 0 && errno == ECHILD) {
            reaped = true;  // someone else collected it; no code is known
            return true;
        }
        return false;
    }
};

// The pane as its loop serves it. Everything here runs on that loop.
class PosixPTY::IO final : public HeldOutput, public std::enable_shared_from_this<PosixPTY::IO> {
public:
    IO(std::shared_ptr<Core> core, std::weak_ptr<PosixPTYDelegate> delegate, Scheduler& owner)
        : core_(std::move(core)), delegate_(std::move(delegate)), owner_(owner), home_(leastBusyLoop()),
          loop_(home_.loop) {
        home_.panes.fetch_add(1, std::memory_order_relaxed);
    }
    ~IO() { home_.panes.fetch_sub(1, std::memory_order_relaxed); }

    EventLoop& loop() { return loop_; }

    // The process runs (or never started): from here on the loop holds the pane until the owner
    // lets go and the child has been reaped.
    void start() {
        self_ = shared_from_this();
        {
            std::lock_guard lock(core_->mutex);
            master_ = core_->master.get();
            pidfd_ = core_->pidfd.get();
        }
        if (core_->childPid <= 0) {
            exited_ = true;
            return;
        }
        if (pidfd_ >= 0 && !loop_.watch(pidfd_, EPOLLIN, &exitWatch_)) pidfd_ = -1;
        if (pidfd_ < 0) pollForExit();
        update();
    }

    void attach(UniqueFD fd, bool replay, const std::function<std::string(int64_t)>& makeResponse) {
        if (detached_) return;
        if (client_) {
            ::shutdown(client_->fd.get(), SHUT_RDWR);  // displaced: its stream ends, no message
            closeClient();
        }
        auto client = std::make_unique<Client>(*this);
        client->fd = std::move(fd);
        // Room for a whole replay in the socket, so that it goes out in one send.
        int room = int(clientSendBuffer);
        ::setsockopt(client->fd.get(), SOL_SOCKET, SO_SNDBUF, &room, sizeof(room));
        // A replay starts with the size its first bytes were written for, when that is not the
        // pane's size now (which its reader starts at); the sizes after it are marked in the ring
        // where they changed.
        std::string size;
        if (replay) {
            while (sizes_.size() > 1 && sizes_[1].at <= ring_.start()) sizes_.pop_front();
            if (!sizes_.empty() && (sizes_.front().rows != sizes_.back().rows || sizes_.front().cols != sizes_.back().cols))
                size = ptySizeMark(sizes_.front().rows, sizes_.front().cols);
        }
        size_t replayBytes = replay ? ring_.size() : 0;
        client->head = makeResponse(int64_t(replayBytes + size.size())) + "\n" + size;
        client->position = ring_.end() - replayBytes;
        client->replayEnd = ring_.end();
        client->endWhenDrained = exited_;
        if (!loop_.watch(client->fd.get(), EPOLLIN | EPOLLRDHUP, client.get())) return;  // closes it
        client->interest = EPOLLIN | EPOLLRDHUP;
        client_ = std::move(client);
        flushClient();
        update();
    }

    // Changes the terminal's size. What the child wrote for the old size is read first, and the
    // mark goes in before anything written after the child could know of the change: a child
    // that answers its SIGWINCH at once is never read ahead of the mark.
    void resize(int64_t rows, int64_t cols) {
        if (master_ >= 0 && readOpen_ && !draining_ && !paused()) {
            readSome();
            update();
        }
        bool queued = false;
        {
            std::lock_guard lock(core_->mutex);
            if (core_->master) {
                winsize ws{};
                ws.ws_row = static_cast<unsigned short>(rows);
                ws.ws_col = static_cast<unsigned short>(cols);
                ::ioctl(core_->master.get(), TIOCSWINSZ, &ws);
            }
            --core_->resizesPending;
            queued = !core_->writes.empty();
        }
        sizeChanged(rows, cols, false);
        if (queued) writesQueued();
    }

    // The terminal's size changed (or was set at the start, `initial`): the output from here on
    // was written for it.
    void sizeChanged(int64_t rows, int64_t cols, bool initial) {
        if (!initial) {
            ring_.append(ptySizeMark(rows, cols));
            if (client_ && !client_->blockedSince && !client_->ended) flushClient();
        }
        sizes_.push_back({ring_.end(), rows, cols});
        while (sizes_.size() > 1 && sizes_[1].at <= ring_.start()) sizes_.pop_front();
        update();
    }

    // The session is gone: the terminal closes, the child is still reaped, and an attached
    // client's connection stays open without output until the client closes it.
    void ownerGone() {
        detached_ = true;
        if (client_) client_->ended = true;
        if (master_ >= 0) {
            loop_.unwatch(master_, &masterWatch_);
            masterWatched_ = false;
            master_ = -1;
        }
        core_->closeMaster();
        readOpen_ = false;
        draining_ = false;
        update();
        releaseWhenDone();
    }

    // Input waits in the shared queue: watch for room in the terminal.
    void writesQueued() {
        writesPending_ = true;
        update();
    }

private:
    struct Client final : EventLoop::Handler {
        explicit Client(IO& io) : io(io) {}
        void ready(uint32_t events) override { io.clientReady(events); }
        IO& io;
        UniqueFD fd;
        uint32_t interest = 0;
        std::string head;  // the response line
        size_t headSent = 0;
        uint64_t position = 0;
        uint64_t replayEnd = 0;
        bool streaming = false;  // the response and the replay are through: it counts as attached
        bool endWhenDrained = false;
        bool ended = false;   // nothing more goes out (its sending side is shut, or the pane was dropped)
        bool behind = false;  // a slow reader: its socket stayed full since the window last emptied
        std::optional<SteadyClock::time_point> blockedSince;
    };
    struct MasterWatch final : EventLoop::Handler {
        explicit MasterWatch(IO& io) : io(io) {}
        void ready(uint32_t events) override { io.masterReady(events); }
        IO& io;
    };
    struct ExitWatch final : EventLoop::Handler {
        explicit ExitWatch(IO& io) : io(io) {}
        void ready(uint32_t) override { io.exitSeen(); }
        IO& io;
    };

    size_t pending() const {
        if (!client_ || client_->ended) return 0;
        return (client_->head.size() - client_->headSent) + size_t(ring_.end() - client_->position);
    }
    bool paused() const { return pending() > PosixPTY::clientQueueLimit; }

    // The registrations follow what the pane wants: the terminal while it may be read or input
    // waits, the client's room while its socket is full.
    //
    // The terminal is watched edge-triggered. Polling or reading a terminal that has nothing
    // waits for the kernel's worker that moves the child's output into it, so a level-triggered
    // set (which polls every ready descriptor again on each wait) or a read until EAGAIN on a
    // shared loop would hold it on one pane's worker after another. Each edge is served by
    // reading until the terminal is drained; a registration made or changed polls it afresh.
    void update() {
        if (master_ >= 0) {
            uint32_t want = 0;
            if (readOpen_ && !paused()) want |= EPOLLIN;
            if (writesPending_ && !hungUp_) want |= EPOLLOUT;
            // Nothing wanted: out of the set, or a hung-up terminal would report itself for ever.
            if (want != masterInterest_ || !masterWatched_ || (rearm_ && (want & EPOLLIN))) {
                if (want == 0) {
                    if (masterWatched_) loop_.unwatch(master_, &masterWatch_);
                    masterWatched_ = false;
                } else if (masterWatched_) {
                    loop_.modify(master_, want | EPOLLET, &masterWatch_);
                } else {
                    masterWatched_ = loop_.watch(master_, want | EPOLLET, &masterWatch_);
                }
                masterInterest_ = want;
            }
            rearm_ = false;
        }
        if (client_) {
            uint32_t want = EPOLLIN | EPOLLRDHUP;
            if (client_->blockedSince && !client_->ended) want |= EPOLLOUT;
            if (want != client_->interest && loop_.modify(client_->fd.get(), want, client_.get())) client_->interest = want;
            if (client_->blockedSince && !client_->ended) retryLater();
        }
    }

    void masterReady(uint32_t events) {
        if (events & EPOLLOUT) flushWrites();
        if (events & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
            if (readOpen_ && !paused()) {
                readSome((events & (EPOLLHUP | EPOLLERR)) != 0);
            } else if (events & (EPOLLHUP | EPOLLERR)) {
                // Nobody holds the terminal any more: input can never be read.
                hungUp_ = true;
                std::lock_guard lock(core_->mutex);
                core_->writes.clear();
                core_->queuedBytes = 0;
                writesPending_ = false;
            }
        }
        update();
        if (draining_ && !readOpen_) drainDone();
    }

    // Reads what the terminal has, straight into the ring, then sends it on. On a shared loop a
    // read that leaves room in its buffer has drained the terminal: the next output comes with
    // the next edge. A pane alone on its loop reads on until the terminal is empty: such a read
    // waits on the worker that is moving more of the child's output in, as a blocking reader
    // would, and delays no other pane. Once the other side has hung up, nothing refills it and
    // it is read to its end.
    void readSome(bool toEnd = false) {
        size_t total = 0;
        size_t last = 0;
        bool alone = home_.panes.load(std::memory_order_relaxed) == 1;
        for (;;) {
            if (paused()) break;  // reading resumes when the client's window shrinks
            if (total >= PosixPTY::readSize) {
                rearm_ = true;  // more may be waiting, with no edge to come for it
                break;
            }
            iovec spans[2];
            int count = ring_.writableSpans(PosixPTY::readSize - total, spans);
            size_t asked = spans[0].iov_len + (count == 2 ? spans[1].iov_len : 0);
            ssize_t n = ::readv(master_, spans, count);
            if (n > 0) {
                ring_.commit(size_t(n));
                total += size_t(n);
                last = size_t(n);
                if (size_t(n) < asked && !toEnd && !draining_ && !alone) break;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            readOpen_ = false;  // end of output, or an error: reading stops for good
            break;
        }
        if (total == 0) return;
        if (draining_) lastOutput_ = SteadyClock::now();
        // A client whose socket is full is sent to when it has room again.
        if (client_ && client_->blockedSince && !client_->ended) return;
        if (last >= terminalFull && readOpen_ && client_ && client_->streaming && !client_->ended &&
            pending() < holdBytes) {
            if (!held_) {
                held_ = true;
                heldSince_ = SteadyClock::now();
                home_.hold(shared_from_this());
            }
            return;
        }
        flushClient();
    }

    SteadyClock::time_point heldSince() const override { return heldSince_; }
    void sendHeld() override {
        if (!held_) return;
        flushClient();
        update();
    }

    void flushWrites() {
        std::lock_guard lock(core_->mutex);
        while (!core_->writes.empty()) {
            std::string& chunk = core_->writes.front();
            ssize_t n = ::write(master_, chunk.data(), chunk.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) break;
            if (n <= 0) {
                core_->queuedBytes -= chunk.size();
                core_->writes.pop_front();  // the rest of this chunk is dropped
                continue;
            }
            core_->queuedBytes -= size_t(n);
            if (size_t(n) == chunk.size())
                core_->writes.pop_front();
            else
                chunk.erase(0, size_t(n));
        }
        writesPending_ = !core_->writes.empty();
    }

    void clientReady(uint32_t events) {
        if (events & EPOLLOUT) {
            flushClient();
            if (!client_) return update();
        }
        if (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
            // Keystrokes come as write requests; anything sent here is dropped. The client is
            // gone when its read ends.
            char sink[discardBytes];
            ssize_t n = ::recv(client_->fd.get(), sink, sizeof(sink), MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                closeClient();
                releaseWhenDone();
            }
        }
        update();
    }

    // Sends what the client's window holds until the socket takes no more.
    void flushClient() {
        held_ = false;
        Client* c = client_.get();
        if (!c || c->ended) return;
        for (;;) {
            ssize_t n;
            if (c->headSent < c->head.size()) {
                n = ::send(c->fd.get(), c->head.data() + c->headSent, c->head.size() - c->headSent, sendFlags);
                if (n > 0) c->headSent += size_t(n);
            } else {
                iovec spans[2];
                int count = ring_.readableSpans(c->position, spans);
                if (count == 0) break;
                if (c->behind) {
                    count = 1;
                    spans[0].iov_len = std::min(spans[0].iov_len, behindSendBytes);
                }
                msghdr message{};
                message.msg_iov = spans;
                message.msg_iovlen = size_t(count);
                n = ::sendmsg(c->fd.get(), &message, sendFlags);
                if (n > 0) c->position += uint64_t(n);
            }
            if (n > 0) {
                c->blockedSince.reset();
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                auto now = SteadyClock::now();
                if (!c->blockedSince) c->blockedSince = now;
                if (now - *c->blockedSince >= slowAfter) c->behind = true;
                return;
            }
            return drop();
        }
        c->blockedSince.reset();
        c->behind = false;
        if (!c->streaming && c->position >= c->replayEnd) {
            c->streaming = true;
            std::string().swap(c->head);
            c->headSent = 0;
        }
        if (c->endWhenDrained) {
            ::shutdown(c->fd.get(), SHUT_WR);
            c->ended = true;
        }
    }

    // A failed send, or no progress for the stall limit. Before its response and replay are
    // through the client was never attached, and its attach just fails.
    void drop() {
        if (client_->streaming && core_->clientStalled) core_->clientStalled();
        ::shutdown(client_->fd.get(), SHUT_RDWR);
        closeClient();
    }

    // Forgets the client, its registration first: its descriptor number may come back as another.
    void closeClient() {
        loop_.unwatch(client_->fd.get(), client_.get());
        client_.reset();
    }

    // While the client's socket stays full it is retried on a timer, and checked for a stall.
    void retryLater() {
        if (retryArmed_) return;
        retryArmed_ = true;
        loop_.postAfter(behindRetry, [weak = weak_from_this()] {
            if (auto io = weak.lock()) io->retry();
        });
    }
    void retry() {
        retryArmed_ = false;
        if (!client_ || client_->ended || !client_->blockedSince) return;
        flushClient();
        if (client_ && client_->blockedSince && SteadyClock::now() - *client_->blockedSince >= PosixPTY::clientStallLimit)
            drop();
        update();
        releaseWhenDone();
    }

    // The child has ended: its last words may still be in the terminal.
    void exitSeen() {
        if (exitHandled_) return;
        exitHandled_ = true;
        if (pidfd_ >= 0) loop_.unwatch(pidfd_, &exitWatch_);
        if (readOpen_ && master_ >= 0 && !detached_) {
            draining_ = true;
            drainUntil_ = SteadyClock::now() + drainLimit;
            lastOutput_ = SteadyClock::now();
            checkDrainLater(drainQuiet);
            return;
        }
        finishOrWait();
    }
    void checkDrainLater(SteadyClock::duration after) {
        loop_.postAfter(after, [weak = weak_from_this()] {
            if (auto io = weak.lock()) io->checkDrain();
        });
    }
    void checkDrain() {
        if (!draining_) return;
        auto now = SteadyClock::now();
        if (!readOpen_ || now >= drainUntil_) return drainDone();
        // A client that holds up reading is waited for, up to the limit.
        if (!paused() && now - lastOutput_ >= drainQuiet) return drainDone();
        checkDrainLater(std::min<SteadyClock::duration>(drainUntil_ - now, paused() ? drainQuiet : lastOutput_ + drainQuiet - now));
    }
    void drainDone() {
        draining_ = false;
        finishOrWait();
    }

    void pollForExit() {
        loop_.postAfter(reapPoll, [weak = weak_from_this()] {
            if (auto io = weak.lock()) {
                if (io->exited_) return;
                std::optional<int32_t> code;
                if (io->core_->tryReap(code)) return io->finish(code);
                io->pollForExit();
            }
        });
    }

    void finishOrWait() {
        std::optional<int32_t> code;
        if (core_->tryReap(code)) return finish(code);
        // Seen to end but not yet collectable: look again shortly.
        loop_.postAfter(std::chrono::milliseconds(10), [weak = weak_from_this()] {
            if (auto io = weak.lock()) io->finishOrWait();
        });
    }

    // The thread keeps the pane for attaches to it until the owner lets go.
    void finish(std::optional<int32_t> code) {
        if (exited_) return;
        exited_ = true;
        draining_ = false;
        readOpen_ = false;
        if (master_ >= 0) {
            if (masterWatched_) loop_.unwatch(master_, &masterWatch_);
            masterWatched_ = false;
            master_ = -1;
        }
        core_->closeMaster();
        writesPending_ = false;
        // The owner hears of the end before the client's stream ends: a client that asks on
        // seeing its end (how it ended; to start the pane again) asks after it, and the owner
        // runs what was posted before a request that woke it.
        if (!detached_) {
            owner_.post([core = core_, delegate = delegate_, code] {
                if (core->terminated) return;
                core->terminated = true;
                core->running = false;
                if (auto d = delegate.lock()) d->processTerminated(code);
            });
        }
        if (client_) {
            client_->endWhenDrained = true;
            flushClient();
            update();
        }
        releaseWhenDone();
    }

    // Dropped by the owner, child reaped, no connection left: the pane goes, after the handler
    // that got here has returned.
    void releaseWhenDone() {
        if (!detached_ || !exited_ || client_ || !self_) return;
        loop_.post([keep = std::move(self_)] {});
    }

    std::shared_ptr<Core> core_;
    std::weak_ptr<PosixPTYDelegate> delegate_;
    Scheduler& owner_;
    PaneLoop& home_;
    EventLoop& loop_;
    std::shared_ptr<IO> self_;
    ReplayRing ring_;
    // The sizes the ring's output was written for, each from a stream offset on; the first holds
    // at the ring's start.
    struct SizeFrom {
        uint64_t at;
        int64_t rows, cols;
    };
    std::deque<SizeFrom> sizes_;
    std::unique_ptr<Client> client_;
    MasterWatch masterWatch_{*this};
    ExitWatch exitWatch_{*this};
    int master_ = -1;
    int pidfd_ = -1;
    uint32_t masterInterest_ = 0;
    bool rearm_ = false;  // the terminal's registration is made afresh, so that it is polled again
    bool masterWatched_ = false;
    bool readOpen_ = true;
    bool hungUp_ = false;
    bool writesPending_ = false;
    bool retryArmed_ = false;
    bool exitHandled_ = false;
    bool draining_ = false;
    bool exited_ = false;
    bool detached_ = false;
    bool held_ = false;
    SteadyClock::time_point heldSince_{};
    SteadyClock::time_point drainUntil_{};
    SteadyClock::time_point lastOutput_{};
};

PosixPTY::PosixPTY(std::weak_ptr<PosixPTYDelegate> delegate, Scheduler& queue, std::function<void()> clientStalled)
    : core_(std::make_shared<Core>()), delegate_(std::move(delegate)), queue_(queue) {
    core_->clientStalled = std::move(clientStalled);
    io_ = std::make_shared<IO>(core_, delegate_, queue_);
}

PosixPTY::~PosixPTY() {
    {
        std::lock_guard lock(core_->mutex);
        core_->closing = true;
        core_->writes.clear();
        core_->queuedBytes = 0;
    }
    EventLoop& loop = io_->loop();
    if (!started_) loop.post([io = io_] { io->start(); });
    loop.post([io = std::move(io_)] { io->ownerGone(); });
}

void PosixPTY::startProcess(const std::string& executable, const std::vector<std::string>& args,
                            const std::vector<std::string>& environment) {
    if (core_->running || started_) return;
    // Whatever happens, the pane's loop serves it from here on (an attach to a pane that never
    // started gets its answer and the end of the stream).
    started_ = true;
    struct Start {
        std::shared_ptr<IO> io;
        ~Start() {
            io->loop().post([io = io] { io->start(); });
        }
    } start{io_};
    auto failed = [&](int error) {
        startError_ = error;
        if (auto d = delegate_.lock()) d->processTerminated(std::nullopt);
    };
    std::vector<std::string> argvTexts;
    argvTexts.reserve(args.size() + 1);
    argvTexts.push_back(executable);
    argvTexts.insert(argvTexts.end(), args.begin(), args.end());
    CStringArray argv(argvTexts);
    CStringArray envp(environment);
    CStringArray path({executable});
    if (!argv.ok || !envp.ok || !path.ok) return failed(ENOMEM);

    PosixPTYDelegate::Size size;
    if (auto d = delegate_.lock()) size = d->terminalSize();
    winsize ws{};
    ws.ws_row = clampTerminalDimension(size.rows);
    ws.ws_col = clampTerminalDimension(size.cols);

    const rlim_t childLimit = descriptors::childSoftLimit();
    int master = -1;
    pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
    if (pid < 0) return failed(errno);
    if (pid == 0) {
        // The child starts clean: default dispositions, nothing blocked, no descriptor of the
        // daemon beyond the terminal on 0, 1 and 2.
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        for (int s = 1; s < NSIG; ++s) ::sigaction(s, &dfl, nullptr);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
#ifdef SYS_close_range
        if (::syscall(SYS_close_range, 3U, ~0U, 0U) != 0)
#endif
        {
            long maxFD = ::sysconf(_SC_OPEN_MAX);
            for (long fd = 3; fd < (maxFD > 0 ? maxFD : 1024); ++fd) ::close(int(fd));
        }
        descriptors::applyChildLimit(childLimit);  // the user's limit, not the daemon's
        ::execve(path.data()[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    io_->loop().post([io = io_, rows = int64_t(ws.ws_row), cols = int64_t(ws.ws_col)] { io->sizeChanged(rows, cols, true); });
    {
        std::lock_guard lock(core_->mutex);
        core_->master.reset(master);
        core_->childPid = pid;
        core_->pidfd.reset(openPidFD(pid));
    }
    core_->running = true;
}

bool PosixPTY::send(std::string_view data) {
    if (!core_->running || data.empty()) return true;
    {
        std::lock_guard lock(core_->mutex);
        if (core_->closing || !core_->master) return true;
        // A program that does not read its input must not make the daemon hold it without end.
        if (core_->queuedBytes >= inputQueueLimit) return false;
        termios settings{};
        std::optional<char> instead;
        if (data.size() <= 16 && ::tcgetattr(core_->master.get(), &settings) == 0)
            instead = signalKeyInstead(data, settings);
        if (instead) data = std::string_view(&*instead, 1);
        // The master does not block: what the terminal takes at once goes now, in order behind
        // anything already queued; the rest waits for the pane's loop.
        while (core_->writes.empty() && core_->resizesPending == 0 && !data.empty()) {
            ssize_t n = ::write(core_->master.get(), data.data(), data.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) break;
            if (n <= 0) return true;  // the rest of this chunk is dropped
            data.remove_prefix(size_t(n));
        }
        if (data.empty()) return true;
        core_->writes.emplace_back(data);
        core_->queuedBytes += data.size();
    }
    io_->loop().post([io = io_] { io->writesQueued(); });
    return true;
}

void PosixPTY::setWindowSize(int64_t rows, int64_t cols) {
    std::lock_guard lock(core_->mutex);
    if (!core_->master) return;
    // Made on the pane's loop, which alone reads the terminal: see IO::resize.
    ++core_->resizesPending;
    io_->loop().post([io = io_, rows = int64_t(clampTerminalDimension(rows)), cols = int64_t(clampTerminalDimension(cols))] {
        io->resize(rows, cols);
    });
}

void PosixPTY::attach(UniqueFD fd, bool replay, std::function<std::string(int64_t)> makeResponse) {
    io_->loop().post([io = io_, fd = std::make_shared<UniqueFD>(std::move(fd)), replay,
                      makeResponse = std::move(makeResponse)] { io->attach(std::move(*fd), replay, makeResponse); });
}

int PosixPTY::childfd() const {
    std::lock_guard lock(core_->mutex);
    return core_->master.get();
}

int32_t PosixPTY::shellPid() const { return core_->childPid; }

bool PosixPTY::running() const { return core_->running; }

std::shared_ptr<PTYProcess> PosixPTY::process() const { return core_; }

}  // namespace kestrune
