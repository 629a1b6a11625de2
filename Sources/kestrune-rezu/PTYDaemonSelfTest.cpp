/*
 * Walks one shell pane, p1, through spawn, attach, interrupt, detach, replay and kill, then tries
 * status streaming and provisioning, stopping at the first failed check with exit status 1.
 * Requests travel as JSON lines on a long-lived control connection, while a pane's output arrives
 * on separate attach connections, so a step usually types on one and waits on the other. The steps
 * share the same shell and its history, so their order matters: the replay check needs output
 * typed after the first client has left, and the kill needs the second one still attached.
 */
#include "PTYDaemonSelfTest.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include "Agents/AgentStatusArtifacts.h"
#include "Automation/AutomationWire.h"
#include "Daemon.h"
#include "DaemonWire/PTYDaemonWire.h"
#include "SocketIO.h"
#include "Support/Base64.h"
#include "Support/Paths.h"
#include "Support/UUID.h"
#include "Support/Unicode.h"
#include "Support/UniqueFD.h"

namespace kestrune::PTYDaemonSelfTest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

void report(const std::string& message) { std::fprintf(stderr, "rezu self-test failed: %s\n", message.c_str()); }

UniqueFD connect(const std::string& path) { return UniqueFD(rezu::connectUnix(path, 50, 20ms)); }

// One request line, then one reply line, paired only by their order on the connection, so a
// connection must not have two requests outstanding. A failed write, a closed connection, an
// undecodable line and a reply without a result all come back as nullopt.
template <PTYDaemonMethod M>
std::optional<typename PTYDaemonMethodRecords<M>::Result> rpc(int fd, const typename PTYDaemonMethodRecords<M>::Params& params) {
    using R = typename PTYDaemonMethodRecords<M>::Result;
    if (!rezu::writeLine(fd, ptyDaemonRequestLine<M>(params))) return std::nullopt;
    auto line = rezu::readLine(fd);
    if (!line) return std::nullopt;
    auto response = decodeJSON<RPCResponse<R>>(std::string_view(*line));
    if (!response || !response->result) return std::nullopt;
    return response->result;
}

// Once the response line has been read, the connection carries raw terminal output, so it takes no
// further requests; those stay on the control connection.
std::optional<PTYAttachResult> attach(int fd, const std::string& paneID, bool replay) {
    return rpc<PTYDaemonMethod::attach>(fd, PTYAttachParams{paneID, replay});
}

// Base64 lets control bytes such as 0x03 travel inside a text line. The reply is read but not
// checked: a lost write shows up later as output that never arrives.
void type(int control, const std::string& text) {
    rpc<PTYDaemonMethod::write>(control, PTYWriteParams{"p1", base64::encode(text)});
}

// The deadline is only looked at between reads, so callers set a receive timeout on the socket
// first; otherwise a silent pane could block a read past it. A timed-out read returns -1 and just
// leads to another look at the clock.
bool expectOutput(int fd, const std::string& awaited, int timeoutSeconds) {
    auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
    std::string collected;
    char buffer[4096];
    while (Clock::now() < deadline) {
        ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n > 0) {
            collected.append(buffer, size_t(n));
            // Searches everything collected so far, because the awaited text may be split between
            // two reads, as may a multibyte character.
            if (unicode::repairedUTF8(collected).find(awaited) != std::string::npos) return true;
            continue;
        }
        if (n == 0) return false;
    }
    return false;
}

// Output still in flight is read and thrown away until the stream ends. A receive timeout or an
// interrupted read is retried, but another error, such as a connection reset, does not count as a
// clean end.
bool expectEOF(int fd, int timeoutSeconds) {
    auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
    char buffer[4096];
    while (Clock::now() < deadline) {
        ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n == 0) return true;
        if (n > 0) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
    }
    return false;
}

// Empty lines and lines that do not decode as a status are skipped; a failed read gives up at
// once, even with time left.
std::optional<PTYStatusLine> readStatusLine(int fd, int timeoutSeconds) {
    auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
    while (Clock::now() < deadline) {
        auto line = rezu::readLine(fd);
        if (!line) return std::nullopt;
        if (line->empty()) continue;
        if (auto status = decodeJSON<PTYStatusLine>(std::string_view(*line))) return *status;
    }
    return std::nullopt;
}

void writeFixture(const fs::path& path, const std::string& text) {
    if (FILE* f = std::fopen(path.c_str(), "w")) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
}

