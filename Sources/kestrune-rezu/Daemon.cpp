#include "Daemon.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include "Agents/AgentStatusArtifacts.h"
#include "Agents/OpencodePlugin.h"
#include "Automation/AutomationWire.h"
#include "DaemonWire/PTYDaemonWire.h"
#include "SocketIO.h"
#include "Support/AppPaths.h"
#include "Support/Base64.h"
#include "Support/JSONValueLimit.h"
#include "Support/UnixSocket.h"

namespace kestrune {

namespace {

using ErrorCode = PTYDaemonErrorCode;
static_assert(code(ErrorCode::invalidParams) == code(AutomationErrorCode::invalidParams));
static_assert(code(ErrorCode::parseError) == code(AutomationErrorCode::parseError));
static_assert(code(ErrorCode::methodNotFound) == code(AutomationErrorCode::methodNotFound));

template <class R>
std::string resultLine(int64_t id, R result) {
    return encodeJSON(toJSON(RPCResponse<R>(id, std::move(result), std::nullopt)));
}

std::string errorLine(int64_t id, RPCError error) {
    return encodeJSON(toJSON(RPCResponse<EmptyResult>(id, std::nullopt, std::move(error))));
}

RPCError failure(ErrorCode c, std::string message) { return RPCError(code(c), std::move(message)); }

RPCError noPane(const std::string& paneID) { return failure(ErrorCode::noSuchPane, "no such pane: " + paneID); }

// Any failure of the parser (a number past a double's range included) is bad input, never an end
// of the daemon.
std::optional<Json> parseLine(std::string_view line) {
    try {
        auto parsed = parseJSON(line, Daemon::maxRequestValues);
        if (parsed) return std::move(*parsed);
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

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

// A request object whose method reads but whose "id" is neither absent nor a 64-bit integer.
bool hasInvalidID(const Json& j) {
    if (!j.is_object()) return false;
    auto method = j.find("method");
    auto id = j.find("id");
    JsonPath scratch;
    int64_t value = 0;
    return method != j.end() && method->is_string() && id != j.end() && !id->is_null() &&
           !fromJSON(*id, value, scratch);
}

std::optional<int> signalNamed(const std::string& name) {
    if (name == "term") return SIGTERM;
    if (name == "kill") return SIGKILL;
    return std::nullopt;
}

// The client has closed its end for good (not only its sending half): nobody hears an answer.
bool peerClosed(int fd) {
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR));
}

// Errors after which accept may succeed again; anything else means the listening socket is gone.
bool listenerClosed(int error) { return error == EBADF || error == EINVAL || error == ENOTSOCK; }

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
    UniqueFD fd(rezu::connectUnix(socketPath_));
    if (!fd) return false;
    rezu::setReceiveTimeout(fd.get(), std::chrono::seconds(1));
    rezu::setSendTimeout(fd.get(), std::chrono::seconds(1));
    if (!rezu::writeLine(fd.get(), ptyDaemonRequestLine<PTYDaemonMethod::hello>(NoParams{}))) return false;
    auto line = rezu::readLine(fd.get());
    return line && decodeJSON<RPCResponse<PTYHelloResult>>(std::string_view(*line)).has_value();
}

// Only the socket this daemon made: one a later daemon made in its place stays.
void Daemon::removeSocket() const {
    struct stat st {};
    if (socketInode_ != 0 && ::lstat(socketPath_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_ino == socketInode_)
        ::unlink(socketPath_.c_str());
    AppPaths::unlinkOldSocketPath(socketPath_, PTYDaemonWire::oldSocketURL());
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

    UniqueFD fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) {
        log("socket() failed errno=" + std::to_string(errno));
        return false;
    }
    if (socketPath_.size() > PTYDaemonWire::maxSocketPathBytes) {
        log("the socket path " + socketPath_ + " is " + std::to_string(socketPath_.size()) +
            " bytes long; a Unix socket takes at most " + std::to_string(PTYDaemonWire::maxSocketPathBytes) +
            " (choose a shorter instance root)");
        return false;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, socketPath_.data(), socketPath_.size());
    mode_t previous = ::umask(077);
    int bound = ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    int bindErrno = errno;
    ::umask(previous);
    if (bound != 0) {
        log("cannot listen on " + socketPath_ + ": " + std::strerror(bindErrno));
        return false;
    }
    ::chmod(socketPath_.c_str(), 0600);
    if (::listen(fd.get(), 8) != 0) {
        log("listen failed errno=" + std::to_string(errno));
        ::unlink(socketPath_.c_str());
        return false;
    }
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
    listenFD_ = std::move(fd);
    struct stat made {};
    if (::lstat(socketPath_.c_str(), &made) == 0) socketInode_ = made.st_ino;
    // Peers of the version before look in the instance root.
    if (std::filesystem::path(socketPath_) == AppPaths::runtimeRoot() / "rezu.sock")
        AppPaths::linkOldSocketPath(socketPath_, PTYDaemonWire::oldSocketURL());
    state_.post([this] { watchListener(); });
    state_.postAfter(socketCheckPeriod, [this] { checkSocketFile(); });
    log("listening on " + socketPath_ + " pid=" + std::to_string(::getpid()));
    return true;
}

void Daemon::checkSocketFile() {
    struct stat st {};
    const bool ours = ::lstat(socketPath_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_ino == socketInode_;
    if (!ours) {
        const auto running = std::count_if(panes_.begin(), panes_.end(), [](const auto& p) { return p.second->running(); });
        if (running == 0) {
            log("the socket " + socketPath_ + " is gone and no pane runs; ending");
            shutdownNow();
            return;
        }
        if (!socketGoneTold_)
            log("the socket " + socketPath_ + " is gone; staying while " + std::to_string(running) + " panes run");
        socketGoneTold_ = true;
    }
    state_.postAfter(socketCheckPeriod, [this] { checkSocketFile(); });
}

// One connection that sends requests and reads answers, served on the state strand.
class Daemon::Connection final : public EventLoop::Handler {
public:
    Connection(Daemon& daemon, UniqueFD fd) : fd(std::move(fd)), daemon_(daemon) {}
    void ready(uint32_t events) override { daemon_.connectionReady(*this, events); }

    UniqueFD fd;
    std::string input;   // bytes read and not yet taken as lines
    size_t scanned = 0;  // how much of `input` is known to hold no line feed
    std::string output;  // answers not yet taken by the client
    size_t outputSent = 0;
    uint32_t interest = 0;
    bool readEnded = false;  // the client has sent all it will: close once its answers are out
    bool parsing = false;    // a long write of it is being parsed off the strand
    bool watchesPanes = false;  // hears a notice at each change of the pane table

    size_t unsent() const { return output.size() - outputSent; }

private:
    Daemon& daemon_;
};

void Daemon::watchListener() {
    if (listening_ || !listenFD_) return;
    listening_ = state_.watch(listenFD_.get(), EPOLLIN, &listener_);
}

void Daemon::acceptReady() {
    // A few at a time, so that requests of open connections are read in between.
    for (int taken = 0; taken < 16; ++taken) {
        UniqueFD fd(::accept4(listenFD_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!fd) {
            int error = errno;
            if (error == EINTR) continue;
            if (error == EAGAIN || error == EWOULDBLOCK) return;
            state_.unwatch(listenFD_.get(), &listener_);
            listening_ = false;
            if (listenerClosed(error)) {
                log("accept failed errno=" + std::to_string(error) + "; no new connections");
                return;
            }
            // Out of descriptors or memory, or a connection that went before it was taken: the
            // next try may well succeed, and the connection waits in the backlog meanwhile.
            if (!acceptFailing_) log("accept failed errno=" + std::to_string(error) + "; retrying");
            acceptFailing_ = true;
            state_.postAfter(acceptRetryPause, [this] { watchListener(); });
            return;
        }
        if (acceptFailing_) log("accepting connections again");
        acceptFailing_ = false;
        ucred peer{};
        socklen_t len = sizeof(peer);
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::geteuid()) {
            log("refused connection from uid=" + std::to_string(peer.uid));
            continue;
        }
        auto connection = std::make_unique<Connection>(*this, std::move(fd));
        Connection& c = *connection;
        if (!state_.watch(c.fd.get(), EPOLLIN | EPOLLRDHUP, &c)) continue;  // closes it
        c.interest = EPOLLIN | EPOLLRDHUP;
        connections_.emplace(&c, std::move(connection));
        // Its first request is often there already.
        connectionReady(c, EPOLLIN);
    }
}

void Daemon::forget(Connection& c) {
    state_.unwatch(c.fd.get(), &c);
    connections_.erase(&c);
}

void Daemon::connectionReady(Connection& c, uint32_t events) {
    if (events & EPOLLOUT) {
        if (!flushAnswers(c)) {
            // A failed write of an answer is dropped; the connection is read on until the client goes.
            c.output.clear();
            c.outputSent = 0;
        }
        // Requests held back while the client left its answers unread.
        if (!c.readEnded && c.unsent() <= maxUnreadAnswerBytes && c.input.find('\n', c.scanned) != std::string::npos)
            return serveLines(c);
    }
    if ((events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) && !c.readEnded && c.unsent() <= maxUnreadAnswerBytes) {
        char chunk[65'536];
        ssize_t n = ::recv(c.fd.get(), chunk, sizeof(chunk), MSG_DONTWAIT);
        if (n > 0) {
            c.input.append(chunk, size_t(n));
            serveLines(c);
            return;  // the connection may have been handed over or closed
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) c.readEnded = true;
    } else if ((events & (EPOLLHUP | EPOLLERR)) && c.readEnded) {
        return forget(c);
    }
    if (c.readEnded && c.unsent() == 0) return forget(c);
    updateInterest(c);
}

void Daemon::updateInterest(Connection& c) {
    uint32_t want = 0;
    if (!c.readEnded && c.unsent() <= maxUnreadAnswerBytes) want |= EPOLLIN | EPOLLRDHUP;
    if (c.unsent() > 0) want |= EPOLLOUT;
    if (want == c.interest) return;
    if (state_.modify(c.fd.get(), want, &c)) c.interest = want;
}

// False when the connection failed; true when every answer went out or the socket is full.
bool Daemon::flushAnswers(Connection& c) {
    while (c.unsent() > 0) {
        ssize_t n = ::send(c.fd.get(), c.output.data() + c.outputSent, c.unsent(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            c.outputSent += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        return false;
    }
    if (c.unsent() == 0) {
        c.output.clear();
        c.outputSent = 0;
    } else if (c.outputSent > (size_t(64) << 10)) {
        c.output.erase(0, c.outputSent);
        c.outputSent = 0;
    }
    return true;
}

void Daemon::serveLines(Connection& c) {
    size_t start = 0;
    bool servedLong = false;
    std::optional<bool> clientGone;
    // Requests are answered in order; while the client leaves too many answers unread, the rest
    // wait in its input.
    // A long line arrives in many reads: each byte is looked at for a line feed once, not at
    // every read (that was most of what a 16 MiB write cost the strand).
    size_t scannedTo = start;
    while (c.unsent() <= maxUnreadAnswerBytes) {
        size_t newline = c.input.find('\n', std::max(start, c.scanned));
        if (newline == std::string::npos) {
            scannedTo = c.input.size();
            break;
        }
        std::string_view line(c.input.data() + start, newline - start);
        start = newline + 1;
        if (line.size() > maxControlLineBytes) {
            // Even telling a write (a paste) from a request too long is a walk over the whole
            // line: all of it is done off the strand, the connection waiting meanwhile.
            servedLong = true;
            if (!clientGone) clientGone = peerClosed(c.fd.get());
            if (*clientGone) continue;  // any input of a client gone for good is dropped
            std::string taken;
            if (line.data() == c.input.data()) {  // the usual case: the buffer is handed over whole
                taken = std::move(c.input);
                c.input.assign(taken, newline + 1);
                taken.resize(newline);
            } else {
                taken.assign(line);
                c.input.erase(0, newline + 1);
            }
            start = 0;
            parseLongWrite(c, std::move(taken));
            break;
        }
        auto parsed = parseLine(line);
        auto header = parsed ? readHeader(*parsed) : std::nullopt;
        auto method = header ? ptyDaemonMethod(header->method) : std::nullopt;
        if (method == PTYDaemonMethod::write) {
            // A client that gave up on its input (a call that timed out while the daemon was
            // stopped) has closed the connection: the input is not typed after it heard a failure.
            if (!clientGone) clientGone = peerClosed(c.fd.get());
            if (*clientGone) continue;
        }
        if (method == PTYDaemonMethod::attach || method == PTYDaemonMethod::subscribeStatus) {
            // The connection becomes a stream; what it sent after this line is dropped.
            std::string request(line);
            std::string unsent = c.output.substr(c.outputSent);
            state_.unwatch(c.fd.get(), &c);
            UniqueFD fd = std::move(c.fd);
            connections_.erase(&c);
            if (method == PTYDaemonMethod::attach) return monitorAttach(std::move(fd), request, std::move(unsent));
            monitorStatusSubscription(std::move(fd), request, std::move(unsent));
            return;
        }
        bool isShutdown = false;
        c.output += dispatch(line, parsed, isShutdown);
        c.output += '\n';
        if (method == PTYDaemonMethod::watchPanes) c.watchesPanes = true;
        if (isShutdown) {
            flushAnswers(c);
            forget(c);
            return shutdownNow();
        }
    }
    c.input.erase(0, start);
    c.scanned = scannedTo > start ? scannedTo - start : 0;
    if (servedLong) {
        // What a long line took goes back to the system, so a paste leaves no lasting mark.
        if (c.input.capacity() > maxControlLineBytes && c.input.size() < maxControlLineBytes) c.input.shrink_to_fit();
        if (!c.parsing) ::malloc_trim(0);  // the parser trims after its own work
    }
    if (c.input.size() > maxPendingLineBytes) {
        // The rest of that line is never read: the client hears why, then the connection ends.
        log("dropped a connection whose request line passed " + std::to_string(maxPendingLineBytes) + " bytes");
        const auto id = rawRequestID(c.input);
        c.input.clear();
        c.input.shrink_to_fit();
        c.scanned = 0;
        c.readEnded = true;
        c.output += errorReplyLine(id, failure(ErrorCode::invalidRequest, "request line too long"));
        c.output += '\n';
    }
    if (!flushAnswers(c)) {
        c.output.clear();
        c.outputSent = 0;
    }
    if (c.parsing) return;  // out of the loop's set until its write is parsed
    if (c.readEnded && c.unsent() == 0) return forget(c);
    updateInterest(c);
}

struct Daemon::LongWrite {
    bool tooLong = false;        // no write: refused unread
    int64_t id = 0;
    std::optional<int64_t> rawID;  // read from the line's text, for a line that does not parse
    bool asAnyLine = false;      // no plain write (or no JSON): answered as any other line
    std::optional<Json> parsed;
    std::string paneID, bytes;
    std::optional<RPCError> error;
};

void Daemon::parseLongWrite(Connection& c, std::string line) {
    c.parsing = true;
    state_.unwatch(c.fd.get(), &c);
    c.interest = 0;
    parser_.post([this, connection = &c, line = std::move(line)]() mutable {
        LongWrite done;
        done.rawID = rawRequestID(line);
        if (rawTopLevelMember(line, "method") != "\"write\"") {
            done.tooLong = true;
            std::string().swap(line);
            ::malloc_trim(0);
            state_.post([this, connection, done = std::move(done)]() mutable { finishLongWrite(connection, std::move(done)); });
            return;
        }
        auto parsed = parseLine(line);
        std::string().swap(line);
        auto header = parsed ? readHeader(*parsed) : std::nullopt;
        if (!header || ptyDaemonMethod(header->method) != PTYDaemonMethod::write) {
            done.asAnyLine = true;
            done.parsed = std::move(parsed);
        } else {
            done.id = header->id.value_or(0);
            auto params = readParams<PTYWriteParams>(*parsed);
            parsed.reset();
            auto bytes = params ? base64::decode(params->base64) : std::nullopt;
            if (!params) done.error = failure(ErrorCode::invalidParams, "invalid write params");
            else if (!bytes) done.error = failure(ErrorCode::invalidParams, "invalid base64");
            else done.paneID = params->paneID, done.bytes = std::move(*bytes);
        }
        ::malloc_trim(0);
        state_.post([this, connection, done = std::move(done)]() mutable { finishLongWrite(connection, std::move(done)); });
    });
}

void Daemon::finishLongWrite(Connection* connection, LongWrite done) {
    if (!connections_.count(connection)) return;
    Connection& c = *connection;
    c.parsing = false;
    if (done.tooLong) {
        c.output += errorReplyLine(done.rawID, failure(ErrorCode::invalidRequest, "request line too long"));
        c.output += '\n';
    } else if (done.asAnyLine && !done.parsed) {
        c.output += errorReplyLine(done.rawID, failure(ErrorCode::parseError, "parse error"));
        c.output += '\n';
    } else if (done.asAnyLine) {
        bool isShutdown = false;
        c.output += dispatch({}, done.parsed, isShutdown);
        c.output += '\n';
        if (isShutdown) {
            flushAnswers(c);
            forget(c);
            return shutdownNow();
        }
    } else if (!peerClosed(c.fd.get())) {  // a client gone for good meanwhile gave up on its input
        auto answer = done.error ? Answer<PTYDaemonMethod::write>(unexpected(std::move(*done.error)))
                                 : writeBytes(done.paneID, done.bytes);
        c.output += answer ? resultLine(done.id, std::move(*answer)) : errorLine(done.id, std::move(answer.error()));
        c.output += '\n';
    }
    uint32_t want = EPOLLIN | EPOLLRDHUP;
    if (!state_.watch(c.fd.get(), want, &c)) return forget(c);
    c.interest = want;
    serveLines(c);
}

template <PTYDaemonMethod M, class Handler>
std::string Daemon::serve(int64_t id, const Json& request, Handler&& handler) {
    using Params = typename PTYDaemonMethodRecords<M>::Params;
    Answer<M> answer = [&]() -> Answer<M> {
        if constexpr (std::is_same_v<Params, NoParams>) {
            return handler(NoParams{});  // not read
        } else {
            auto params = readParams<Params>(request);
            if (!params) return unexpected(failure(ErrorCode::invalidParams, "invalid " + std::string(rawValue(M)) + " params"));
            return handler(*params);
        }
    }();
    if (!answer) return errorLine(id, std::move(answer.error()));
    return resultLine(id, std::move(*answer));
}

std::string Daemon::dispatch(std::string_view line, bool& isShutdown) { return dispatch(line, parseLine(line), isShutdown); }

std::string Daemon::dispatch(std::string_view line, const std::optional<Json>& parsed, bool& isShutdown) {
    std::optional<RPCHeader> header = parsed ? readHeader(*parsed) : std::nullopt;
    if (!header) {
        if (parsed && hasInvalidID(*parsed)) return errorLine(0, failure(ErrorCode::invalidRequest, "invalid request"));
        if (!parsed) return errorReplyLine(rawRequestID(line), failure(ErrorCode::parseError, "parse error"));
        return errorLine(readableRequestID(*parsed), failure(ErrorCode::parseError, "parse error"));
    }
    int64_t id = header->id.value_or(0);
    auto method = ptyDaemonMethod(header->method);
    if (!method) return errorLine(id, failure(ErrorCode::methodNotFound, "unknown method: " + header->method));
    const Json& request = *parsed;

    using M = PTYDaemonMethod;
    switch (*method) {
    case M::hello:
        if (helloResult_.empty()) helloResult_ = encodeJSON(toJSON(*hello()));
        // The same line resultLine makes, around the kept result.
        return "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) + ",\"result\":" + helloResult_ + "}";
    case M::spawn: return serve<M::spawn>(id, request, [&](const PTYSpawnParams& p) { return spawn(p); });
    case M::write: return serve<M::write>(id, request, [&](const PTYWriteParams& p) { return write(p); });
    case M::resize: return serve<M::resize>(id, request, [&](const PTYResizeParams& p) { return resize(p); });
    case M::kill: return serve<M::kill>(id, request, [&](const PTYKillParams& p) { return kill(p); });
    case M::close: return serve<M::close>(id, request, [&](const PTYCloseParams& p) { return close(p); });
    case M::shutdown:
        return serve<M::shutdown>(id, request, [&](const NoParams&) -> Answer<M::shutdown> {
            isShutdown = true;
            return OKResult{true};
        });
    case M::provision:
        return serve<M::provision>(id, request, [&](const PTYProvisionParams& p) { return provision(p); });
    case M::watchPanes:
        return serve<M::watchPanes>(id, request, [&](const NoParams&) -> Answer<M::watchPanes> { return OKResult{true}; });
    case M::attach:
    case M::subscribeStatus:
        break;  // served by their own connection handlers
    }
    return errorLine(id, failure(ErrorCode::methodNotFound, "unknown method: " + header->method));
}

void Daemon::tableChanged() {
    helloResult_.clear();
    for (auto& [key, c] : connections_) {
        // One notice unread is as good as many: a watcher whose socket is full gets no more.
        if (!c->watchesPanes || c->unsent() > 0 || c->readEnded) continue;
        c->output += PTYDaemonWire::panesChangedLine;
        c->output += '\n';
        if (!flushAnswers(*c)) {
            c->output.clear();
            c->outputSent = 0;
        }
        if (!c->parsing) updateInterest(*c);
    }
}

Daemon::Answer<PTYDaemonMethod::hello> Daemon::hello() {
    std::vector<std::shared_ptr<PaneSession>> sessions;
    for (const auto& [paneID, session] : panes_) sessions.push_back(session);
    std::stable_sort(sessions.begin(), sessions.end(),
                     [](const auto& a, const auto& b) { return a->spawnedAt() < b->spawnedAt(); });
    PTYHelloResult result{PTYDaemonWire::protocolVersion, int32_t(::getpid()), {}};
    for (const auto& s : sessions) result.panes.push_back(s->info());
    return result;
}

Daemon::Answer<PTYDaemonMethod::spawn> Daemon::spawn(const PTYSpawnParams& params) {
    auto existing = panes_.find(params.paneID);
    if (existing != panes_.end() && existing->second->running())
        return unexpected(failure(ErrorCode::alreadyRunning, "alreadyRunning: " + params.paneID));
    if (existing != panes_.end()) panes_.erase(existing);
    tableChanged();
    std::shared_ptr<PaneSession> session;
    int startError = 0;
    try {
        session = PaneSession::create(params, state_, log_, [this] { tableChanged(); });
        if (!session->running()) startError = session->startError();
    } catch (const std::system_error& e) {
        startError = e.code().value();
    }
    // Out of descriptors, processes or memory: the pane never ran, and the caller hears why.
    if (!session || startError != 0) {
        std::string reason = std::strerror(startError ? startError : EIO);
        log("spawn of pane " + params.paneID + " failed: " + reason);
        return unexpected(failure(ErrorCode::failed, "spawn failed: " + reason));
    }
    panes_[params.paneID] = session;
    int32_t pid = session->info().pid;
    log("spawned pane " + params.paneID + " pid=" + std::to_string(pid) + " " + params.executable);
    return PTYSpawnResult{session->running(), session->running() ? pid : 0};
}

Daemon::Answer<PTYDaemonMethod::write> Daemon::write(const PTYWriteParams& params) {
    if (!panes_.count(params.paneID)) return unexpected(noPane(params.paneID));
    auto bytes = base64::decode(params.base64);
    if (!bytes) return unexpected(failure(ErrorCode::invalidParams, "invalid base64"));
    return writeBytes(params.paneID, *bytes);
}

Daemon::Answer<PTYDaemonMethod::write> Daemon::writeBytes(const std::string& paneID, const std::string& bytes) {
    auto it = panes_.find(paneID);
    if (it == panes_.end()) return unexpected(noPane(paneID));
    if (!it->second->send(bytes)) return unexpected(failure(ErrorCode::failed, "input queue full: " + paneID));
    return OKResult{true};
}

Daemon::Answer<PTYDaemonMethod::resize> Daemon::resize(const PTYResizeParams& params) {
    auto it = panes_.find(params.paneID);
    if (it == panes_.end()) return unexpected(noPane(params.paneID));
    it->second->resize(params.cols, params.rows);
    return OKResult{true};
}

Daemon::Answer<PTYDaemonMethod::kill> Daemon::kill(const PTYKillParams& params) {
    auto signal = signalNamed(params.signal);
    if (!signal) return unexpected(failure(ErrorCode::invalidParams, "unknown signal: " + params.signal));
    auto it = panes_.find(params.paneID);
    if (it == panes_.end()) return unexpected(noPane(params.paneID));
    killPane(it->second, *signal);
    return OKResult{true};
}

Daemon::Answer<PTYDaemonMethod::close> Daemon::close(const PTYCloseParams& params) {
    auto it = panes_.find(params.paneID);
    if (it == panes_.end()) return unexpected(noPane(params.paneID));
    std::shared_ptr<PTYProcess> process;
    if (it->second->running()) {
        process = it->second->process();
        process->signalGroup(SIGTERM);
    }
    panes_.erase(it);
    tableChanged();
    statusMemory_.forget(params.paneID);
    if (process) {
        state_.postAfter(std::chrono::seconds(2), [process] {
            if (process->exists()) process->signalGroup(SIGKILL);
        });
    }
    log("closed pane " + params.paneID);
    return OKResult{true};
}

Daemon::Answer<PTYDaemonMethod::provision> Daemon::provision(const PTYProvisionParams& params) {
    auto paths = AgentStatusArtifacts::provision(artefactRoot(), false);
    if (!paths) return unexpected(failure(ErrorCode::failed, "provision failed: " + paths.error().message));
    log("provisioned " + std::to_string(paths->size()) + " hook artifacts");
    if (params.opencodePlugin) {
        // Where this user's opencode loads its plugins; named in the answer only while it is ours.
        const std::filesystem::path plugin = OpencodePlugin::userPluginURL();
        auto installed = OpencodePlugin::installUnlessTheUsers(plugin);
        if (!installed) log("opencode plugin not written: " + installed.error());
        else if (!*installed) log("opencode plugin left as the user changed it: " + plugin.string());
        else paths->push_back(plugin.string());
    }
    return PTYProvisionResult{*paths};
}

void Daemon::killPane(const std::shared_ptr<PaneSession>& session, int signal) {
    if (!session->running()) return;
    auto process = session->process();
    if (signal == SIGKILL) {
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
    std::vector<std::shared_ptr<PTYProcess>> processes;
    for (const auto& [id, session] : panes_)
        if (session->running() && session->process()->pid() > 0) processes.push_back(session->process());
    for (const auto& p : processes) p->signalGroup(SIGTERM);
    // The wait is a delayed task of the strand, checked every 50 ms: the strand goes on answering
    // meanwhile.
    awaitShutdown(std::move(processes), std::chrono::steady_clock::now() + std::chrono::seconds(2));
}

void Daemon::awaitShutdown(std::vector<std::shared_ptr<PTYProcess>> processes,
                           std::chrono::steady_clock::time_point deadline) {
    bool any = std::any_of(processes.begin(), processes.end(), [](const auto& p) { return p->exists(); });
    if (any && std::chrono::steady_clock::now() < deadline) {
        state_.postAfter(std::chrono::milliseconds(50), [this, processes = std::move(processes), deadline]() mutable {
            awaitShutdown(std::move(processes), deadline);
        });
        return;
    }
    for (const auto& p : processes)
        if (p->exists()) p->signalGroup(SIGKILL);
    removeSocket();
    log("shutdown complete (" + std::to_string(processes.size()) + " panes)");
    ::_exit(0);
}

// On the state strand. An answer that ends the connection goes out as far as the socket takes it.
void Daemon::monitorAttach(UniqueFD fd, std::string_view line, std::string unsent) {
    auto finalAnswer = [&](const std::string& answer) {
        std::string bytes = unsent + answer + "\n";
        ::send(fd.get(), bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    };
    auto parsed = parseLine(line);
    int64_t id = 0;
    if (parsed)
        if (auto header = readHeader(*parsed)) id = header->id.value_or(0);
    auto params = parsed ? readParams<PTYAttachParams>(*parsed) : std::nullopt;
    if (!params) return finalAnswer(errorLine(id, failure(ErrorCode::invalidParams, "invalid attach params")));
    auto it = panes_.find(params->paneID);
    if (it == panes_.end()) return finalAnswer(errorLine(id, noPane(params->paneID)));
    // Answers to earlier requests of this connection still go first.
    it->second->beginAttach(std::move(fd), params->replay, [id, unsent = std::move(unsent)](int64_t replayBytes) {
        return unsent + resultLine(id, PTYAttachResult{true, replayBytes});
    });
}

}  // namespace kestrune
