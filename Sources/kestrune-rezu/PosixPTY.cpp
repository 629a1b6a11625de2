#include "PosixPTY.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "ReplayRing.h"
#include "SocketIO.h"
#include "Support/Scheduler.h"
#include "Support/UniqueFD.h"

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

// An attach or a detach, handed to the pane's thread.
struct ClientCommand {
    bool attach = true;
    int ownerFD = -1;  // the handler's descriptor: who the client is
    UniqueFD fd;       // the thread's own duplicate (attach only)
    bool replay = false;
    std::function<std::string(int64_t)> makeResponse;
};

constexpr int sendFlags = MSG_DONTWAIT | MSG_NOSIGNAL;

}  // namespace

struct PosixPTY::Core final : PTYProcess {
    std::mutex mutex;
    UniqueFD master;
    pid_t childPid = 0;
    UniqueFD pidfd;
    UniqueFD wakefd;
    std::deque<std::string> writes;
    std::vector<ClientCommand> commands;
    bool detached = false;  // the owner is gone: post nothing more to its strand
    bool closing = false;   // the master is closed or about to be; queue nothing
    bool reaped = false;
    bool threadStarted = false;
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

    void wake() {
        if (wakefd) {
            uint64_t one = 1;
            [[maybe_unused]] ssize_t n = ::write(wakefd.get(), &one, sizeof(one));
        }
    }

    // Closes the master; only the I/O thread calls it, so no queued write can reach a reused
    // descriptor number.
    void closeMaster() {
        std::lock_guard lock(mutex);
        closing = true;
        writes.clear();
        master.reset();
    }

