#pragma once
// What every RezuBench section stands on: the bytes the panes print, the reader and the CPU and
// load counts every side is measured with, a raw PTY and a client of the daemon.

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

namespace {


using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Stops what the run started (the daemon, the tmux server) when it fails half-way.
std::vector<std::function<void()>> cleanups;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "RezuBench: %s\n", what.c_str());
    auto pending = std::move(cleanups);
    for (auto it = pending.rbegin(); it != pending.rend(); ++it) (*it)();
    std::exit(1);
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(size_t(n));
    }
    return true;
}

// ---- what the panes print ----

// Coloured lines as a busy agent or build prints them: SGR colours, 80 to 140 columns, newlines.
// The same bytes in every run and in every process.
const std::string& colouredLines() {
    static const std::string text = [] {
        static const char* words[] = {"compiling", "src/engine/render.cpp", "warning:", "unused", "variable",
                                      "[ok]", "tests", "passed", "in", "0.42s", "fetching", "origin/main",
                                      "->", "Δ", "resolving", "deltas", "100%", "done."};
        std::string out;
        uint32_t seed = 12345;
        auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
        while (out.size() < (size_t(1) << 18)) {
            size_t columns = 80 + next() % 61;
            std::string line;
            size_t visible = 0;
            while (visible < columns) {
                std::string word = words[next() % (sizeof words / sizeof *words)];
                int colour = 30 + int(next() % 8);
                line += "\x1b[" + std::to_string(colour) + (next() % 3 == 0 ? ";1m" : "m") + word + "\x1b[0m ";
                visible += word.size() + 1;
            }
            out += line + "\n";
        }
        return out;
    }();
    return text;
}

// Bytes a reader sees for `total` printed bytes: the terminal turns each line feed into CR LF.
size_t outputBytes(size_t total) {
    const std::string& p = colouredLines();
    size_t perCycle = size_t(std::count(p.begin(), p.end(), '\n'));
    size_t full = total / p.size(), rest = total % p.size();
    return total + full * perCycle + size_t(std::count(p.begin(), p.begin() + long(rest), '\n'));
}

// ---- helpers for the measured side ----

// Each reading thread's buffer, as large as a daemon send may be.
std::vector<char>& readBuffer() {
    thread_local std::vector<char> buffer(1 << 20);
    return buffer;
}

// Reads from `fd` into `sink` until it says stop; false on end of stream or the time limit.
bool readUntil(int fd, const std::function<bool(std::string_view)>& sink,
               std::chrono::seconds limit = std::chrono::seconds(120)) {
    std::vector<char>& buffer = readBuffer();
    auto deadline = Clock::now() + limit;
    for (;;) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, 100);
            if (Clock::now() > deadline) return false;
            continue;
        }
        if (n <= 0) return false;
        if (sink(std::string_view(buffer.data(), size_t(n)))) return true;
        if (Clock::now() > deadline) return false;
    }
}

// The one reader every throughput figure uses: plain reads until `bytes` have come.
bool readBytes(int fd, size_t bytes) {
    size_t seen = 0;
    return readUntil(fd, [&](std::string_view s) { return (seen += s.size()) >= bytes; });
}

bool readReady(int fd) {
    return readUntil(fd, [](std::string_view s) { return s.find('R') != s.npos; }, std::chrono::seconds(30));
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
// The value below which `q` of `v` lie (nearest rank).
double quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(q * double(v.size() - 1) + 0.5))];
}
struct Stats {
    double median = 0, p99 = 0;
};
Stats stats(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    if (v.empty()) return {};
    return {v[v.size() / 2], v[std::min(v.size() - 1, size_t(double(v.size()) * 0.99))]};
}

long residentKiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

double selfCPU() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The CPU seconds every live thread of a process has run, to the nanosecond (the scheduler's own
// count; /proc's stat counts in 10 ms ticks, as long as a whole burst).
double tasksCPU(pid_t pid) {
    std::error_code ec;
    double sum = 0;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "schedstat");
        unsigned long long ran = 0;
        if (in >> ran) sum += double(ran) / 1e9;
    }
    return sum;
}
// The same for one thread of this process.
double threadRunTime(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/schedstat");
    unsigned long long ran = 0;
    return in >> ran ? double(ran) / 1e9 : 0;
}
double tasksCPU(const std::vector<pid_t>& pids) {
    double sum = 0;
    for (pid_t p : pids) sum += tasksCPU(p);
    return sum;
}

// The machine's load average over the last minute, as /proc/loadavg gives it.
double loadNow() {
    std::ifstream in("/proc/loadavg");
    double one = -1;
    in >> one;
    return one;
}

// Forks `argv` with its output on a pipe we read and its input on a pipe we write.
struct Child {
    pid_t pid = -1;
    int in = -1, out = -1;
};
Child spawnPiped(const std::vector<std::string>& argv) {
    int toChild[2], fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) fail("pipe");
    pid_t pid = ::fork();
    if (pid == 0) {
        // The tmux server outlives its command: it must not hold our output open.
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(toChild[0], 0);
        ::dup2(fromChild[1], 1);
        ::dup2(null, 2);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    return {pid, toChild[1], fromChild[0]};
}

int runToEnd(const std::vector<std::string>& argv, std::string* output = nullptr) {
    Child c = spawnPiped(argv);
    ::close(c.in);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(c.out, buffer, sizeof buffer)) > 0) text.append(buffer, size_t(n));
    ::close(c.out);
    int status = 0;
    ::waitpid(c.pid, &status, 0);
    if (output) *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string self;

