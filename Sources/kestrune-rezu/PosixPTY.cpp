#include "PosixPTY.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "Support/Scheduler.h"

namespace kestrune {

uint16_t clampTerminalDimension(int64_t value) {
    if (value < 0) return 0;
    if (value > 65535) return 65535;
    return static_cast<uint16_t>(value);
}

namespace {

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

}  // namespace

struct PosixPTY::Core final : PTYProcess {
    std::mutex mutex;
    int master = -1;
    pid_t childPid = 0;
    int pidfd = -1;
    int wakefd = -1;
    std::deque<std::string> writes;
    bool detached = false;  // the owner is gone: post nothing more to its strand
    bool closing = false;   // the master is closed or about to be; queue nothing
    bool reaped = false;
    // Strand-only.
    bool running = false;
    bool terminated = false;

    ~Core() override {
        if (wakefd >= 0) ::close(wakefd);
        if (pidfd >= 0) ::close(pidfd);
        if (master >= 0) ::close(master);
    }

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
        if (wakefd >= 0) {
            uint64_t one = 1;
            [[maybe_unused]] ssize_t n = ::write(wakefd, &one, sizeof(one));
        }
    }

    // Closes the master; only the I/O thread calls it, so no queued write can reach a reused
    // descriptor number.
    void closeMaster() {
        std::lock_guard lock(mutex);
        closing = true;
        writes.clear();
        if (master >= 0) ::close(master);
        master = -1;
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

struct ReadBuffer {
    std::unique_ptr<char[]> bytes;
};

// Output handed to the strand and not yet taken by it.
struct InFlight {
    static constexpr size_t limit = size_t(1) << 20;
    std::mutex mutex;
    std::condition_variable taken;
    size_t bytes = 0;
};

class PTYThread {
public:
    PTYThread(CorePtr core, std::weak_ptr<PosixPTYDelegate> delegate, StrandScheduler& queue)
        : core_(std::move(core)), delegate_(std::move(delegate)), queue_(queue) {}

    void run() {
        // Left unfilled: an idle pane keeps only the pages its reads have touched resident.
        ReadBuffer buffer{std::unique_ptr<char[]>(new char[PosixPTY::readSize])};
        bool readOpen = true;
        for (;;) {
            pollfd fds[3];
            nfds_t count = 0;
            int masterIndex = -1, pidIndex = -1;
            fds[count++] = {core_->wakefd, POLLIN, 0};
            int master;
            bool pendingWrites;
            {
                std::lock_guard lock(core_->mutex);
                if (core_->detached && core_->master >= 0) {
                    ::close(core_->master);
                    core_->master = -1;
                    core_->closing = true;
                    core_->writes.clear();
                }
                master = core_->master;
                pendingWrites = !core_->writes.empty();
            }
            if (master >= 0 && (readOpen || pendingWrites)) {
                masterIndex = int(count);
                fds[count++] = {master, short((readOpen ? POLLIN : 0) | (pendingWrites ? POLLOUT : 0)), 0};
            }
            if (core_->pidfd >= 0) {
                pidIndex = int(count);
                fds[count++] = {core_->pidfd, POLLIN, 0};
            }
            int timeout = core_->pidfd >= 0 ? -1 : 200;
            int ready = ::poll(fds, count, timeout);
            if (ready < 0 && errno != EINTR) ready = 0;
            if (fds[0].revents & POLLIN) {
                uint64_t value;
                [[maybe_unused]] ssize_t n = ::read(core_->wakefd, &value, sizeof(value));
            }
            if (masterIndex >= 0) {
                short ev = fds[masterIndex].revents;
                if (readOpen && (ev & (POLLIN | POLLHUP | POLLERR))) readOpen = readOnce(master, buffer);
                if (ev & POLLOUT) flushWrites(master);
            }
            bool exited = false;
            if (pidIndex >= 0) exited = (fds[pidIndex].revents & POLLIN) != 0;
            std::optional<int32_t> code;
            if (exited || core_->pidfd < 0) {
                if (exited && readOpen && master >= 0) drainAfterExit(master, buffer);
                if (!core_->tryReap(code)) continue;
                finish(code);
                return;
            }
        }
    }

private:
    // False when reading has ended for good.
    bool readOnce(int master, ReadBuffer& buffer) {
        ssize_t n = ::read(master, buffer.bytes.get(), PosixPTY::readSize);
        if (n > 0) {
            // The terminal gives a few KiB per read; output already waiting joins this chunk so
            // a fast writer costs fewer hand-offs. An error here is seen again by the next read.
            size_t total = size_t(n);
            pollfd more{master, POLLIN, 0};
            while (total < PosixPTY::readSize && ::poll(&more, 1, 0) == 1 && (more.revents & POLLIN)) {
                ssize_t m = ::read(master, buffer.bytes.get() + total, PosixPTY::readSize - total);
                if (m <= 0) break;
                total += size_t(m);
            }
            handOff(std::string(buffer.bytes.get(), total));
            return true;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
        return false;
    }

    // An agent's last words are still in the terminal when its exit is seen: read until the
    // terminal reports its end, or it has been quiet for a moment (a background process may keep
    // it open), or half a second has passed.
    void drainAfterExit(int master, ReadBuffer& buffer) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd fd{master, POLLIN, 0};
            int r = ::poll(&fd, 1, 50);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return;
            ssize_t n = ::read(master, buffer.bytes.get(), PosixPTY::readSize);
            if (n > 0) {
                handOff(std::string(buffer.bytes.get(), size_t(n)));
                continue;
            }
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            return;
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

    // The terminal is read while the strand takes earlier output, but never more than
    // InFlight::limit ahead of it.
    void handOff(std::string bytes) {
        size_t size = bytes.size();
        {
            std::lock_guard lock(core_->mutex);
            if (core_->detached) return;
            {
                std::lock_guard flowLock(flow_->mutex);
                flow_->bytes += size;
            }
            queue_.post([delegate = delegate_, bytes = std::move(bytes), flow = flow_, size] {
                if (auto d = delegate.lock()) d->dataReceived(bytes);
                {
                    std::lock_guard flowLock(flow->mutex);
                    flow->bytes -= size;
                }
                flow->taken.notify_one();
            });
        }
        for (;;) {
            {
                std::unique_lock flowLock(flow_->mutex);
                if (flow_->taken.wait_for(flowLock, std::chrono::milliseconds(100),
                                          [&] { return flow_->bytes <= InFlight::limit; }))
                    return;
            }
            std::lock_guard lock(core_->mutex);
            if (core_->detached) return;
        }
    }

    void finish(std::optional<int32_t> code) {
        core_->closeMaster();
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
    std::shared_ptr<InFlight> flow_ = std::make_shared<InFlight>();
};

}  // namespace

PosixPTY::PosixPTY(std::weak_ptr<PosixPTYDelegate> delegate, StrandScheduler& queue)
    : core_(std::make_shared<Core>()), delegate_(std::move(delegate)), queue_(queue) {}

PosixPTY::~PosixPTY() {
    {
        std::lock_guard lock(core_->mutex);
        core_->detached = true;
        core_->closing = true;
        core_->writes.clear();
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

    int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) return failed();

    int master = -1;
    pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
    if (pid < 0) {
        ::close(wake);
        return failed();
    }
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
        core_->master = master;
        core_->childPid = pid;
        core_->pidfd = openPidFD(pid);
        core_->wakefd = wake;
    }
    core_->running = true;
    std::thread([thread = PTYThread(core_, delegate_, queue_)]() mutable { thread.run(); }).detach();
}

void PosixPTY::send(std::string_view data) {
    if (!core_->running || data.empty()) return;
    {
        std::lock_guard lock(core_->mutex);
        if (core_->closing || core_->master < 0) return;
        core_->writes.emplace_back(data);
    }
    core_->wake();
}

void PosixPTY::setWindowSize(int64_t rows, int64_t cols) {
    std::lock_guard lock(core_->mutex);
    if (core_->master < 0) return;
    winsize ws{};
    ws.ws_row = clampTerminalDimension(rows);
    ws.ws_col = clampTerminalDimension(cols);
    ::ioctl(core_->master, TIOCSWINSZ, &ws);
}

int PosixPTY::childfd() const {
    std::lock_guard lock(core_->mutex);
    return core_->master;
}

int32_t PosixPTY::shellPid() const { return core_->childPid; }

bool PosixPTY::running() const { return core_->running; }

std::shared_ptr<PTYProcess> PosixPTY::process() const { return core_; }

}  // namespace kestrune