    bool tryReap(std::optional<int32_t>& code) {
        std::lock_guard lock(mutex);
        if (reaped) return true;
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

namespace {

using CorePtr = std::shared_ptr<PosixPTY::Core>;

// The attached client: the response line, then ring bytes from `position` on.
struct Client {
    int ownerFD = -1;
    UniqueFD fd;
    std::string head;
    size_t headSent = 0;
    uint64_t position = 0;
    uint64_t replayEnd = 0;
    bool streaming = false;  // the response and the replay are through: it counts as attached
    bool endWhenDrained = false;
    bool ended = false;  // its sending side is shut: nothing more goes out
    bool behind = false;  // a slow reader: its socket stayed full since the window last emptied
    std::optional<SteadyClock::time_point> blockedSince;
};

// A local socket becomes writable for poll only once three quarters of its buffer are free,
// while a send succeeds as soon as the reader has taken one whole earlier send. A client that
// fell behind is therefore also retried at this pace, in small sends, so that a slow reader's
// progress is seen as it happens.
constexpr std::chrono::milliseconds behindRetry{20};
constexpr size_t behindSendBytes = 16'384;
// A reader that keeps its socket full this long is a slow one; a fast one empties it at once.
constexpr std::chrono::milliseconds slowAfter{50};

// What a terminal hands over per read when output is pouring in, and how long and how much the
// thread holds back from the client waiting for the next read.
constexpr size_t terminalChunk = 4'096;
constexpr std::chrono::microseconds holdLimit{500};
constexpr size_t holdBytes = 65'536;

class PTYThread {
public:
    PTYThread(CorePtr core, std::weak_ptr<PosixPTYDelegate> delegate, StrandScheduler& queue)
        : core_(std::move(core)), delegate_(std::move(delegate)), queue_(queue) {}

    void run() {
        int pidfd = core_->pidfd.get();
        bool readOpen = true;
        // Registered once: the loop waits on the wake event, the exit and the terminal as its
        // interest in reading and writing changes.
        epoll_.reset(::epoll_create1(EPOLL_CLOEXEC));
        epoll_event wake{EPOLLIN, {}};
        wake.data.fd = core_->wakefd.get();
        ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, wake.data.fd, &wake);
        if (pidfd >= 0) {
            epoll_event exit{EPOLLIN, {}};
            exit.data.fd = pidfd;
            pidWatched_ = ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, pidfd, &exit) == 0;
        }
        for (;;) {
            commands_.clear();
            int master;
            bool pendingWrites;
            bool detached;
            {
                std::lock_guard lock(core_->mutex);
                if (core_->detached && core_->master) {
                    core_->master.reset();
                    core_->closing = true;
                    core_->writes.clear();
                }
                detached = core_->detached;
                master = core_->master.get();
                pendingWrites = !core_->writes.empty();
                commands_.swap(core_->commands);
            }
            // A dropped session leaves its client's connection as it is; the handler closes it.
            if (detached) dropClient();
            else
                for (auto& c : commands_) handle(c);
            if (detached && exited_) return;

            bool reading = readOpen && !paused();
            watchMaster(master, (reading ? uint32_t(EPOLLIN) : 0) | (pendingWrites ? uint32_t(EPOLLOUT) : 0));
            watchClient();
            if (exited_ && pidWatched_) {
                ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, pidfd, nullptr);
                pidWatched_ = false;
            }
            std::optional<SteadyClock::duration> timeout;
            if (!exited_ && pidfd < 0) timeout = std::chrono::milliseconds(200);
            if (client_ && client_->blockedSince) timeout = behindRetry;
            if (heldSince_) timeout = std::max(SteadyClock::duration::zero(), *heldSince_ + holdLimit - SteadyClock::now());
            timespec wait{};
            if (timeout) {
                auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(*timeout).count();
                wait = {time_t(ns / 1'000'000'000), long(ns % 1'000'000'000)};
            }
            epoll_event events[4];
            int ready = ::epoll_pwait2(epoll_.get(), events, 4, timeout ? &wait : nullptr, nullptr);
            if (ready < 0) ready = 0;
            bool woken = false, exitSeen = false;
            uint32_t masterEvents = 0;
            for (int i = 0; i < ready; ++i) {
                int fd = events[i].data.fd;
                if (fd == core_->wakefd.get()) woken = true;
                else if (fd == pidfd) exitSeen = true;
                else if (fd == master) masterEvents = events[i].events;
            }
            if (woken) {
                uint64_t value;
                [[maybe_unused]] ssize_t n = ::read(core_->wakefd.get(), &value, sizeof(value));
            }
            if (reading && (masterEvents & (EPOLLIN | EPOLLHUP | EPOLLERR))) readOpen = readBatch(master);
            if (masterEvents & EPOLLOUT) flushWrites(master);
            if (client_ && client_->blockedSince) flushClient();
            if (heldSince_ && SteadyClock::now() >= *heldSince_ + holdLimit) flushClient();
            checkStall();
            if (exited_) continue;
            if (exitSeen && readOpen && master >= 0) drainAfterExit(master);
            if (!exitSeen && pidfd >= 0) continue;
            std::optional<int32_t> code;
            if (!core_->tryReap(code)) continue;
            finish(code);
        }
    }

private:
    // The master's registration follows what the loop wants of it; a closed master has left the
    // set by itself.
    void watchMaster(int master, uint32_t interest) {
        if (master < 0) {
            watchedMaster_ = -1;
            return;
        }
        // Nothing wanted: out of the set, or a hung-up terminal would report itself for ever.
        if (interest == 0) {
            if (master == watchedMaster_) ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, master, nullptr);
            watchedMaster_ = -1;
            return;
        }
        if (master == watchedMaster_ && interest == masterInterest_) return;
        epoll_event e{interest, {}};
        e.data.fd = master;
        int op = master == watchedMaster_ ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
        if (::epoll_ctl(epoll_.get(), op, master, &e) == 0) {
            watchedMaster_ = master;
            masterInterest_ = interest;
        }
    }

    // Forgets the client, its registration first: its descriptor number may come back as another.
    void dropClient() {
        if (watchedClient_ >= 0) ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, watchedClient_, nullptr);
        watchedClient_ = -1;
        client_.reset();
    }

    // A client whose socket is full is watched for room, and retried on a timer besides.
    void watchClient() {
        int fd = client_ && client_->blockedSince ? client_->fd.get() : -1;
        if (fd == watchedClient_) return;
        if (watchedClient_ >= 0) ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, watchedClient_, nullptr);
        watchedClient_ = -1;
        if (fd < 0) return;
        epoll_event e{EPOLLOUT, {}};
        e.data.fd = fd;
        if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &e) == 0) watchedClient_ = fd;
    }

    size_t pending() const {
        if (!client_ || client_->ended) return 0;
        return (client_->head.size() - client_->headSent) + size_t(ring_.end() - client_->position);
    }
    bool paused() const { return pending() > PosixPTY::clientQueueLimit; }

    void handle(ClientCommand& command) {
        if (!command.attach) {
            if (client_ && client_->ownerFD == command.ownerFD) dropClient();
            return;
        }
        if (client_) ::shutdown(client_->fd.get(), SHUT_RDWR);  // displaced: its stream ends, no message
        dropClient();
        auto client = std::make_unique<Client>();
        client->ownerFD = command.ownerFD;
        client->fd = std::move(command.fd);
        size_t replayBytes = command.replay ? ring_.size() : 0;
        client->head = command.makeResponse(int64_t(replayBytes)) + "\n";
        client->position = ring_.end() - replayBytes;
        client->replayEnd = ring_.end();
        client->endWhenDrained = exited_;
        client_ = std::move(client);
        flushClient();
    }

    // Sends what the client's window holds until the socket takes no more.
    void flushClient() {
        heldSince_.reset();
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
            c->head.clear();
            c->head.shrink_to_fit();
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
        dropClient();
    }

    void checkStall() {
        if (client_ && client_->blockedSince &&
            SteadyClock::now() - *client_->blockedSince >= PosixPTY::clientStallLimit)
            drop();
    }

    // Reads what the terminal has, straight into the ring, then sends it on. False when reading
    // has ended for good.
    bool readBatch(int master) {
        size_t total = 0;
        bool open = true;
        while (total < PosixPTY::readSize && !paused()) {
            iovec spans[2];
            size_t asked = PosixPTY::readSize - total;
            int count = ring_.writableSpans(asked, spans);
            ssize_t n = ::readv(master, spans, count);
            if (n > 0) {
                ring_.commit(size_t(n));
                total += size_t(n);
                if (size_t(n) < asked) break;  // the terminal has nothing more for now
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) open = false;
            break;
        }
        if (total == 0) return open;
        // A read that took all the terminal holds at once means more is on its way: keep a short
        // while for it, so a stream goes out in large sends. Keystroke echoes go out at once.
        bool streaming = total >= terminalChunk && open;
        size_t unsent = pending();
        if (streaming && client_ && !client_->blockedSince && unsent < holdBytes) {
            if (!heldSince_) heldSince_ = SteadyClock::now();
            if (SteadyClock::now() < *heldSince_ + holdLimit) return open;
        }
        flushClient();
        return open;
    }

    // An agent's last words are still in the terminal when its exit is seen: read until the
    // terminal reports its end, or it has been quiet for a moment (a background process may keep
    // it open), or half a second has passed.
    void drainAfterExit(int master) {
        auto deadline = SteadyClock::now() + std::chrono::milliseconds(500);
        while (SteadyClock::now() < deadline) {
            if (paused()) {
                pollfd out{client_->fd.get(), POLLOUT, 0};
                ::poll(&out, 1, 50);
                flushClient();
                continue;
            }
            pollfd fd{master, POLLIN, 0};
            int r = ::poll(&fd, 1, 50);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return;
            if (!readBatch(master)) return;
        }
    }

    void flushWrites(int master) {
        std::lock_guard lock(core_->mutex);
        while (!core_->writes.empty()) {
            std::string& chunk = core_->writes.front();
            ssize_t n = ::write(master, chunk.data(), chunk.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) return;
            if (n <= 0) {
                core_->writes.pop_front();  // the rest of this chunk is dropped
                continue;
            }
            if (size_t(n) == chunk.size())
                core_->writes.pop_front();
            else
                chunk.erase(0, size_t(n));
        }
    }

    // The thread stays for attaches to the ended pane until the owner lets go.
    void finish(std::optional<int32_t> code) {
        exited_ = true;
        core_->closeMaster();
        if (client_) {
            client_->endWhenDrained = true;
            flushClient();
        }
        std::lock_guard lock(core_->mutex);
        if (core_->detached) return;
        queue_.post([core = core_, delegate = delegate_, code] {
            if (core->terminated) return;
            core->terminated = true;
            core->running = false;
            if (auto d = delegate.lock()) d->processTerminated(code);
        });
    }

    CorePtr core_;
    std::weak_ptr<PosixPTYDelegate> delegate_;
    StrandScheduler& queue_;
    ReplayRing ring_;
    std::unique_ptr<Client> client_;
    std::vector<ClientCommand> commands_;
    std::optional<SteadyClock::time_point> heldSince_;  // output read but held back for more
    bool exited_ = false;
    UniqueFD epoll_;
    int watchedMaster_ = -1;
    int watchedClient_ = -1;
    uint32_t masterInterest_ = 0;
    bool pidWatched_ = false;
};

}  // namespace

