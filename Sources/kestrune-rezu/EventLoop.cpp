#include "EventLoop.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace kestrune {

namespace {
using SteadyClock = std::chrono::steady_clock;
constexpr int batchSize = 64;
}  // namespace

EventLoop::EventLoop(std::string name)
    : name_(std::move(name)), epoll_(::epoll_create1(EPOLL_CLOEXEC)), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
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

// How long the loop may sleep, decided under the same lock that posts take: a task or a first
// timer that comes later sees it sleeping and wakes it.
bool EventLoop::prepareToSleep(int& timeoutMillis) {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    if (!posted_.empty()) {
        timeoutMillis = 0;
    } else if (timers_.empty()) {
        timeoutMillis = -1;
    } else {
        auto wait = std::chrono::ceil<std::chrono::milliseconds>(timers_.begin()->first.due - SteadyClock::now());
        timeoutMillis = int(std::clamp<int64_t>(wait.count(), 0, 60'000));
    }
    sleeping_ = timeoutMillis != 0;
    return true;
}

void EventLoop::run() {
    ::pthread_setname_np(::pthread_self(), name_.substr(0, 15).c_str());
    std::vector<Task> tasks;
    epoll_event events[batchSize];
    for (;;) {
        tasks.clear();
        if (!takeTasks(tasks)) return;
        for (auto& task : tasks) task();
        tasks.clear();

        int timeout = 0;
        if (!prepareToSleep(timeout)) return;
        int ready = ::epoll_wait(epoll_.get(), events, batchSize, timeout);
        if (timeout != 0) {
            std::lock_guard lock(mutex_);
            sleeping_ = false;
        }
        if (ready < 0) ready = 0;
        unwatched_.clear();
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
    }
}

}  // namespace kestrune
