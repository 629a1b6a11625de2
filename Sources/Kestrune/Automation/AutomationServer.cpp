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
    std::shared_ptr<Connection> next;  // handed over, not yet taken up
    std::condition_variable wake;
    bool finished = false;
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
        for (Worker* w : idle_) w->wake.notify_one();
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
    UniqueFD wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake) {
        ::unlink(socketPath.c_str());
        return;
    }
    listenFD_ = fd.release();
    wakeFD_ = wake.release();
    // Peers of the version before (an agent's approval hook) look in the instance root.
    AppPaths::linkOldSocketPath(socketPath, AutomationWire::oldSocketURL());
    {
        std::lock_guard lock(mutex_);
        // Spares made now wait for the first calls; they count themselves idle once they run.
        for (size_t made = idle_.size(); made < spareWorkers; ++made)
            if (!handOver(nullptr)) break;
    }
    acceptThread_ = std::thread([this, l = listenFD_, w = wakeFD_] { acceptLoop(l, w); });
}

void AutomationServer::stop() {
    if (!isRunning()) return;
    uint64_t one = 1;
    (void)!::write(wakeFD_, &one, sizeof one);
    if (acceptThread_.joinable()) acceptThread_.join();
    ::close(listenFD_);
    ::close(wakeFD_);
    listenFD_ = -1;
    wakeFD_ = -1;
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
// The accept thread and each connection's sleep until a call comes and are waited for then; with
// the usual slice they wait out the slice of a busy pane's program on their processor (4 ms and
// more while panes stream).
constexpr std::chrono::microseconds callSlice{100};
}  // namespace

void AutomationServer::acceptLoop(int listenFD, int wakeFD) {
    threads::requestShortSlice(callSlice);
    bool failing = false;
    for (;;) {
        // While accepting fails, the listener is left alone for a moment; finished connections
        // are let go meanwhile, which may give back the descriptors it needs.
        int timeout = failing ? int(acceptRetryPause.count()) : -1;
        pollfd p[2] = {{listenFD, short(failing ? 0 : POLLIN), 0}, {wakeFD, POLLIN, 0}};
        int n = ::poll(p, 2, timeout);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || (p[1].revents & POLLIN)) return;
        reapFinished();
        if (failing) {
            failing = false;
            continue;
        }
        if (!(p[0].revents & POLLIN)) {
            if (p[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return;
            continue;
        }
        int fd = ::accept4(listenFD, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (!acceptMayRecover(errno)) return;
            failing = errno != EINTR && errno != EAGAIN && errno != ECONNABORTED;
            continue;
        }
        if (!peerIsThisUser(fd)) {
            ::close(fd);
            continue;
        }
        auto connection = std::make_shared<Connection>();
        connection->fd = UniqueFD(fd);
        std::lock_guard lock(mutex_);
        // No thread to serve it: the connection closes, and accepting pauses.
        if (!handOver(connection)) {
            failing = true;
            continue;
        }
        connections_.push_back(connection);
    }
}

bool AutomationServer::handOver(std::shared_ptr<Connection> connection) {
    if (connection && !idle_.empty()) {
        Worker* worker = idle_.back();
        idle_.pop_back();
        worker->next = std::move(connection);
        worker->wake.notify_one();
        return true;
    }
    auto worker = std::make_shared<Worker>();
    worker->next = std::move(connection);
    try {
        worker->thread = std::thread([this, worker] { work(worker); });
    } catch (const std::system_error&) {
        return false;
    }
    workers_.push_back(std::move(worker));
    return true;
}

void AutomationServer::work(const std::shared_ptr<Worker>& self) {
    threads::requestShortSlice(callSlice);  // not inherited from the accept thread
    ::pthread_setname_np(::pthread_self(), "automation");
    std::unique_lock lock(mutex_);
    for (;;) {
        if (std::shared_ptr<Connection> connection = std::move(self->next)) {
            self->next.reset();
            lock.unlock();
            serve(connection);
            lock.lock();
            // Finished and waiting again in one step: whoever sees the connection end finds
            // this thread ready for the next.
            connection->finished = true;
        }
        if (closing_) break;
        idle_.push_back(self.get());
        const auto called = [&] { return self->next || closing_; };
        // A spare waits for as long as it takes; one past the spares for a while, unless the
        // spares have gone meanwhile and it is one of them.
        while (!called()) {
            if (idle_.size() <= spareWorkers) {
                self->wake.wait(lock, called);
                break;
            }
            if (!self->wake.wait_for(lock, lingerFor, called) && idle_.size() > spareWorkers) break;
        }
        if (!self->next) {
            idle_.erase(std::remove(idle_.begin(), idle_.end(), self.get()), idle_.end());
            break;
        }
    }
    self->finished = true;
}

void AutomationServer::reapFinished() {
    std::list<std::shared_ptr<Connection>> done;
    std::list<std::shared_ptr<Worker>> ended;
    {
        std::lock_guard lock(mutex_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            if ((*it)->finished) {
                done.push_back(*it);
                it = connections_.erase(it);
            } else {
                ++it;
            }
        }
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