std::string tempPrefix() {
    std::string dir = paths::temporaryDirectory().string();
    // Callers append a name directly: "/tmp" becomes "/tmp/", "/tmp/" stays as it is, and an empty
    // path becomes "/".
    if (dir.empty() || dir.back() != '/') dir += '/';
    return dir;
}

int testSubscribeStatus(const std::string& socketPath) {
    fs::path dir = tempPrefix() + "rezu-status-" + std::to_string(::getpid()) + "-" + uuid::make();
    std::error_code ec;
    struct Cleanup {
        fs::path dir;
        ~Cleanup() {
            std::error_code e;
            fs::remove_all(dir, e);
        }
    } cleanup{dir};
    fs::create_directories(dir, ec);
    // Written before the subscription exists, so this status can only arrive by the daemon
    // scanning the directory for files already there.
    writeFixture(dir / "pane-A", "running");

    UniqueFD connection = connect(socketPath);
    if (!connection) {
        report("status subscribe connect failed");
        return 1;
    }
    int fd = connection.get();
    rezu::writeLine(fd, ptyDaemonRequestLine<PTYDaemonMethod::subscribeStatus>({dir.string()}));
    rezu::setReceiveTimeout(fd, 6s);
    auto line = rezu::readLine(fd);
    // A missing line is turned into a decoding error, so that the check below covers silence,
    // garbage and refusal alike.
    auto ack = line ? decodeJSON<RPCResponse<PTYSubscribeStatusResult>>(std::string_view(*line)) : unexpected(JsonError{"", "no line"});
    if (!ack || !ack->result || !ack->result->ok) {
        report("subscribeStatus ack missing");
        return 1;
    }
    auto first = readStatusLine(fd, 6);
    if (!first || *first != PTYStatusLine{"pane-A", "running"}) {
        report("subscribeStatus did not replay pre-existing file");
        return 1;
    }
    // Checked right after the line arrives, with no wait, so the daemon has to delete the file
    // before it sends the status.
    if (fs::exists(dir / "pane-A", ec)) {
        report("subscribeStatus did not drain (delete) the replayed file");
        return 1;
    }
    writeFixture(dir / "pane-B", "done");
    auto live = readStatusLine(fd, 6);
    if (!live || *live != PTYStatusLine{"pane-B", "done"}) {
        report("subscribeStatus did not stream a live status drop");
        return 1;
    }
    return 0;
}

int testProvision(int control) {
    // The daemon runs in this process, so the environment variable set next redirects its output
    // too. The root's name is unique to the run, and the guard unsets the variable and removes the
    // tree on every return.
    fs::path root = tempPrefix() + "rezu-provision-" + std::to_string(::getpid()) + "-" + uuid::make();
    ::setenv("KESTRUNE_APP_SUPPORT", root.c_str(), 1);
    struct Cleanup {
        fs::path root;
        ~Cleanup() {
            ::unsetenv("KESTRUNE_APP_SUPPORT");
            std::error_code e;
            fs::remove_all(root, e);
        }
    } cleanup{root};
    // Two Claude settings, the approval hook, the Codex notify and hook scripts, the shims, two
    // shell startup files.
    size_t expected = 7 + AgentStatusArtifacts::shimCommands().size();
    auto first = rpc<PTYDaemonMethod::provision>(control, PTYProvisionParams{});
    if (!first || first->paths.size() != expected) {
        report("provision wrote " + std::to_string(first ? int64_t(first->paths.size()) : -1) + " artifacts, expected " +
               std::to_string(expected));
        return 1;
    }
    // The same paths in the same order are required; only the list is compared, not the contents
    // of the files.
    auto second = rpc<PTYDaemonMethod::provision>(control, PTYProvisionParams{});
    if (!second || second->paths != first->paths) {
        report("provision was not idempotent");
        return 1;
    }
    std::error_code ec;
    for (const auto& path : first->paths) {
        // symlink_status does not follow links, so a link counts as present even if its target is
        // not.
        if (!fs::exists(fs::symlink_status(path, ec))) {
            report("provision reported a path that does not exist: " + path);
            return 1;
        }
    }
    for (const auto& path : first->paths) {
        // rfind with position 0 only matches at the very start, which makes this a prefix test.
        if (path.rfind(root.string(), 0) != 0) {
            report("provision wrote outside the overridden App Support root");
            return 1;
        }
    }
    return 0;
}

