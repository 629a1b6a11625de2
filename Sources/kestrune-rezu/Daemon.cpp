#include "Daemon.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "Agents/AgentStatusArtifacts.h"
#include "Automation/AutomationWire.h"
#include "DaemonWire/PTYDaemonWire.h"
#include "SocketIO.h"
#include "Support/Base64.h"

namespace kestrune {

namespace {

template <class R>
std::string resultLine(int64_t id, R result) {
    return encodeJSON(toJSON(RPCResponse<R>(id, std::move(result), std::nullopt)));
}

std::string errorLine(int64_t id, int64_t code, std::string message) {
    return encodeJSON(toJSON(RPCResponse<EmptyResult>(id, std::nullopt, RPCError(code, std::move(message)))));
}

std::string noPane(int64_t id, const std::string& paneID) { return errorLine(id, -32004, "no such pane: " + paneID); }

std::optional<RPCHeader> readHeader(const Json& j) {
    auto header = decodeJSON<RPCHeader>(j);
    if (!header) return std::nullopt;
    return *header;
}

template <class P>
std::optional<P> readParams(const Json& j) {
    auto call = decodeJSON<RPCCall<P>>(j);
    if (!call) return std::nullopt;
    return call->params;
}

// Creates the missing folders of `dir` with mode 0700; existing ones are left as they are.
void createPrivateDirectories(const std::filesystem::path& dir) {
    if (dir.empty()) return;
    std::error_code ec;
    if (std::filesystem::exists(dir, ec)) return;
    createPrivateDirectories(dir.parent_path());
    ::mkdir(dir.c_str(), 0700);
}

}  // namespace

Daemon::Daemon(std::string socketPath, DaemonLogFunction log) : socketPath_(std::move(socketPath)), log_(std::move(log)) {}

std::filesystem::path Daemon::artefactRoot() const { return PTYDaemonWire::appSupportURL(socketPath_); }

bool Daemon::anotherDaemonAnswers() {
    int fd = rezu::connectUnix(socketPath_);
    if (fd < 0) return false;
    rezu::setReceiveTimeout(fd, std::chrono::seconds(1));
    rezu::setSendTimeout(fd, std::chrono::seconds(1));
    bool answered = false;
    if (rezu::writeLine(fd, encodeJSON(toJSON(RPCRequest<NoParams>(1, "hello", NoParams{}))))) {
        if (auto line = rezu::readLine(fd)) answered = decodeJSON<RPCResponse<PTYHelloResult>>(std::string_view(*line)).has_value();
    }
    ::close(fd);
    return answered;
}

bool Daemon::start() {
    std::filesystem::path path(socketPath_);
    createPrivateDirectories(path.parent_path());

    // Never take the socket of a daemon that still answers, and never remove anything but a
    // stale socket.
    struct stat st {};
    if (::lstat(socketPath_.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            log("refusing to replace " + socketPath_ + ": it is not a socket");
            return false;
        }
        if (anotherDaemonAnswers()) {
            log("another daemon is already serving " + socketPath_ + "; exiting");
            return false;
        }
        ::unlink(socketPath_.c_str());
    }

    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        log("socket() failed errno=" + std::to_string(errno));
        return false;
    }
    if (socketPath_.size() > PTYDaemonWire::maxSocketPathBytes) {
        ::close(fd);
        return false;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, socketPath_.data(), socketPath_.size());
    mode_t previous = ::umask(077);
    int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    int bindErrno = errno;
    ::umask(previous);
    if (bound != 0) {
        log("bind failed errno=" + std::to_string(bindErrno));
        ::close(fd);
        return false;
    }
    ::chmod(socketPath_.c_str(), 0600);
    if (::listen(fd, 8) != 0) {
        log("listen failed errno=" + std::to_string(errno));
        ::close(fd);
        ::unlink(socketPath_.c_str());
        return false;
    }
    listenFD_ = fd;
    std::thread([this, fd] { acceptLoop(fd); }).detach();
    log("listening on " + socketPath_ + " pid=" + std::to_string(::getpid()));
    return true;
}

void Daemon::acceptLoop(int listenFD) {
    for (;;) {
        int fd = ::accept4(listenFD, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR) continue;
            log("accept failed errno=" + std::to_string(errno) + "; no new connections");
            return;
        }
        ucred peer{};
        socklen_t len = sizeof(peer);
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::geteuid()) {
            log("refused connection from uid=" + std::to_string(peer.uid));
            ::close(fd);
            continue;
        }
        std::thread([this, fd] { handleConnection(fd); }).detach();
    }
}

