#include "Automation/AutomationServer.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include "Automation/AppActions.h"
#include "Automation/AutomationWire.h"
#include "Support/AppPaths.h"
#include "Support/AtomicFile.h"
#include "Support/ThreadSlice.h"
#include "Support/UniqueFD.h"
#include "Support/UnixSocket.h"
#include "Support/UserDefaults.h"

namespace kestrune {

namespace fs = std::filesystem;

struct AutomationServer::Reply {
    std::mutex mutex;
    std::condition_variable ready;
    bool done = false;
    std::string bytes;
};

struct AutomationServer::Connection {
    UniqueFD fd;
    std::atomic<bool> finished{false};
};

struct AutomationServer::Worker {
    std::thread thread;
    std::atomic<bool> finished{false};
};

namespace {

bool fillAddress(const std::string& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.size() > AutomationServer::maxPathBytes) return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}


// A socket file is removed only when nothing answers on it: a live socket belongs to another
// running instance, and a file that is no socket is not ours to delete.
bool clearStaleSocket(const std::string& path, const sockaddr_un& address) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    if (!S_ISSOCK(st.st_mode)) return false;
    UniqueFD probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!probe) return false;
    if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return false;
    if (errno != ECONNREFUSED && errno != ENOENT) return false;
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

bool peerIsThisUser(int fd) {
    ucred cred{};
    socklen_t length = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) return false;
    return cred.uid == ::geteuid();
}

// The peer has closed its end entirely (a half-close after the last request is not a hang-up).
bool peerHungUp(int fd) {
    pollfd p{fd, 0, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR));
}

}  // namespace

AutomationServer& AutomationServer::shared() {
    static auto* server = [] {
        // Made here, on the GUI thread, before any connection thread asks for it.
        AppActions* actions = &AppActions::shared();
        auto* s = new AutomationServer([actions](std::string line, ParsedLine request, ClientPresence client) {
            return actions->handle(std::move(line), std::move(request), client);
        });
        s->offMainHandler = [actions](const std::string& line, const ParsedLine& request) {
            return actions->handleOffMain(line, request);
        };
        return s;
    }();
    return *server;
}

AutomationServer::AutomationServer(Handler handler, QObject* parent)
    : QObject(parent), socketPath(AutomationWire::socketURL().string()), handler_(std::move(handler)) {}

AutomationServer::~AutomationServer() {
    stop();
    closing_ = true;
    std::list<std::shared_ptr<Connection>> open;
    std::list<std::shared_ptr<Worker>> workers;
    {
        std::lock_guard lock(mutex_);
        open.swap(connections_);
        workers.swap(workers_);
        changed_.notify_all();
    }
    for (auto& c : open) ::shutdown(c->fd.get(), SHUT_RDWR);
    for (auto& w : workers)
        if (w->thread.joinable()) w->thread.join();
}

void AutomationServer::start() {
    if (isRunning()) return;
    sockaddr_un address;
    if (!fillAddress(socketPath, address)) return;
    // The socket's folder (the instance root's runtime folder) is this user's alone.
    files::makePrivateFolder(fs::path(socketPath).parent_path());
    if (!clearStaleSocket(socketPath, address)) return;
    UniqueFD fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return;
    // The socket file is never readable by others, not even for the moment before chmod.
    mode_t previous = ::umask(077);
    int bound = ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::umask(previous);
    if (bound != 0) return;
    ::chmod(socketPath.c_str(), 0600);
    if (::listen(fd.get(), backlog) != 0) {
        ::unlink(socketPath.c_str());
        return;
    }
    // Every waiting thread polls the listener; the one the scheduler runs first takes the
    // connection, the others find nothing to accept.
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
    UniqueFD wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake) {
        ::unlink(socketPath.c_str());
        return;
    }
    // Peers of the version before (an agent's approval hook) look in the instance root.
    AppPaths::linkOldSocketPath(socketPath, AutomationWire::oldSocketURL());
    std::lock_guard lock(mutex_);
    listenFD_ = fd.release();
    wakeFD_ = wake.release();
    listenerFailed_ = false;
    acceptPausedUntil_ = {};
    // Threads left from before a stop listen again; spares are made for the first calls.
    while (waiting_ < spareWorkers)
        if (!addWaitingWorker()) break;
    changed_.notify_all();
}

