#pragma once
// RezuBench's latency and memory figures: key echo, a full replay, hellos beside other clients,
// resident memory per pane, and tmux in control mode as the peer where it has one.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <pty.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "Support/Base64.h"
#include "Support/JSON.h"

#include "RezuBenchSupport.h"
#include "RezuStreams.h"

namespace {

// ---- latency ----

std::vector<double> rawEcho(int keys) {
    RawPTY p({"--echo"});
    std::vector<double> times;
    for (int i = 0; i < keys; ++i) {
        auto t = Clock::now();
        writeAll(p.master, "k");
        if (!readUntil(p.master, [](std::string_view s) { return s.find('k') != s.npos; })) fail("raw echo stopped");
        times.push_back(secondsSince(t));
    }
    return times;
}

std::vector<double> rawEchoTimes(int keys) { return rawEcho(keys); }  // where main's figures hide the name

std::vector<double> daemonEcho(Daemon& d, int keys) {
    d.spawn("echo", {self, "--echo"});
    int fd = attachReady(d, "echo");
    std::vector<double> times;
    for (int i = 0; i < keys; ++i) {
        auto t = Clock::now();
        d.sendKeys("echo", "k");
        if (!readUntil(fd, [](std::string_view s) { return s.find('k') != s.npos; })) fail("daemon echo stopped");
        times.push_back(secondsSince(t));
        d.takeWriteAnswer();
    }
    ::close(fd);
    d.close("echo");
    return times;
}

// Time from connecting to holding the last replayed byte of a full ring; `bytes` is its size.
std::vector<double> daemonReplay(Daemon& d, int64_t& bytes) {
    // As much as fills the ring without passing it, line feeds counted twice.
    size_t printed = 1'048'576;
    while (outputBytes(printed) > 1'048'576) --printed;
    const int64_t full = int64_t(outputBytes(printed));
    d.spawn("ring", {self, "--lines", std::to_string(printed), "--no-wait"});
    auto deadline = Clock::now() + std::chrono::seconds(30);
    std::vector<double> times;
    while (times.size() < 50) {
        auto t = Clock::now();
        std::string rest;
        int fd = d.attach("ring", true, &bytes, rest);
        int64_t have = int64_t(rest.size());
        if (have < bytes) readUntil(fd, [&](std::string_view s) { return (have += int64_t(s.size())) >= bytes; });
        double s = secondsSince(t);
        ::close(fd);
        if (bytes == full) times.push_back(s);
        else if (Clock::now() > deadline) fail("ring never filled (" + std::to_string(bytes) + " bytes)");
    }
    d.close("ring");
    return times;
}

// Hellos from a client process of its own, as the application's are: a client sharing this
// process with the streams' reader threads would time this process's scheduling, not the daemon.
std::vector<double> hellos(const Daemon& d, int count) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) fail("pipe");
    pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], 1);
        ::execl(self.c_str(), self.c_str(), "--hellos", d.socketPath().c_str(), std::to_string(count).c_str(), nullptr);
        ::_exit(127);
    }
    ::close(out[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    std::vector<double> times;
    for (size_t at = 0, nl; (nl = text.find('\n', at)) != text.npos; at = nl + 1)
        times.push_back(std::strtod(text.c_str() + at, nullptr));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || int(times.size()) != count) fail("hello client failed");
    return times;
}

// The hello client: `count` hellos on fresh connections 5 ms apart, each one's seconds a line.
int hellosMain(const std::string& socket, int count) {
    for (int i = 0; i < count; ++i) {
        auto t = Clock::now();
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, socket.c_str(), sizeof(addr.sun_path) - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) return 1;
        const std::string request = R"({"jsonrpc":"2.0","id":1,"method":"hello","params":{}})" "\n";
        if (::write(fd, request.data(), request.size()) != ssize_t(request.size())) return 1;
        std::string line;
        char buffer[4096];
        while (line.find('\n') == line.npos) {
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) return 1;
            line.append(buffer, size_t(n));
        }
        const double s = secondsSince(t);
        ::close(fd);
        if (line.find("\"result\"") == line.npos) return 1;
        std::printf("%.9f\n", s);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}