void Daemon::handleConnection(int fd) {
    std::string pending;
    char chunk[4096];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(chunk, size_t(n));
        size_t start = 0;
        for (;;) {
            size_t newline = pending.find('\n', start);
            if (newline == std::string::npos) break;
            std::string_view line(pending.data() + start, newline - start);
            start = newline + 1;
            auto parsed = parseJSON(line);
            auto header = parsed ? readHeader(*parsed) : std::nullopt;
            if (header && header->method == "attach") return monitorAttach(fd, line);
            if (header && header->method == "subscribeStatus") return monitorStatusSubscription(fd, line);
            bool isShutdown = false;
            std::string answer = onState([&] { return dispatch(line, isShutdown); });
            rezu::writeLine(fd, answer);
            if (isShutdown) {
                ::close(fd);
                shutdownNow();
            }
        }
        pending.erase(0, start);
        if (pending.size() > maxPendingLineBytes) {
            log("dropped a connection whose request line passed " + std::to_string(maxPendingLineBytes) + " bytes");
            break;
        }
    }
    ::close(fd);
}

std::string Daemon::dispatch(std::string_view line, bool& isShutdown) {
    auto parsed = parseJSON(line);
    std::optional<RPCHeader> header = parsed ? readHeader(*parsed) : std::nullopt;
    if (!header) return errorLine(0, -32700, "parse error");
    int64_t id = header->id.value_or(0);
    auto method = ptyDaemonMethod(header->method);
    if (!method) return errorLine(id, -32601, "unknown method: " + header->method);
    const Json& request = *parsed;

    switch (*method) {
    case PTYDaemonMethod::hello: {
        std::vector<std::shared_ptr<PaneSession>> sessions;
        for (const auto& [paneID, session] : panes_) sessions.push_back(session);
        std::stable_sort(sessions.begin(), sessions.end(),
                         [](const auto& a, const auto& b) { return a->spawnedAt() < b->spawnedAt(); });
        PTYHelloResult result{PTYDaemonWire::protocolVersion, int32_t(::getpid()), {}};
        for (const auto& s : sessions) result.panes.push_back(s->info());
        return resultLine(id, result);
    }
    case PTYDaemonMethod::spawn: {
        auto params = readParams<PTYSpawnParams>(request);
        if (!params) return errorLine(id, -32602, "invalid spawn params");
        auto existing = panes_.find(params->paneID);
        if (existing != panes_.end() && existing->second->running())
            return errorLine(id, -32010, "alreadyRunning: " + params->paneID);
        if (existing != panes_.end()) panes_.erase(existing);
        auto session = PaneSession::create(*params, state_, log_);
        panes_[params->paneID] = session;
        int32_t pid = session->info().pid;
        log("spawned pane " + params->paneID + " pid=" + std::to_string(pid) + " " + params->executable);
        return resultLine(id, PTYSpawnResult{session->running(), session->running() ? pid : 0});
    }
    case PTYDaemonMethod::write: {
        auto params = readParams<PTYWriteParams>(request);
        if (!params) return errorLine(id, -32602, "invalid write params");
        auto it = panes_.find(params->paneID);
        if (it == panes_.end()) return noPane(id, params->paneID);
        auto bytes = base64::decode(params->base64);
        if (!bytes) return errorLine(id, -32602, "invalid base64");
        it->second->send(*bytes);
        return resultLine(id, OKResult{true});
    }
    case PTYDaemonMethod::resize: {
        auto params = readParams<PTYResizeParams>(request);
        if (!params) return errorLine(id, -32602, "invalid resize params");
        auto it = panes_.find(params->paneID);
        if (it == panes_.end()) return noPane(id, params->paneID);
        it->second->resize(params->cols, params->rows);
        return resultLine(id, OKResult{true});
    }
    case PTYDaemonMethod::kill: {
        auto params = readParams<PTYKillParams>(request);
        if (!params) return errorLine(id, -32602, "invalid kill params");
        auto it = panes_.find(params->paneID);
        if (it == panes_.end()) return noPane(id, params->paneID);
        killPane(it->second, params->signal);
        return resultLine(id, OKResult{true});
    }
    case PTYDaemonMethod::close: {
        auto params = readParams<PTYCloseParams>(request);
        if (!params) return errorLine(id, -32602, "invalid close params");
        auto it = panes_.find(params->paneID);
        if (it == panes_.end()) return noPane(id, params->paneID);
        std::shared_ptr<PTYProcess> process;
        if (it->second->running()) {
            process = it->second->process();
            process->signalGroup(SIGTERM);
        }
        panes_.erase(it);
        if (process) {
            state_.postAfter(std::chrono::seconds(2), [process] {
                if (process->exists()) process->signalGroup(SIGKILL);
            });
        }
        log("closed pane " + params->paneID);
        return resultLine(id, OKResult{true});
    }
    case PTYDaemonMethod::shutdown:
        isShutdown = true;
        return resultLine(id, OKResult{true});
    case PTYDaemonMethod::provision: {
        auto paths = AgentStatusArtifacts::provision(artefactRoot(), false);
        if (!paths) return errorLine(id, -32000, "provision failed: " + paths.error().message);
        log("provisioned " + std::to_string(paths->size()) + " hook artifacts");
        return resultLine(id, PTYProvisionResult{*paths});
    }
    case PTYDaemonMethod::attach:
    case PTYDaemonMethod::subscribeStatus:
        break;  // served by their own connection handlers
    }
    return errorLine(id, -32601, "unknown method: " + header->method);
}