void AutomationServer::stop() {
    if (!isRunning()) return;
    int listener, wake;
    {
        std::unique_lock lock(mutex_);
        listener = std::exchange(listenFD_, -1);
        wake = std::exchange(wakeFD_, -1);
        uint64_t one = 1;
        (void)!::write(wake, &one, sizeof one);
        // The descriptors are closed only once no thread polls or accepts on them.
        leftPoll_.wait(lock, [&] { return polling_ == 0; });
    }
    ::close(listener);
    ::close(wake);
    ::unlink(socketPath.c_str());
    AppPaths::unlinkOldSocketPath(socketPath, AutomationWire::oldSocketURL());
}

size_t AutomationServer::openConnectionCount() const {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& c : connections_) n += c->finished ? 0 : 1;
    return n;
}

namespace {
// Errors after which accept may succeed again: descriptors or memory running out, a connection
// that went before it was taken.
bool acceptMayRecover(int error) {
    return error == EINTR || error == EAGAIN || error == ECONNABORTED || error == EMFILE || error == ENFILE ||
           error == ENOBUFS || error == ENOMEM || error == EPROTO || error == EPERM;
}
}  // namespace

namespace {
// Each connection's thread sleeps until a call comes and is waited for then; with the usual slice
// it waits out the slice of a busy pane's program on its processor (4 ms and more while panes
// stream).
constexpr std::chrono::microseconds callSlice{100};
}  // namespace

bool AutomationServer::addWaitingWorker() {
    auto worker = std::make_shared<Worker>();
    ++waiting_;
    try {
        worker->thread = std::thread([this, worker] { work(worker); });
    } catch (const std::system_error&) {
        --waiting_;
        return false;
    }
    workers_.push_back(std::move(worker));
    return true;
}

void AutomationServer::work(const std::shared_ptr<Worker>& self) {
    threads::requestShortSlice(callSlice);
    ::pthread_setname_np(::pthread_self(), "automation");
    std::unique_lock lock(mutex_);
    while (std::shared_ptr<Connection> connection = awaitConnection(lock)) {
        lock.unlock();
        serve(connection);
        lock.lock();
        connection->finished = true;
        connections_.remove(connection);
        ++waiting_;
        // Threads that ended are joined here, off the lock.
        lock.unlock();
        connection.reset();  // closes it
        reapFinished();
        lock.lock();
    }
    self->finished = true;
}

