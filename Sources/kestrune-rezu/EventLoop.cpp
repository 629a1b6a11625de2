#include "EventLoop.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <pthread.h>
#include <sys/resource.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "Support/ThreadSlice.h"

namespace kestrune {

namespace {
using SteadyClock = std::chrono::steady_clock;
constexpr int batchSize = 64;
}  // namespace

EventLoop::EventLoop(std::string name, std::chrono::microseconds slice, int niceIncrement)
    : name_(std::move(name)), slice_(slice), niceIncrement_(niceIncrement), epoll_(::epoll_create1(EPOLL_CLOEXEC)), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!epoll_ || !wake_) throw std::system_error(errno, std::generic_category(), "event loop");
    epoll_event e{EPOLLIN, {}};
    e.data.ptr = nullptr;  // the wake descriptor
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, wake_.get(), &e);
    thread_ = std::thread([this] { run(); });
}

EventLoop::~EventLoop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_.get(), &one, sizeof(one));
    if (thread_.joinable()) thread_.join();
}

void EventLoop::wake() {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_.get(), &one, sizeof(one));
}

Scheduler::TaskID EventLoop::post(Task task) {
    bool sleeping;
    TaskID id;
    {
        std::lock_guard lock(mutex_);
        id = next_++;
        posted_.push_back(std::move(task));
        sleeping = std::exchange(sleeping_, false);
    }
    if (sleeping) wake();
    return id;
}

Scheduler::TaskID EventLoop::postAfter(Duration delay, Task task) {
    bool sleeping;
    TaskID id;
    {
        std::lock_guard lock(mutex_);
        id = next_++;
        Timer t{SteadyClock::now() + delay, id};
        timers_.emplace(t, std::move(task));
        timerIndex_.emplace(id, t);
        // Only a timer that comes first changes how long the loop may sleep.
        sleeping = timers_.begin()->first.id == id && std::exchange(sleeping_, false);
    }
    if (sleeping) wake();
    return id;
}

void EventLoop::cancel(TaskID id) {
    std::lock_guard lock(mutex_);
    auto it = timerIndex_.find(id);
    if (it == timerIndex_.end()) return;
    timers_.erase(it->second);
    timerIndex_.erase(it);
}

bool EventLoop::watch(int fd, uint32_t events, Handler* handler) {
    epoll_event e{events, {}};
    e.data.ptr = handler;
    // A new handler may sit at the address of one unwatched in this batch; it still hears nothing
    // of that batch, all of whose events were collected before it was watched.
    return ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &e) == 0;
}

bool EventLoop::modify(int fd, uint32_t events, Handler* handler) {
    epoll_event e{events, {}};
    e.data.ptr = handler;
    return ::epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, fd, &e) == 0;
}

void EventLoop::unwatch(int fd, Handler* handler) {
    if (fd >= 0) ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr);
    unwatched_.push_back(handler);
}

// Takes the posted tasks and those timers that are due.
bool EventLoop::takeTasks(std::vector<Task>& now) {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    now.swap(posted_);
    auto clock = SteadyClock::now();
    while (!timers_.empty() && timers_.begin()->first.due <= clock) {
        auto node = timers_.extract(timers_.begin());
        timerIndex_.erase(node.key().id);
        now.push_back(std::move(node.mapped()));
    }
    return true;
}

// How long the loop may sleep (negative: until something happens), decided under the same lock
// that posts take: a task or a first timer that comes later sees it sleeping and wakes it.
bool EventLoop::prepareToSleep(std::chrono::nanoseconds& timeout) {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    timeout = batchEndDue_;
    if (!posted_.empty()) {
        timeout = std::chrono::nanoseconds::zero();
    } else if (!timers_.empty()) {
        auto wait = std::max(std::chrono::nanoseconds::zero(),
                             std::chrono::duration_cast<std::chrono::nanoseconds>(timers_.begin()->first.due - SteadyClock::now()));
        if (timeout.count() < 0 || wait < timeout) timeout = wait;
    }
    sleeping_ = timeout.count() != 0;
    return true;
}

void EventLoop::run() {
    ::pthread_setname_np(::pthread_self(), name_.substr(0, 15).c_str());
    // Linux keeps nice levels per thread; this one starts at its maker's.
    if (niceIncrement_ > 0) ::setpriority(PRIO_PROCESS, 0, std::min(19, ::getpriority(PRIO_PROCESS, 0) + niceIncrement_));
    if (slice_.count() > 0) threads::requestShortSlice(slice_);
    std::vector<Task> tasks;
    epoll_event events[batchSize];
    for (;;) {
        tasks.clear();
        if (!takeTasks(tasks)) return;
        for (auto& task : tasks) task();
        tasks.clear();

        std::chrono::nanoseconds timeout{};
        if (!prepareToSleep(timeout)) return;
        timespec wait{time_t(timeout.count() / 1'000'000'000), long(timeout.count() % 1'000'000'000)};
        int ready = ::epoll_pwait2(epoll_.get(), events, batchSize, timeout.count() < 0 ? nullptr : &wait, nullptr);
        if (timeout.count() != 0) {
            std::lock_guard lock(mutex_);
            sleeping_ = false;
        }
        if (ready < 0) ready = 0;
        unwatched_.clear();
        // What was posted before the wake goes first: a resize marked in a pane's output must
        // come before what the program wrote after it, which this batch may already hold.
        if (!takeTasks(tasks)) return;
        for (auto& task : tasks) task();
        tasks.clear();
        for (int i = 0; i < ready; ++i) {
            auto* handler = static_cast<Handler*>(events[i].data.ptr);
            if (!handler) {
                uint64_t value;
                [[maybe_unused]] ssize_t n = ::read(wake_.get(), &value, sizeof(value));
                continue;
            }
            if (!unwatched_.empty() && std::find(unwatched_.begin(), unwatched_.end(), handler) != unwatched_.end())
                continue;
            handler->ready(events[i].events);
        }
        unwatched_.clear();
        if (batchEnd_) {
            auto due = batchEnd_();
            std::lock_guard lock(mutex_);
            batchEndDue_ = due;
        }
    }
}

}  // namespace kestrune
