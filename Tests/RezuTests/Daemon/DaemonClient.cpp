/*
 * Starts the daemon binary as a child process and talks to it over its Unix socket, one JSON line
 * per request. DaemonProcess owns the child from spawn to reaping, and Connection owns one
 * descriptor. Control requests go through call(); after an attach the same connection carries raw
 * pane output, which readUntil() and readsEOF() consume. Failures come back as values such as null
 * JSON or an empty optional, so the tests do the asserting.
 */
#include "DaemonClient.h"

#include <cerrno>
#include <csignal>
#include <thread>

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include "TestSupport.h"

extern char** environ;

namespace kestrune::testing {

namespace {
pid_t spawnDaemon(const std::string& socket) {
    std::string exe = (binDir() / "kestrune-ptyd").string();
    // These pointers borrow the strings' buffers, so both strings must outlive the spawn call.
    std::vector<char*> argv{exe.data(), const_cast<char*>("--socket"), const_cast<char*>(socket.c_str()), nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}
}  // namespace

DaemonProcess::DaemonProcess(std::filesystem::path folder) : folder_(folder.empty() ? makeTempDir("d") : folder) {
    socket_ = (folder_ / "rezu.sock").string();
    pid_ = spawnDaemon(socket_);
    if (pid_ <= 0) return;
    // Each try opens a new connection, since the socket may not exist yet. If time runs out,
    // started_ stays false.
    started_ = waitUntil([&] {
        Connection c(socket_);
        return c.ok() && c.call("hello").contains("result");
    });
}

DaemonProcess::~DaemonProcess() {
    // Once waitExit() has reaped the child, its pid may belong to another process and must not be
    // signalled.
    if (pid_ > 0 && !exited_) {
        {
            Connection c(socket_);
            if (c.ok()) c.call("shutdown");
        }
        if (!waitExit(std::chrono::seconds(5))) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
}

std::string DaemonProcess::log() const { return readFile(folder_ / "rezu.log"); }

// Reaping gives the status only once; a later call finds no child and returns nothing.
std::optional<int> DaemonProcess::waitExit(std::chrono::milliseconds timeout) {
    std::optional<int> status;
    waitUntil(
        [&] {
            int s = 0;
            if (::waitpid(pid_, &s, WNOHANG) == pid_) {
                exited_ = true;
                // Death by signal is reported as shells do: SIGKILL, 9, gives 137.
                status = WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s);
                return true;
            }
            return false;
        },
        timeout);
    return status;
}

int runDaemonToExit(const std::string& socket, std::chrono::milliseconds timeout) {
    pid_t pid = spawnDaemon(socket);
    int status = -1;
    bool done = waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, timeout);
    if (!done) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return -1;
    }
    // Here a signal gives -1, the same as a timeout.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Connection::Connection(const std::string& socket) : fd_(rezu::connectUnix(socket)) {
    // Keeps a read from hanging the test when the daemon stays silent.
    if (fd_ >= 0) rezu::setReceiveTimeout(fd_, std::chrono::seconds(10));
}

Connection::~Connection() { close(); }

void Connection::close() {
    if (fd_ >= 0) ::close(fd_);
    // Makes a second close, such as the destructor's, harmless.
    fd_ = -1;
}

Json Connection::call(const std::string& method, const Json& params) {
    // The id is the same for each call, so answers are matched by order alone: read the answers to
    // earlier send() requests first.
    Json request = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}, {"params", params}};
    if (!rezu::writeLine(fd_, encodeJSON(request))) return Json();
    auto answer = line();
    if (!answer) return Json();
    auto parsed = parseJSON(*answer);
    return parsed ? *parsed : Json();
}

std::string Connection::readUntil(const std::string& text, std::chrono::milliseconds timeout) {
    std::string seen;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    char buffer[65536];
    while (seen.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd_, POLLIN, 0};
        // Short waits let the loop check its deadline even when nothing arrives.
        if (::poll(&p, 1, 50) <= 0) continue;
        ssize_t n = ::read(fd_, buffer, sizeof(buffer));
        if (n <= 0) break;
        // Searching everything read so far finds text split across two reads. Bytes after the
        // match are returned too and will not be seen by the next read.
        seen.append(buffer, size_t(n));
    }
    return seen;
}

bool Connection::readsEOF(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    char buffer[65536];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        ssize_t n = ::read(fd_, buffer, sizeof(buffer));
        if (n == 0) return true;
        if (n < 0) return errno == ECONNRESET;  // closed with input of ours unread: ended too
    }
    return false;
}

Json spawnParams(const std::string& paneID, const std::string& executable, const std::vector<std::string>& args,
                 Json env) {
    // Defaults only fill gaps: a caller's own PATH is kept.
    if (!env.contains("PATH")) env["PATH"] = "/usr/bin:/bin";
    if (!env.contains("TERM")) env["TERM"] = "xterm-256color";
    return {{"paneID", paneID}, {"executable", executable}, {"args", args}, {"env", env},
            {"initialRows", 24}, {"initialCols", 80}};
}

}  // namespace kestrune::testing