// Hellos while one client reads a `yes` pane at 64 KiB a second.
std::vector<double> hellosBesideSlowClient(Daemon& d, int count) {
    d.spawn("yes", {"/usr/bin/yes", "kestrune-slow-reader"});
    std::string rest;
    int fd = d.attach("yes", false, nullptr, rest);
    std::atomic<bool> stop{false};
    std::thread slow([&] {
        std::vector<char> buffer(16'384);
        while (!stop) {
            if (::read(fd, buffer.data(), buffer.size()) <= 0) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // its socket is full by now
    auto times = hellos(d, count);
    stop = true;
    slow.join();
    ::close(fd);
    d.close("yes");
    return times;
}

// What `measure` measures while `panes` panes stream coloured lines to as many attached clients
// reading at full speed.
std::vector<double> besideStreams(Daemon& d, int panes, const std::function<std::vector<double>()>& measure) {
    std::vector<int> fds;
    for (int i = 0; i < panes; ++i) {
        std::string pane = "f" + std::to_string(i);
        d.spawn(pane, {self, "--lines", "0"});
        fds.push_back(attachReady(d, pane));
    }
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int fd : fds)
        readers.emplace_back([&, fd] {
            readUntil(fd, [&](std::string_view) { return stop.load(); }, std::chrono::seconds(600));
        });
    for (int i = 0; i < panes; ++i) d.sendKeys("f" + std::to_string(i), "g");
    for (int i = 0; i < panes; ++i) d.takeWriteAnswer();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto times = measure();
    stop = true;
    for (int i = 0; i < panes; ++i) d.close("f" + std::to_string(i));
    for (int fd : fds) ::shutdown(fd, SHUT_RDWR);
    for (auto& r : readers) r.join();
    for (int fd : fds) ::close(fd);
    return times;
}

// The same beside `panes` raw PTYs streaming to as many reader threads of this process: what
// the machine's terminals and scheduler give any reader, with no daemon on the way.
std::vector<double> besideRawStreams(int panes, const std::function<std::vector<double>()>& measure) {
    std::vector<std::unique_ptr<RawPTY>> ptys;
    for (int i = 0; i < panes; ++i) ptys.push_back(std::make_unique<RawPTY>(std::vector<std::string>{"--lines", "0"}));
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (auto& p : ptys)
        readers.emplace_back([&, fd = p->master] {
            readUntil(fd, [&](std::string_view) { return stop.load(); }, std::chrono::seconds(600));
        });
    for (auto& p : ptys) writeAll(p->master, "g");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto times = measure();
    stop = true;
    for (auto& p : ptys) ::kill(p->pid, SIGKILL);  // their readers see the end
    for (auto& r : readers) r.join();
    return times;
}

// ---- memory ----

// Resident KiB per pane: `panes` panes running `argv`, after they printed and settled.
double daemonMemoryPerPane(const std::string& binary, int panes, const std::vector<std::string>& argv) {
    Daemon d(binary);
    // One pane first, so the code pages that the first spawn touches are not counted per pane.
    d.spawn("warm-up", argv);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    long before = residentKiB(d.pid());
    for (int i = 0; i < panes; ++i) d.spawn("m" + std::to_string(i), argv);
    long after = 0;
    for (int settle = 0; settle < 50; ++settle) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        long now = residentKiB(d.pid());
        if (now == after) break;
        after = now;
    }
    return double(after - before) / panes;
}

// ---- tmux through a control-mode client ----

class Tmux {
public:
    // Without a client only the server runs, as the daemon runs with no client attached.
    explicit Tmux(bool withClient = true)
        : server_("rezu-bench-" + std::to_string(::getpid()) + "-" + std::to_string(instances_++)) {
        cleanups.push_back([server = server_] { runToEnd({"tmux", "-L", server, "-f", "/dev/null", "kill-server"}); });
        std::string out;
        if (run({"new-session", "-d", "-s", "b", "-x", "80", "-y", "24", "/bin/cat"}, &out) != 0) fail("tmux new-session");
        run({"set-option", "-g", "remain-on-exit", "off"});
        run({"display-message", "-p", "#{pid}"}, &out);
        serverPID_ = std::atoi(out.c_str());
        if (withClient) client_ = spawnPiped({"tmux", "-L", server_, "-f", "/dev/null", "-C", "attach-session", "-t", "b"});
    }
    ~Tmux() {
        if (client_.pid > 0) {
            ::close(client_.in);
            ::close(client_.out);
            ::kill(client_.pid, SIGTERM);
        }
        run({"kill-server"});
        if (client_.pid > 0) ::waitpid(client_.pid, nullptr, 0);
    }
    pid_t serverPID() const { return serverPID_; }
    int run(std::vector<std::string> args, std::string* out = nullptr) {
        args.insert(args.begin(), {"tmux", "-L", server_, "-f", "/dev/null"});
        return runToEnd(args, out);
    }
    // A new window running `argv`; its pane id.
    std::string window(const std::vector<std::string>& argv) {
        std::vector<std::string> args{"new-window", "-d", "-P", "-F", "#{pane_id}", "-t", "b:"};
        args.insert(args.end(), argv.begin(), argv.end());
        std::string out;
        if (run(args, &out) != 0) fail("tmux new-window");
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        return out;
    }
    void command(const std::string& line) { writeAll(client_.in, line + "\n"); }
    // Feeds the decoded payload of each %output line of `pane` to `sink` until it says stop.
    bool readOutput(const std::string& pane, const std::function<bool(std::string_view)>& sink) {
        std::string prefix = "%output " + pane + " ";
        return readUntil(client_.out, [&](std::string_view s) {
            pending_.append(s);
            size_t start = 0;
            bool stop = false;
            for (size_t nl; !stop && (nl = pending_.find('\n', start)) != pending_.npos; start = nl + 1) {
                std::string_view line(pending_.data() + start, nl - start);
                if (line.substr(0, prefix.size()) == prefix) stop = sink(decode(line.substr(prefix.size())));
            }
            pending_.erase(0, start);
            return stop;
        });
    }

private:
    // Control mode writes bytes below 32 and the backslash as three octal digits.
    std::string decode(std::string_view payload) {
        std::string out;
        out.reserve(payload.size());
        for (size_t i = 0; i < payload.size(); ++i) {
            if (payload[i] == '\\' && i + 3 < payload.size()) {
                out.push_back(char((payload[i + 1] - '0') * 64 + (payload[i + 2] - '0') * 8 + (payload[i + 3] - '0')));
                i += 3;
            } else {
                out.push_back(payload[i]);
            }
        }
        return out;
    }
    static inline int instances_ = 0;
    std::string server_;
    pid_t serverPID_ = -1;
    Child client_;
    std::string pending_;
};

// Control mode carries output some fifty times slower than a raw terminal: tmux prints a part of
// the bytes, so that its runs end in reasonable time; its rate is compared as it stands.
size_t tmuxStreamBytes(size_t total) { return std::min(total, size_t(8) << 20); }

double tmuxThroughput(Tmux& t, size_t total) {
    std::string pane = t.window({self, "--lines", std::to_string(total)});
    t.readOutput(pane, [](std::string_view s) { return s.find('R') != s.npos; });
    size_t seen = 0, wanted = outputBytes(total);
    auto start = Clock::now();
    t.command("send-keys -t " + pane + " g");
    if (!t.readOutput(pane, [&](std::string_view s) { return (seen += s.size()) >= wanted; }))
        fail("tmux output stopped after " + std::to_string(seen) + " bytes");
    double s = secondsSince(start);
    t.run({"kill-pane", "-t", pane});
    return s;
}

std::vector<double> tmuxEcho(Tmux& t, int keys) {
    std::string pane = t.window({self, "--echo"});
    t.readOutput(pane, [](std::string_view s) { return s.find('R') != s.npos; });
    std::vector<double> times;
    for (int i = 0; i < keys; ++i) {
        auto start = Clock::now();
        t.command("send-keys -t " + pane + " -l k");
        if (!t.readOutput(pane, [](std::string_view s) { return s.find('k') != s.npos; })) fail("tmux echo stopped");
        times.push_back(secondsSince(start));
    }
    t.run({"kill-pane", "-t", pane});
    return times;
}

double tmuxMemoryPerPane(int panes, const std::vector<std::string>& argv) {
    Tmux t(false);
    t.window(argv);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    long before = residentKiB(t.serverPID());
    for (int i = 0; i < panes; ++i) t.window(argv);
    long after = 0;
    for (int settle = 0; settle < 50; ++settle) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        long now = residentKiB(t.serverPID());
        if (now == after) break;
        after = now;
    }
    return double(after - before) / panes;
}

}  // namespace