void Daemon::killPane(const std::shared_ptr<PaneSession>& session, const std::string& signal) {
    if (!session->running()) return;
    auto process = session->process();
    if (signal == "kill") {
        process->signalGroup(SIGKILL);
        return;
    }
    process->signalGroup(SIGTERM);
    // Only the session that was asked to stop gets the SIGKILL, never a pane spawned anew under
    // the same id meanwhile.
    std::weak_ptr<PaneSession> asked = session;
    std::string paneID = session->paneID();
    state_.postAfter(std::chrono::seconds(2), [this, asked, paneID] {
        auto it = panes_.find(paneID);
        auto same = asked.lock();
        if (it != panes_.end() && same && it->second == same && same->running()) same->process()->signalGroup(SIGKILL);
    });
}

void Daemon::shutdownNow() {
    auto processes = onState([this] {
        std::vector<std::shared_ptr<PTYProcess>> running;
        for (const auto& [id, session] : panes_)
            if (session->running() && session->process()->pid() > 0) running.push_back(session->process());
        return running;
    });
    for (const auto& p : processes) p->signalGroup(SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < deadline) {
        bool any = std::any_of(processes.begin(), processes.end(), [](const auto& p) { return p->exists(); });
        if (!any) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    for (const auto& p : processes)
        if (p->exists()) p->signalGroup(SIGKILL);
    log("shutdown complete (" + std::to_string(processes.size()) + " panes)");
    ::_exit(0);
}

void Daemon::monitorAttach(int fd, std::string_view line) {
    auto parsed = parseJSON(line);
    int64_t id = 0;
    if (parsed)
        if (auto header = readHeader(*parsed)) id = header->id.value_or(0);
    auto params = parsed ? readParams<PTYAttachParams>(*parsed) : std::nullopt;
    if (!params) {
        rezu::writeLine(fd, errorLine(id, -32602, "invalid attach params"));
        ::close(fd);
        return;
    }
    std::weak_ptr<PaneSession> attached;
    std::optional<std::string> missing = onState([&]() -> std::optional<std::string> {
        auto it = panes_.find(params->paneID);
        if (it == panes_.end()) return noPane(id, params->paneID);
        attached = it->second;
        it->second->beginAttach(fd, params->replay, [id](int64_t replayBytes) {
            return resultLine(id, PTYAttachResult{true, replayBytes});
        });
        return std::nullopt;
    });
    if (missing) {
        rezu::writeLine(fd, *missing);
        ::close(fd);
        return;
    }
    char sink[4096];
    for (;;) {
        ssize_t n = ::read(fd, sink, sizeof(sink));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
    }
    // Cleared before the close, so no output is ever written to a reused descriptor number.
    onState([&] {
        if (auto session = attached.lock()) session->endAttach(fd);
    });
    ::close(fd);
}

}  // namespace kestrune