std::shared_ptr<AutomationServer::Connection> AutomationServer::awaitConnection(std::unique_lock<std::mutex>& lock) {
    using Clock = std::chrono::steady_clock;
    const auto idleSince = Clock::now();
    for (;;) {
        // A thread past the spares waits for a while, unless the spares have gone meanwhile.
        const bool extra = waiting_ > spareWorkers;
        const auto lingerEnd = idleSince + lingerFor;
        if (closing_ || (extra && Clock::now() >= lingerEnd)) {
            --waiting_;
            return nullptr;
        }
        const auto now = Clock::now();
        if (listenFD_ < 0 || listenerFailed_ || now < acceptPausedUntil_) {
            // Stopped, failed, or resting after an error that may pass.
            auto until = now < acceptPausedUntil_ ? acceptPausedUntil_ : Clock::time_point::max();
            if (extra) until = std::min(until, lingerEnd);
            if (until == Clock::time_point::max()) changed_.wait(lock);
            else changed_.wait_until(lock, until);
            continue;
        }
        const int listener = listenFD_, wake = wakeFD_;
        ++polling_;
        lock.unlock();
        const int timeout =
            extra ? std::max(0, int(std::chrono::ceil<std::chrono::milliseconds>(lingerEnd - Clock::now()).count())) : -1;
        pollfd p[2] = {{listener, POLLIN, 0}, {wake, POLLIN, 0}};
        int fd = -1, error = 0;
        if (::poll(p, 2, timeout) > 0 && !(p[1].revents & POLLIN)) {
            if (p[0].revents & POLLIN) {
                fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                error = fd < 0 ? errno : 0;
            } else if (p[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
                error = EBADF;  // the listener itself failed
            }
        }
        if (fd >= 0 && !peerIsThisUser(fd)) {
            ::close(fd);
            fd = -1;
        }
        lock.lock();
        if (--polling_ == 0) leftPoll_.notify_all();
        if (fd < 0) {
            if (error == 0 || error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == ECONNABORTED)
                continue;  // another thread took it, or it went before it was taken
            // Descriptors or memory running out: the listener rests a moment; connections that
            // end meanwhile may give back what it needs.
            if (acceptMayRecover(error)) acceptPausedUntil_ = Clock::now() + acceptRetryPause;
            else listenerFailed_ = true;
            continue;
        }
        auto connection = std::make_shared<Connection>();
        connection->fd = UniqueFD(fd);
        connections_.push_back(connection);
        --waiting_;
        // Another thread waits for the next call while this one serves; if none can be started
        // the next waits in the backlog until a call ends.
        if (waiting_ == 0) addWaitingWorker();
        return connection;
    }
}

void AutomationServer::reapFinished() {
    std::list<std::shared_ptr<Worker>> ended;
    {
        std::lock_guard lock(mutex_);
        for (auto it = workers_.begin(); it != workers_.end();) {
            if ((*it)->finished) {
                ended.push_back(*it);
                it = workers_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& w : ended)
        if (w->thread.joinable()) w->thread.join();
}

void AutomationServer::serve(const std::shared_ptr<Connection>& connection) {
    int fd = connection->fd.get();
    char buffer[65536];
    std::string pending;
    size_t scanned = 0;  // bytes of `pending` known to hold no line feed
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || closing_) break;
        pending.append(buffer, size_t(n));
        size_t start = 0;
        for (size_t end; (end = pending.find('\n', scanned)) != std::string::npos; start = scanned = end + 1) {
            std::string line = pending.substr(start, end - start);
            auto parsed = parseJSON(line);
            ParsedLine request = parsed ? std::make_shared<const Json>(std::move(*parsed)) : nullptr;
            std::optional<std::string> answered = offMainHandler ? offMainHandler(line, request) : std::nullopt;
            std::string reply =
                answered ? std::move(*answered) : dispatchOnMain(connection, std::move(line), std::move(request));
            if (closing_) break;
            reply.push_back('\n');
            (void)unixsocket::writeAll(fd, reply);  // a peer that is gone drops the rest of this reply
        }
        if (closing_) break;
        pending.erase(0, start);
        scanned = pending.size();
        if (pending.size() > maxRequestBytes) {
            // The id, when the line's start holds it, answers the client's own request.
            std::string reply = errorReplyLine(
                rawRequestID(pending), RPCError(code(AutomationErrorCode::invalidRequest), "request line too long"));
            reply.push_back('\n');
            (void)unixsocket::writeAll(fd, reply);
            break;
        }
    }
    // An incomplete last line gets no reply.
    ::shutdown(fd, SHUT_RDWR);
}

std::string AutomationServer::dispatchOnMain(const std::shared_ptr<Connection>& connection, std::string line,
                                             ParsedLine request) {
    auto reply = std::make_shared<Reply>();
    ClientPresence client;
    QMetaObject::invokeMethod(
        this,
        [this, line = std::move(line), request = std::move(request), reply, client]() mutable {
            runRequest(std::move(line), std::move(request), reply, client);
        },
        Qt::QueuedConnection);
    std::unique_lock lock(reply->mutex);
    while (!reply->done && !closing_) {
        reply->ready.wait_for(lock, std::chrono::milliseconds(100));
        if (!reply->done && !client.isGone() && peerHungUp(connection->fd.get())) client.markGone();
    }
    return reply->bytes;
}

QCoro::Task<> AutomationServer::runRequest(std::string line, ParsedLine request, std::shared_ptr<Reply> reply,
                                           ClientPresence client) {
    Handler handler = handler_;
    std::string bytes = co_await handler(std::move(line), std::move(request), client);
    std::lock_guard lock(reply->mutex);
    reply->bytes = std::move(bytes);
    reply->done = true;
    reply->ready.notify_all();
}

namespace AutomationSettings {
bool isEnabled() {
    auto value = UserDefaults::standard().object("Kestrune.automationEnabled");
    if (value && value->is_boolean()) return value->get<bool>();
    return true;
}
}  // namespace AutomationSettings

}  // namespace kestrune