// ---- raw PTY ----

struct RawPTY {
    int master = -1;
    pid_t pid = -1;
    explicit RawPTY(const std::vector<std::string>& args) {
        winsize ws{24, 80, 0, 0};
        pid = ::forkpty(&master, nullptr, nullptr, &ws);
        if (pid < 0) fail("forkpty");
        if (pid == 0) {
            std::vector<char*> argv{const_cast<char*>(self.c_str())};
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(self.c_str(), argv.data());
            ::_exit(127);
        }
        if (!readReady(master)) fail("raw child not ready");
    }
    ~RawPTY() {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        ::close(master);
    }
};

// ---- the daemon ----

class Daemon {
public:
    explicit Daemon(const std::string& binary) {
        static int instances = 0;
        folder_ = fs::temp_directory_path() /
                  ("rezu-bench-" + std::to_string(::getpid()) + "-" + std::to_string(instances++));
        fs::create_directories(folder_);
        socket_ = (folder_ / "rezu.sock").string();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setenv("KESTRUNE_ROOT", folder_.c_str(), 1);
            int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execl(binary.c_str(), binary.c_str(), "--socket", socket_.c_str(), nullptr);
            ::_exit(127);
        }
        cleanups.push_back([pid = pid_] { ::kill(pid, SIGKILL); });
        for (int i = 0; i < 500 && control_ < 0; ++i) {
            control_ = connect();
            if (control_ < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (control_ < 0 || !call("hello").contains("result")) fail("daemon did not answer on " + socket_);
    }
    ~Daemon() {
        call("shutdown");
        ::waitpid(pid_, nullptr, 0);
        ::close(control_);
        fs::remove_all(folder_);
    }
    pid_t pid() const { return pid_; }
    const std::string& socketPath() const { return socket_; }

    int connect() const {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, socket_.c_str(), sizeof(addr.sun_path) - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    static std::string request(const std::string& method, const kestrune::Json& params, int64_t id) {
        return kestrune::encodeJSON(kestrune::Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}) + "\n";
    }
    kestrune::Json call(const std::string& method, const kestrune::Json& params = kestrune::Json::object()) {
        writeAll(control_, request(method, params, ++nextID_));
        std::string line = readLine(control_, controlPending_);
        auto parsed = kestrune::parseJSON(line);
        return parsed ? *parsed : kestrune::Json();
    }
    // One hello on a fresh connection, as the application makes them; its seconds.
    double timedHello() const {
        auto t = Clock::now();
        int fd = connect();
        if (fd < 0) fail("hello connect");
        std::string pending;
        writeAll(fd, request("hello", kestrune::Json::object(), 1));
        std::string line = readLine(fd, pending);
        double s = secondsSince(t);
        ::close(fd);
        if (line.find("\"result\"") == std::string::npos) fail("hello failed");
        return s;
    }
    // Reads one line, keeping what follows it in `pending`.
    static std::string readLine(int fd, std::string& pending) {
        char buffer[65'536];
        for (;;) {
            if (auto nl = pending.find('\n'); nl != pending.npos) {
                std::string line = pending.substr(0, nl);
                pending.erase(0, nl + 1);
                return line;
            }
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) return {};
            pending.append(buffer, size_t(n));
        }
    }
    // The pane's program's process id.
    pid_t spawn(const std::string& pane, const std::vector<std::string>& argv) {
        kestrune::Json params{{"paneID", pane}, {"executable", argv[0]},
                              {"args", std::vector<std::string>(argv.begin() + 1, argv.end())},
                              {"env", kestrune::Json::object()}, {"initialRows", 24}, {"initialCols", 80}};
        kestrune::Json answer = call("spawn", params);
        if (!answer.contains("result")) fail("spawn " + pane);
        return pid_t(answer["result"].value("pid", int64_t(0)));
    }
    void close(const std::string& pane) { call("close", {{"paneID", pane}}); }
    // An attach connection; the bytes after the response line go to `rest`.
    int attach(const std::string& pane, bool replay, int64_t* replayBytes, std::string& rest) const {
        int fd = connect();
        writeAll(fd, request("attach", {{"paneID", pane}, {"replay", replay}}, 1));
        rest.clear();
        auto answer = kestrune::parseJSON(readLine(fd, rest));
        if (!answer || !answer->contains("result")) fail("attach " + pane);
        if (replayBytes) *replayBytes = (*answer)["result"].value("replayBytes", int64_t(0));
        return fd;
    }
    // Sends keys with a write request; the answer is read later by `takeWriteAnswer`.
    void sendKeys(const std::string& pane, std::string_view keys) {
        writeAll(control_, request("write", {{"paneID", pane}, {"base64", kestrune::base64::encode(keys)}}, ++nextID_));
    }
    void takeWriteAnswer() { readLine(control_, controlPending_); }

private:
    fs::path folder_;
    std::string socket_;
    pid_t pid_ = -1;
    int control_ = -1;
    int64_t nextID_ = 0;
    std::string controlPending_;
};

// Attaches to a fresh pane and waits for its child's ready mark.
int attachReady(const Daemon& d, const std::string& pane) {
    std::string rest;
    int fd = d.attach(pane, true, nullptr, rest);
    if (rest.find('R') == rest.npos && !readReady(fd)) fail("daemon child not ready");
    return fd;
}

}  // namespace