PosixPTY::PosixPTY(std::weak_ptr<PosixPTYDelegate> delegate, StrandScheduler& queue,
                   std::function<void()> clientStalled)
    : core_(std::make_shared<Core>()), delegate_(std::move(delegate)), queue_(queue) {
    core_->clientStalled = std::move(clientStalled);
}

PosixPTY::~PosixPTY() {
    {
        std::lock_guard lock(core_->mutex);
        core_->detached = true;
        core_->closing = true;
        core_->writes.clear();
        core_->commands.clear();
    }
    core_->wake();
}

void PosixPTY::startProcess(const std::string& executable, const std::vector<std::string>& args,
                            const std::vector<std::string>& environment) {
    if (core_->running) return;
    auto failed = [&] {
        if (auto d = delegate_.lock()) d->processTerminated(std::nullopt);
    };
    std::vector<std::string> argvTexts;
    argvTexts.reserve(args.size() + 1);
    argvTexts.push_back(executable);
    argvTexts.insert(argvTexts.end(), args.begin(), args.end());
    CStringArray argv(argvTexts);
    CStringArray envp(environment);
    CStringArray path({executable});
    if (!argv.ok || !envp.ok || !path.ok) return failed();

    PosixPTYDelegate::Size size;
    if (auto d = delegate_.lock()) size = d->terminalSize();
    winsize ws{};
    ws.ws_row = clampTerminalDimension(size.rows);
    ws.ws_col = clampTerminalDimension(size.cols);

    UniqueFD wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake) return failed();

    int master = -1;
    pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
    if (pid < 0) return failed();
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
        ::execve(path.data()[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    {
        std::lock_guard lock(core_->mutex);
        core_->master.reset(master);
        core_->childPid = pid;
        core_->pidfd.reset(openPidFD(pid));
        core_->wakefd = std::move(wake);
        core_->threadStarted = true;
    }
    core_->running = true;
    std::thread([thread = std::make_unique<PTYThread>(core_, delegate_, queue_)] { thread->run(); }).detach();
}

void PosixPTY::send(std::string_view data) {
    if (!core_->running || data.empty()) return;
    {
        std::lock_guard lock(core_->mutex);
        if (core_->closing || !core_->master) return;
        // The master does not block: what the terminal takes at once goes now, in order behind
        // anything already queued; the rest waits for the pane's thread.
        while (core_->writes.empty() && !data.empty()) {
            ssize_t n = ::write(core_->master.get(), data.data(), data.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) break;
            if (n <= 0) return;  // the rest of this chunk is dropped
            data.remove_prefix(size_t(n));
        }
        if (data.empty()) return;
        core_->writes.emplace_back(data);
    }
    core_->wake();
}

void PosixPTY::setWindowSize(int64_t rows, int64_t cols) {
    std::lock_guard lock(core_->mutex);
    if (!core_->master) return;
    winsize ws{};
    ws.ws_row = clampTerminalDimension(rows);
    ws.ws_col = clampTerminalDimension(cols);
    ::ioctl(core_->master.get(), TIOCSWINSZ, &ws);
}

void PosixPTY::attach(int fd, bool replay, std::function<std::string(int64_t)> makeResponse) {
    ClientCommand command;
    command.ownerFD = fd;
    command.replay = replay;
    command.makeResponse = std::move(makeResponse);
    bool threadStarted;
    {
        std::lock_guard lock(core_->mutex);
        threadStarted = core_->threadStarted;
        if (threadStarted) {
            command.fd.reset(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
            if (command.fd) {
                core_->commands.push_back(std::move(command));
                core_->wake();
                return;
            }
        }
    }
    // No process ever started (or no descriptor is left for the thread): nothing was retained,
    // so the client gets its answer and the end of the stream.
    if (threadStarted) {
        ::shutdown(fd, SHUT_RDWR);
        return;
    }
    rezu::setSendTimeout(fd, clientStallLimit);
    rezu::writeLine(fd, command.makeResponse(0));
    ::shutdown(fd, SHUT_WR);
}

void PosixPTY::detach(int fd) {
    {
        std::lock_guard lock(core_->mutex);
        if (!core_->threadStarted) return;
        ClientCommand command;
        command.attach = false;
        command.ownerFD = fd;
        core_->commands.push_back(std::move(command));
    }
    core_->wake();
}

int PosixPTY::childfd() const {
    std::lock_guard lock(core_->mutex);
    return core_->master.get();
}

int32_t PosixPTY::shellPid() const { return core_->childPid; }

bool PosixPTY::running() const { return core_->running; }

std::shared_ptr<PTYProcess> PosixPTY::process() const { return core_; }

}  // namespace kestrune