int runChecks(const std::string& socketPath) {
    auto* daemon = new Daemon(socketPath, [](const std::string& line) { std::fprintf(stderr, "rezu: %s\n", line.c_str()); });
    if (!daemon->start()) {
        report("daemon failed to start");
        return 1;
    }
    UniqueFD controlConnection = connect(socketPath);
    if (!controlConnection) {
        report("control connect failed");
        return 1;
    }
    int control = controlConnection.get();

    PTYSpawnParams pane{"p1", "/bin/sh", {}, {{"TERM", "xterm-256color"}, {"PATH", "/usr/bin:/bin:/usr/sbin:/sbin"}}, 24, 80};
    auto spawned = rpc<PTYDaemonMethod::spawn>(control, pane);
    if (!spawned || !spawned->ok || spawned->pid < 1) {
        report("spawn failed");
        return 1;
    }
    // A pane missing from the list matches neither state, so the check after the kill also
    // requires that the daemon still lists p1 once it has stopped.
    auto paneIs = [](const PTYHelloResult& hello, bool running) {
        for (const auto& p : hello.panes)
            if (p.paneID == "p1" && p.running == running) return true;
        return false;
    };
    auto hello = rpc<PTYDaemonMethod::hello>(control, NoParams{});
    if (!hello || hello->protocolVersion != 2 || !paneIs(*hello, true)) {
        report("hello did not report p1 running");
        return 1;
    }

    UniqueFD first = connect(socketPath);
    auto attached = first ? attach(first.get(), "p1", false) : std::nullopt;
    // Without a replay the count must be exactly 0, even if the shell has already printed its
    // prompt.
    if (!first || !attached || !attached->ok || attached->replayBytes != 0) {
        report("attach failed");
        return 1;
    }
    rezu::setReceiveTimeout(first.get(), 6s);
    type(control, "echo kestrune-echo-marker-$((6*7))\n");
    // The command's own output, not the terminal's echo of the typed line: the shell is up and
    // handles Ctrl-C as an interactive shell before it is sent one.
    if (!expectOutput(first.get(), "kestrune-echo-marker-42", 6)) {
        report("echo did not round-trip");
        return 1;
    }
    type(control, "sleep 30\n");
    // Gives the shell time to start sleep in the foreground, so that the interrupt reaches sleep
    // and not the shell's own prompt.
    std::this_thread::sleep_for(400ms);
    type(control, "\x03");
    // If sleep survived, the shell would not get to this line for 30 seconds, well past the 6
    // second wait. The typed text holds $((3*4)), so 12 can only come from the shell evaluating
    // it.
    type(control, "echo kestrune-after-ctrlc-$((3*4))\n");
    if (!expectOutput(first.get(), "kestrune-after-ctrlc-12", 6)) {
        report("Ctrl-C did not interrupt sleep");
        return 1;
    }
    first.reset();
    // The pauses let the daemon notice the closed connection, and then let the new output reach
    // the replay ring before the next client attaches.
    std::this_thread::sleep_for(200ms);
    type(control, "echo kestrune-missed-while-detached\n");
    std::this_thread::sleep_for(500ms);

    UniqueFD second = connect(socketPath);
    auto reattached = second ? attach(second.get(), "p1", true) : std::nullopt;
    if (!second || !reattached || !reattached->ok || reattached->replayBytes < 1) {
        report("reattach failed");
        return 1;
    }
    rezu::setReceiveTimeout(second.get(), 6s);
    if (!expectOutput(second.get(), "kestrune-missed-while-detached", 6)) {
        report("replay missed detached output");
        return 1;
    }
    rpc<PTYDaemonMethod::kill>(control, PTYKillParams{"p1", "term"});
    if (!expectEOF(second.get(), 6)) {
        report("attach stream did not EOF on kill");
        return 1;
    }
    // The stream's end is seen by this thread, while the pane's state changes on the daemon's
    // strand; the pause leaves that strand time to catch up.
    std::this_thread::sleep_for(300ms);
    auto after = rpc<PTYDaemonMethod::hello>(control, NoParams{});
    if (!after || !paneIs(*after, false)) {
        report("hello did not report p1 stopped after kill");
        return 1;
    }
    second.reset();
    if (int status = testSubscribeStatus(socketPath); status != 0) return status;
    if (int status = testProvision(control); status != 0) return status;
    std::printf("rezu self-test passed\n");
    return 0;
}

}  // namespace

int32_t run() {
    // The process id keeps runs at the same time on separate sockets. The path is unlinked whether
    // the checks pass or fail.
    std::string socketPath = tempPrefix() + "rezu-selftest-" + std::to_string(::getpid()) + ".sock";
    int status = runChecks(socketPath);
    ::unlink(socketPath.c_str());
    return status;
}

}  // namespace kestrune::PTYDaemonSelfTest
