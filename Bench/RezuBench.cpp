// Terminal-session daemon against raw PTYs and tmux, in one run on one machine. Every figure is
// the median of repeated runs, raw and daemon runs alternated, and is shown as a ratio to its
// reference measured in the same run:
//   - one pane of coloured lines (SGR colours, 80-140 columns, newlines) read by the same reader,
//     raw and daemon (and with --reference the second daemon, with --relay a bare relay thread of
//     this process): bursts in rounds whose order turns, or with --together every side streaming at the same time, counted in windows; the
//     median ratio with its 95% interval and spread, and each daemon's CPU per GiB;
//   - 10, 50 and 100 panes streaming at once against raw PTYs read by one thread each: the bytes
//     read in a window while every pane prints, with the CPU time per MiB of the daemon against
//     that of the raw readers and how far the slowest pane fell behind; with --relay also a bare
//     relay (the daemon's loop layout and nothing else) against raw PTYs, so that what any relay
//     costs on this machine stands beside what the daemon costs;
//   - a second client's hello while one attached client reads 64 KiB a second from a `yes`
//     pane, and while 100 panes stream to 100 attached clients, against an idle daemon; with
//     --reference, the hellos beside 100 streams also from a second daemon binary (an older
//     build, say), the two alternated --repeats times;
//   - keystroke echo, alone and beside 100 panes streaming to their clients (with --reference
//     also beside each count of --panes, the two daemons alternated --repeats times), a full 1 MiB
//     replay, and resident memory per pane after it printed 2 MiB and per idle pane that
//     printed a prompt, next to tmux (control mode) where it has one.
//
//   RezuBench [--mib 128] [--repeats 5] [--keys 3000] [--daemon PATH] [--reference PATH] [--no-tmux]
//             [--only one,many,hello,echo,replay,memory] [--panes 10,50,100] [--side both|raw|daemon]
//             [--show-pairs] [--relay] [--relay-loops N] [--cold] [--window 2] [--to-end] [--load N]
//             [--load-sessions each|one] [--rounds 40] [--burst-mib 8] [--together] [--paced MIBPS]
//
// --paced R has the one-pane rounds take each burst at R MiB/s, 64 KiB a read, on every side: a
// client slower than the program, as the application is in a flood, where the terminal is read in
// the short pieces the program refills it with. The raw row's CPU is the reading thread's own.
//
// --load N runs N processes that spin without end, each in a session of its own (as programs
// started from other terminals are; --load-sessions one: all in one session, as a build's jobs
// started from one terminal), for as long as the measured sections run: a busy machine that is
// the same in every run.
//
// Stream runs are preceded by a warm-up (each pane prints more than its replay ring holds before
// the clock starts); --cold measures fresh panes from their first byte instead. --mib is what the
// one-pane run prints with --side raw or daemon (with both sides it runs --rounds rounds of a
// --burst-mib burst, or with --together --rounds windows); --window the seconds the many-pane
// runs and the --together windows count; --to-end has the many-pane
// runs print --mib in all and stops their clock at the last byte instead (no relay then).
//
// The program is also its own child: --bursts N (print N bytes of coloured lines for every go
// byte), --lines N [--warm W] (print N bytes of coloured lines after
// a go byte, 0: for ever; with W, W bytes after the first go byte and N after a second),
// --prompt (print a prompt, then idle), --echo (send every byte back) and --hellos SOCKET N (the
// hello client: N hellos, each one's seconds on a line).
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

// ---- the child modes ----

// No echo and no line editing on input (the go byte), output processed as a terminal does.
void quietInput(int fd) {
    termios t{};
    if (::tcgetattr(fd, &t) == 0) {
        t.c_lflag &= ~tcflag_t(ECHO | ICANON | ISIG);
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        ::tcsetattr(fd, TCSANOW, &t);
    }
}

bool printLines(size_t total) {
    const std::string& p = colouredLines();
    while (total > 0) {
        size_t n = std::min(total, p.size());
        if (!writeAll(1, std::string_view(p.data(), n))) return false;
        total -= n;
    }
    return true;
}

// With `warm`, the first go byte prints that much and the second the measured `total`.
int linesMain(size_t total, bool wait, size_t warm) {
    quietInput(0);
    char go = 0;
    if (wait) {
        writeAll(1, "R");
        if (::read(0, &go, 1) != 1) return 1;
    }
    if (warm > 0 && (!printLines(warm) || ::read(0, &go, 1) != 1)) return 1;
    const std::string& p = colouredLines();
    bool forever = total == 0;
    while (forever || total > 0) {
        size_t n = forever ? p.size() : std::min(total, p.size());
        if (!writeAll(1, std::string_view(p.data(), n))) return 1;
        if (!forever) total -= n;
    }
    // Stay until told to go, so no output is lost with a closing terminal.
    while (::read(0, &go, 1) > 0) {}
    return 0;
}

// Prints `burst` bytes of coloured lines for every go byte.
int burstsMain(size_t burst) {
    quietInput(0);
    writeAll(1, "R");
    char go = 0;
    while (::read(0, &go, 1) == 1)
        if (!printLines(burst)) return 1;
    return 0;
}

int promptMain() {
    quietInput(0);
    writeAll(1, "\x1b[1;32muser@host\x1b[0m:\x1b[1;34m~/project\x1b[0m$ ");
    char c;
    while (::read(0, &c, 1) > 0) {}
    return 0;
}

int echoMain() {
    termios t{};
    if (::tcgetattr(0, &t) == 0) {
        ::cfmakeraw(&t);
        ::tcsetattr(0, TCSANOW, &t);
    }
    writeAll(1, "R");
    char buffer[256];
    for (;;) {
        ssize_t n = ::read(0, buffer, sizeof buffer);
        if (n <= 0) return 0;
        writeAll(1, std::string_view(buffer, size_t(n)));
    }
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

// CPU seconds (user and system) from a /proc stat file: of a process, or of a thread of this one.
double statCPU(const std::string& path) {
    std::ifstream in(path);
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::vector<std::string> fields;
    size_t at = close + 2;
    while (at < stat.size()) {
        size_t sp = stat.find(' ', at);
        if (sp == std::string::npos) sp = stat.size();
        fields.push_back(stat.substr(at, sp - at));
        at = sp + 1;
    }
    // fields[0] is the state (field 3); utime and stime are fields 14 and 15.
    if (fields.size() < 13) return 0;
    return double(std::stoll(fields[11]) + std::stoll(fields[12])) / double(::sysconf(_SC_CLK_TCK));
}
double processCPU(pid_t pid) { return statCPU("/proc/" + std::to_string(pid) + "/stat"); }
double threadCPU(pid_t tid) { return statCPU("/proc/self/task/" + std::to_string(tid) + "/stat"); }
double selfCPU() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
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
    void spawn(const std::string& pane, const std::vector<std::string>& argv) {
        kestrune::Json params{{"paneID", pane}, {"executable", argv[0]},
                              {"args", std::vector<std::string>(argv.begin() + 1, argv.end())},
                              {"env", kestrune::Json::object()}, {"initialRows", 24}, {"initialCols", 80}};
        if (!call("spawn", params).contains("result")) fail("spawn " + pane);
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

// ---- streaming: N panes, raw or through the daemon ----

struct StreamRun {
    double seconds = 0, cpu = 0, bytes = 0;
    double slowest = 1;  // the least any pane delivered, over the mean
};

// What every streaming pane prints before the clock starts: more than its replay ring holds, so
// that the runs measure panes that have been streaming a while, not the first fill of fresh
// rings (0 with --cold).
size_t streamWarm = (size_t(5) << 18);

std::vector<std::string> linesArgs(size_t perPane) {
    std::vector<std::string> args{"--lines", std::to_string(perPane)};
    if (streamWarm > 0) args.insert(args.end(), {"--warm", std::to_string(streamWarm)});
    return args;
}

// Every reader on its own thread; the clock runs from the go bytes to the last byte read. With
// a warm-up, `go` is called twice: once for the warm-up output, read before the clock starts.
StreamRun readAll(const std::vector<int>& fds, size_t bytes, const std::function<void()>& go,
                  const std::function<double()>& cpuNow) {
    std::atomic<int> failed{0};
    std::atomic<int> ready{0};
    std::atomic<bool> start{false};
    std::vector<std::thread> readers;
    size_t warmBytes = streamWarm > 0 ? outputBytes(streamWarm) : 0;
    for (int fd : fds)
        readers.emplace_back([&, fd] {
            readBuffer();  // made and touched before the clock starts
            if (warmBytes > 0 && !readBytes(fd, warmBytes)) failed++;
            ready++;
            while (!start) std::this_thread::yield();
            if (!readBytes(fd, bytes)) failed++;
        });
    if (warmBytes > 0) go();
    while (ready < int(fds.size())) std::this_thread::yield();
    double cpu = cpuNow();
    auto t = Clock::now();
    start = true;
    go();
    for (auto& r : readers) r.join();
    StreamRun run{secondsSince(t), cpuNow() - cpu, double(bytes * fds.size())};
    if (failed) fail(std::to_string(failed.load()) + " stream readers stopped early");
    return run;
}

StreamRun rawStream(int panes, size_t perPane) {
    std::vector<std::unique_ptr<RawPTY>> ptys;
    for (int i = 0; i < panes; ++i) ptys.push_back(std::make_unique<RawPTY>(linesArgs(perPane)));
    std::vector<int> fds;
    for (auto& p : ptys) fds.push_back(p->master);
    return readAll(
        fds, outputBytes(perPane), [&] { for (auto& p : ptys) writeAll(p->master, "g"); }, [] { return selfCPU(); });
}

StreamRun daemonStream(Daemon& d, int panes, size_t perPane) {
    std::vector<int> fds;
    for (int i = 0; i < panes; ++i) {
        std::string pane = "s" + std::to_string(i);
        std::vector<std::string> command{self};
        for (auto& a : linesArgs(perPane)) command.push_back(a);
        d.spawn(pane, command);
        fds.push_back(attachReady(d, pane));
    }
    StreamRun run = readAll(
        fds, outputBytes(perPane),
        [&] {
            for (int i = 0; i < panes; ++i) d.sendKeys("s" + std::to_string(i), "g");
        },
        [&] { return processCPU(d.pid()); });
    for (int i = 0; i < panes * (streamWarm > 0 ? 2 : 1); ++i) d.takeWriteAnswer();
    for (int fd : fds) ::close(fd);
    for (int i = 0; i < panes; ++i) d.close("s" + std::to_string(i));
    return run;
}

// ---- many panes at once: the bytes read in a window while every pane streams ----

// Children print without end. Once every pane has delivered `streamWarm` bytes (more than its
// replay ring holds; none with --cold), the bytes read in a window of `windowSeconds` are
// counted. Every pane streams throughout the window, so the figure is the rate of that many
// panes at once: a run read to a fixed end instead ends with fewer and fewer panes still
// printing, and so measures how unevenly the panes were served as much as how fast.
double windowSeconds = 2;

// Readers on threads of their own, one per descriptor. `stopAll` ends every stream once the
// readers have been told to stop.
StreamRun streamWindow(const std::vector<int>& fds, const std::function<void()>& go,
                       const std::function<double()>& cpuNow, const std::function<void()>& stopAll) {
    size_t n = fds.size();
    std::vector<std::atomic<uint64_t>> counts(n);
    std::atomic<bool> stop{false};
    std::atomic<int> failed{0};
    std::vector<std::thread> readers;
    for (size_t i = 0; i < n; ++i)
        readers.emplace_back([&, i] {
            readBuffer();  // made and touched before the window opens
            bool ended = !readUntil(
                fds[i], [&](std::string_view s) {
                    counts[i].fetch_add(s.size(), std::memory_order_relaxed);
                    return stop.load(std::memory_order_relaxed);
                },
                std::chrono::seconds(600));
            if (ended && !stop) failed++;
        });
    auto counted = [&] {
        std::vector<uint64_t> v(n);
        for (size_t i = 0; i < n; ++i) v[i] = counts[i].load(std::memory_order_relaxed);
        return v;
    };
    go();
    size_t warm = streamWarm > 0 ? outputBytes(streamWarm) : 1;
    auto deadline = Clock::now() + std::chrono::seconds(60);
    for (;;) {
        auto v = counted();
        if (*std::min_element(v.begin(), v.end()) >= warm || failed || Clock::now() > deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    double cpu0 = cpuNow();
    auto t0 = Clock::now();
    auto before = counted();
    std::this_thread::sleep_for(std::chrono::duration<double>(windowSeconds));
    auto after = counted();
    double seconds = secondsSince(t0);
    double cpu1 = cpuNow();
    stop = true;
    stopAll();
    for (auto& r : readers) r.join();
    if (failed) fail(std::to_string(failed.load()) + " stream readers stopped early");
    StreamRun run{seconds, cpu1 - cpu0, 0, 0};
    double least = 1e300;
    for (size_t i = 0; i < n; ++i) {
        double got = double(after[i] - before[i]);
        run.bytes += got;
        least = std::min(least, got);
    }
    if (run.bytes <= 0 || *std::min_element(before.begin(), before.end()) < warm) fail("streams did not get going");
    run.slowest = least / (run.bytes / double(n));
    return run;
}

StreamRun rawWindow(int panes) {
    std::vector<std::unique_ptr<RawPTY>> ptys;
    for (int i = 0; i < panes; ++i) ptys.push_back(std::make_unique<RawPTY>(std::vector<std::string>{"--lines", "0"}));
    std::vector<int> fds;
    for (auto& p : ptys) fds.push_back(p->master);
    return streamWindow(
        fds, [&] { for (auto& p : ptys) writeAll(p->master, "g"); }, [] { return selfCPU(); },
        [&] { for (auto& p : ptys) ::kill(p->pid, SIGKILL); });  // the masters then read as ended
}

StreamRun daemonWindow(Daemon& d, int panes) {
    std::vector<int> fds;
    for (int i = 0; i < panes; ++i) {
        std::string pane = "w" + std::to_string(i);
        d.spawn(pane, {self, "--lines", "0"});
        fds.push_back(attachReady(d, pane));
    }
    StreamRun run = streamWindow(
        fds, [&] { for (int i = 0; i < panes; ++i) d.sendKeys("w" + std::to_string(i), "g"); },
        [&] { return processCPU(d.pid()); },
        [&] {
            for (int i = 0; i < panes; ++i) d.takeWriteAnswer();
            for (int i = 0; i < panes; ++i) d.close("w" + std::to_string(i));
            // A closed pane leaves its attached connection open and silent.
            for (int fd : fds) ::shutdown(fd, SHUT_RDWR);
        });
    for (int fd : fds) ::close(fd);
    return run;
}

// The least any relay between a terminal and a client costs here: the daemon's loop layout (a
// loop of its own for each pane up to one and a half per processor, at most 16, then shared;
// the daemon's own rule, which it keeps to itself, restated here; a pane alone on its loop
// read until its terminal is empty, a shared one until a read comes back short) with none of its
// rules: a small buffer per pane that stays in cache instead of the replay ring, every read sent
// on at once with a blocking send, no hold, no client queue. Its CPU is that of the relay threads.
// --relay-loops N gives it N loops instead (N >= panes: a loop for every pane).
int relayLoops = 0;
StreamRun relayWindow(int panes, int processors) {
    std::vector<std::unique_ptr<RawPTY>> ptys;
    for (int i = 0; i < panes; ++i) ptys.push_back(std::make_unique<RawPTY>(std::vector<std::string>{"--lines", "0"}));
    std::vector<int> clients, relayEnds;
    for (int i = 0; i < panes; ++i) {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) fail("socketpair");
        clients.push_back(pair[0]);
        relayEnds.push_back(pair[1]);
        ::fcntl(ptys[size_t(i)]->master, F_SETFL, ::fcntl(ptys[size_t(i)]->master, F_GETFL) | O_NONBLOCK);
    }
    int layout = std::clamp(processors + processors / 2, 1, 16);
    int loops = std::max(1, std::min(panes, relayLoops > 0 ? relayLoops : layout));
    std::atomic<bool> stopRelays{false};
    std::atomic<int> failed{0};
    std::mutex tidLock;
    std::vector<pid_t> tids;
    std::vector<std::thread> relays;
    for (int l = 0; l < loops; ++l)
        relays.emplace_back([&, l] {
            {
                std::lock_guard lock(tidLock);
                tids.push_back(pid_t(::syscall(SYS_gettid)));
            }
            std::vector<int> mine;
            for (int i = l; i < panes; i += loops) mine.push_back(i);
            bool alone = mine.size() == 1;
            int ep = ::epoll_create1(EPOLL_CLOEXEC);
            for (int i : mine) {
                epoll_event e{EPOLLIN | EPOLLET, {}};
                e.data.u32 = uint32_t(i);
                ::epoll_ctl(ep, EPOLL_CTL_ADD, ptys[size_t(i)]->master, &e);
            }
            constexpr size_t bufferSize = 65'536;
            std::vector<std::vector<char>> buffers{size_t(panes)};
            for (int i : mine) buffers[size_t(i)].assign(bufferSize, 1);
            std::vector<int> again;  // read to the buffer's end: more may wait with no new edge
            std::vector<int> ready;   // kept between rounds, so that the hot path allocates nothing
            while (!stopRelays.load(std::memory_order_relaxed)) {
                epoll_event events[64];
                int n = ::epoll_wait(ep, events, 64, again.empty() ? 100 : 0);
                ready.clear();
                ready.swap(again);
                for (int k = 0; k < n; ++k)
                    if (std::find(ready.begin(), ready.end(), int(events[k].data.u32)) == ready.end()) ready.push_back(int(events[k].data.u32));
                for (int i : ready) {
                    char* b = buffers[size_t(i)].data();
                    size_t have = 0;
                    while (have < bufferSize) {
                        size_t asked = bufferSize - have;
                        ssize_t r = ::read(ptys[size_t(i)]->master, b + have, asked);
                        if (r <= 0) break;
                        have += size_t(r);
                        if (!alone && size_t(r) < asked) break;
                    }
                    if (have == bufferSize) again.push_back(i);
                    size_t sent = 0;
                    while (sent < have) {
                        ssize_t w = ::send(relayEnds[size_t(i)], b + sent, have - sent, MSG_NOSIGNAL);
                        if (w <= 0) break;
                        sent += size_t(w);
                    }
                    if (sent < have && !stopRelays) failed++;
                }
            }
            ::close(ep);
        });
    while ([&] { std::lock_guard lock(tidLock); return tids.size() < size_t(loops); }()) std::this_thread::yield();
    StreamRun run = streamWindow(
        clients, [&] { for (auto& p : ptys) writeAll(p->master, "g"); },
        [&] {
            double sum = 0;
            for (pid_t t : tids) sum += threadCPU(t);
            return sum;
        },
        [&] {
            stopRelays = true;
            for (int fd : clients) ::shutdown(fd, SHUT_RDWR);  // a relay blocked in a send gives up
            for (auto& r : relays) r.join();
        });
    for (int fd : clients) ::close(fd);
    for (int fd : relayEnds) ::close(fd);
    if (failed) fail("relay sends failed");
    return run;
}

// Raw and daemon runs in adjacent pairs, the order turned round every other pair (raw first,
// then daemon first), so that a slow drift of the machine weighs on both sides alike. Each pair
// gives a ratio; `side` runs only one of them (for profiling). Rates in MiB/s, CPU in s/GiB.
enum class Side { both, raw, daemon };
struct Paired {
    std::vector<double> rawRate, daemonRate, rawCPU, daemonCPU, rateRatios, cpuRatios, rawSlowest, daemonSlowest;
};
Paired paired(int repeats, Side side, const std::function<StreamRun()>& raw, const std::function<StreamRun()>& daemon) {
    Paired p;
    auto rate = [](const StreamRun& r) { return r.bytes / r.seconds / 1048576; };
    auto cpu = [](const StreamRun& r) { return r.cpu / (r.bytes / 1073741824); };
    for (int r = 0; r < repeats; ++r) {
        StreamRun a{}, b{};
        bool rawFirst = r % 2 == 0;
        if (rawFirst && side != Side::daemon) a = raw();
        if (side != Side::raw) b = daemon();
        if (!rawFirst && side != Side::daemon) a = raw();
        if (side != Side::daemon) {
            p.rawRate.push_back(rate(a));
            p.rawCPU.push_back(cpu(a));
            p.rawSlowest.push_back(a.slowest);
        }
        if (side != Side::raw) {
            p.daemonRate.push_back(rate(b));
            p.daemonCPU.push_back(cpu(b));
            p.daemonSlowest.push_back(b.slowest);
        }
        if (side == Side::both) {
            p.rateRatios.push_back(rate(b) / rate(a));
            p.cpuRatios.push_back(cpu(b) / cpu(a));
        }
    }
    return p;
}

// One pane, raw and through the daemon (and the reference daemon when there is one). Each side
// keeps one pane whose program prints a burst of `burst` bytes for every go byte; a round runs a
// burst on every side in an order that turns from round to round, so that the load of a shared
// machine, which changes from second to second, weighs on every side alike. A burst is timed
// from its first byte to its last: how fast a go byte travels is not part of the figure. Each
// round gives ratios of sides measured within a second of one another; their median and spread
// say whether a difference of a few percent is real.
struct OnePane {
    std::vector<double> raw, daemon, reference;  // MiB/s
    double daemonCPU = 0, referenceCPU = 0;      // the daemon's CPU s/GiB over every round
    double rawCPU = 0;                           // the raw reader's CPU s/GiB
    std::vector<double> daemonRatio, referenceRatio, daemonOverReference;
    std::vector<double> relayRatio, daemonOverRelay;  // with a bare relay beside them
};

// With --paced, how fast a one-pane burst is taken (MiB/s; 0: as fast as it comes), 64 KiB a read
// as the application's reader takes it: a client slower than the program, as in a flood.
double pacedMiBps = 0;
constexpr size_t pacedReadBytes = 65'536;

// This thread's CPU seconds, to the nanosecond.
double ownThreadCPU() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Reads `bytes` from `fd`; the seconds from the first byte to the last, and the bytes after the
// first read in `timed`.
double timedBurst(int fd, size_t bytes, double& timed) {
    size_t seen = 0, first = 0;
    Clock::time_point start{};
    auto taken = [&](std::string_view s) {
        if (seen == 0) {
            start = Clock::now();
            first = s.size();
        }
        return (seen += s.size()) >= bytes;
    };
    bool whole;
    if (pacedMiBps <= 0) {
        whole = readUntil(fd, taken);
    } else {
        // The reader's pace, not a wait for an event: it takes no more than its rate allows.
        std::vector<char>& buffer = readBuffer();
        whole = false;
        for (;;) {
            ssize_t n = ::read(fd, buffer.data(), pacedReadBytes);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            if (taken(std::string_view(buffer.data(), size_t(n)))) {
                whole = true;
                break;
            }
            std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(
                                                      std::chrono::duration<double>(double(seen) / (pacedMiBps * 1048576))));
        }
    }
    if (!whole) fail("a burst stopped after " + std::to_string(seen) + " bytes");
    if (seen != bytes) fail("a burst brought " + std::to_string(seen) + " bytes, not " + std::to_string(bytes));
    timed = double(bytes - first);
    return secondsSince(start);
}

struct BurstPane {
    virtual ~BurstPane() = default;
    // One burst: MiB/s; `cpu` gains the CPU seconds of the process that relays it.
    virtual double burst(size_t printed, double& cpu) = 0;
};
struct RawBurst final : BurstPane {
    RawPTY pty;
    explicit RawBurst(size_t printed) : pty({"--bursts", std::to_string(printed)}) {}
    // `cpu` gains the reading thread's own: what reading the terminal costs, without a relay.
    double burst(size_t printed, double& cpu) override {
        double before = ownThreadCPU();
        writeAll(pty.master, "g");
        double timed = 0;
        double s = timedBurst(pty.master, outputBytes(printed), timed);
        cpu += ownThreadCPU() - before;
        return timed / s / 1048576;
    }
};
struct DaemonBurst final : BurstPane {
    Daemon& d;
    int fd = -1;
    DaemonBurst(Daemon& daemon, size_t printed) : d(daemon) {
        d.spawn("burst", {self, "--bursts", std::to_string(printed)});
        fd = attachReady(d, "burst");
    }
    ~DaemonBurst() override {
        ::close(fd);
        d.close("burst");
    }
    double burst(size_t printed, double& cpu) override {
        double before = processCPU(d.pid());
        d.sendKeys("burst", "g");
        double timed = 0;
        double s = timedBurst(fd, outputBytes(printed), timed);
        cpu += processCPU(d.pid()) - before;
        d.takeWriteAnswer();
        return timed / s / 1048576;
    }
};

// A bare relay in this process: one thread reads the terminal as the daemon's loop of a lone
// pane does (on while it has output, up to 128 KiB) and sends each batch on a local socket, which
// the burst is read from. What any relay of a terminal costs on this machine, without the daemon.
struct RelayBurst final : BurstPane {
    RawPTY pty;
    int client = -1, relayEnd = -1;
    std::thread relay;
    explicit RelayBurst(size_t printed) : pty({"--bursts", std::to_string(printed)}) {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) fail("socketpair");
        client = pair[0];
        relayEnd = pair[1];
        relay = std::thread([this] { run(); });
    }
    ~RelayBurst() override {
        ::kill(pty.pid, SIGKILL);  // the terminal's reads end, and the relay with them
        relay.join();
        ::close(client);
        ::close(relayEnd);
    }
    void run() {
        constexpr size_t batch = 131'072;
        std::vector<char> buffer(batch);
        for (;;) {
            size_t have = 0;
            while (have < batch) {
                ssize_t n = ::read(pty.master, buffer.data() + have, batch - have);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) return;
                have += size_t(n);
                pollfd more{pty.master, POLLIN, 0};
                if (::poll(&more, 1, 0) != 1) break;
            }
            if (!writeAll(relayEnd, std::string_view(buffer.data(), have))) return;
        }
    }
    double burst(size_t printed, double&) override {
        writeAll(pty.master, "g");
        double timed = 0;
        double s = timedBurst(client, outputBytes(printed), timed);
        return timed / s / 1048576;
    }
};

OnePane onePaneRounds(int rounds, size_t burst, Daemon& daemon, Daemon* reference, bool withRelay) {
    OnePane o;
    // Sides: 0 raw, 1 daemon, then the reference and the relay when asked for.
    std::vector<std::unique_ptr<BurstPane>> panes;
    panes.push_back(std::make_unique<RawBurst>(burst));
    panes.push_back(std::make_unique<DaemonBurst>(daemon, burst));
    int referenceSide = -1, relaySide = -1;
    if (reference) {
        referenceSide = int(panes.size());
        panes.push_back(std::make_unique<DaemonBurst>(*reference, burst));
    }
    if (withRelay) {
        relaySide = int(panes.size());
        panes.push_back(std::make_unique<RelayBurst>(burst));
    }
    int sides = int(panes.size());
    std::vector<double> cpu(size_t(sides), 0.0);
    double unused = 0;
    // Past the first fill of the replay rings and of every buffer on the way.
    for (int warm = 0; warm < 2; ++warm)
        for (auto& p : panes) p->burst(burst, unused);
    std::vector<int> order(static_cast<size_t>(sides));
    for (int i = 0; i < sides; ++i) order[size_t(i)] = i;
    for (int r = 0; r < rounds; ++r) {
        // Every order of the sides in turn.
        if (r > 0) std::next_permutation(order.begin(), order.end());
        std::vector<double> rate(size_t(sides), 0.0);
        for (int side : order) rate[size_t(side)] = panes[size_t(side)]->burst(burst, cpu[size_t(side)]);
        o.raw.push_back(rate[0]);
        o.daemon.push_back(rate[1]);
        o.daemonRatio.push_back(rate[1] / rate[0]);
        if (referenceSide >= 0) {
            o.reference.push_back(rate[size_t(referenceSide)]);
            o.referenceRatio.push_back(rate[size_t(referenceSide)] / rate[0]);
            o.daemonOverReference.push_back(rate[1] / rate[size_t(referenceSide)]);
        }
        if (relaySide >= 0) {
            o.relayRatio.push_back(rate[size_t(relaySide)] / rate[0]);
            o.daemonOverRelay.push_back(rate[1] / rate[size_t(relaySide)]);
        }
    }
    double gib = double(outputBytes(burst)) * rounds / 1073741824;
    o.rawCPU = cpu[0] / gib;
    o.daemonCPU = cpu[1] / gib;
    o.referenceCPU = referenceSide >= 0 ? cpu[size_t(referenceSide)] / gib : 0;
    return o;
}

// The same, with every side streaming at once: each pane prints without end, and the bytes each
// side read are counted in windows of `window` seconds. Sides that stream side by side meet the
// same load at the same moment, which sides taking turns do not on a machine whose load changes
// within a second.
OnePane onePaneTogether(int windows, double window, Daemon& daemon, Daemon* reference) {
    OnePane o;
    RawPTY raw({"--lines", "0"});
    std::vector<int> fds{raw.master};
    std::vector<Daemon*> daemons{&daemon};
    if (reference) daemons.push_back(reference);
    for (Daemon* d : daemons) {
        d->spawn("together", {self, "--lines", "0"});
        fds.push_back(attachReady(*d, "together"));
    }
    size_t n = fds.size();
    std::vector<std::atomic<uint64_t>> counts(n);
    std::atomic<bool> stop{false};
    std::atomic<pid_t> rawReader{0};
    std::vector<std::thread> readers;
    for (size_t i = 0; i < n; ++i)
        readers.emplace_back([&, i] {
            if (i == 0) rawReader = pid_t(::syscall(SYS_gettid));
            readUntil(
                fds[i], [&](std::string_view s) {
                    counts[i].fetch_add(s.size(), std::memory_order_relaxed);
                    return stop.load(std::memory_order_relaxed);
                },
                std::chrono::seconds(3600));
        });
    writeAll(raw.master, "g");
    for (Daemon* d : daemons) d->sendKeys("together", "g");
    for (Daemon* d : daemons) d->takeWriteAnswer();
    auto counted = [&] {
        std::vector<uint64_t> v(n);
        for (size_t i = 0; i < n; ++i) v[i] = counts[i].load(std::memory_order_relaxed);
        return v;
    };
    // Every side past its first fill of the ring and the buffers on the way.
    auto deadline = Clock::now() + std::chrono::seconds(60);
    for (;;) {
        auto v = counted();
        if (*std::min_element(v.begin(), v.end()) >= (uint64_t(4) << 20)) break;
        if (Clock::now() > deadline) fail("the side-by-side streams did not get going");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::vector<double> cpu0;
    for (Daemon* d : daemons) cpu0.push_back(processCPU(d->pid()));
    double rawCPU0 = threadCPU(rawReader);
    auto before = counted();
    auto first = before;
    for (int w = 0; w < windows; ++w) {
        auto t = Clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(window));
        auto after = counted();
        double s = secondsSince(t);
        double rate[3]{};
        for (size_t i = 0; i < n; ++i) rate[i] = double(after[i] - before[i]) / s / 1048576;
        before = after;
        o.raw.push_back(rate[0]);
        o.daemon.push_back(rate[1]);
        o.daemonRatio.push_back(rate[1] / rate[0]);
        if (reference) {
            o.reference.push_back(rate[2]);
            o.referenceRatio.push_back(rate[2] / rate[0]);
            o.daemonOverReference.push_back(rate[1] / rate[2]);
        }
    }
    o.rawCPU = (threadCPU(rawReader) - rawCPU0) / (double(before[0] - first[0]) / 1073741824);
    for (size_t k = 0; k < daemons.size(); ++k) {
        double gib = double(before[k + 1] - first[k + 1]) / 1073741824;
        (k == 0 ? o.daemonCPU : o.referenceCPU) = (processCPU(daemons[k]->pid()) - cpu0[k]) / gib;
    }
    stop = true;
    for (Daemon* d : daemons) d->close("together");
    for (size_t i = 1; i < n; ++i) ::shutdown(fds[i], SHUT_RDWR);
    ::kill(raw.pid, SIGKILL);
    for (auto& r : readers) r.join();
    for (size_t i = 1; i < n; ++i) ::close(fds[i]);
    return o;
}

// "median (95% interval of the median)  [p25 - p75]  min - max" of a set of ratios. The
// interval is distribution-free: the order statistics around the middle that hold the true
// median with 95% confidence.
std::string spread(std::vector<double> v) {
    if (v.empty()) return "-";
    std::sort(v.begin(), v.end());
    double n = double(v.size()), half = 0.98 * std::sqrt(n);
    auto at = [&](double rank) { return v[size_t(std::clamp(rank, 0.0, n - 1))]; };
    char b[128];
    std::snprintf(b, sizeof b, "%6.3f (%5.3f - %5.3f)  [%5.3f - %5.3f]  %5.3f - %5.3f", median(v), at(std::floor(n / 2 - half)),
                  at(std::ceil(n / 2 + half) - 1), quantile(v, 0.25), quantile(v, 0.75), v.front(), v.back());
    return b;
}

// Processes that spin without end: the load of a busy machine. Each in a session of its own, as
// programs started from different terminals are, or all in one (a build's jobs in one terminal),
// which the kernel's session groups weigh as one program.
std::vector<pid_t> startHogs(int count, bool oneSession) {
    std::vector<pid_t> hogs;
    auto spin = [] {
        // Never outlive the bench (or the session's first spinner), however it ends.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        volatile uint64_t turns = 0;
        for (;;) turns = turns + 1;
    };
    for (int i = 0; i < (oneSession ? std::min(count, 1) : count); ++i) {
        pid_t pid = ::fork();
        if (pid < 0) fail("fork a load process");
        if (pid == 0) {
            ::setsid();
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() == 1) ::_exit(0);
            if (oneSession)
                for (int k = 1; k < count; ++k)
                    if (::fork() == 0) spin();
            spin();
        }
        hogs.push_back(pid);
        // The spinners of a session share its process group.
        cleanups.push_back([pid] { ::kill(-pid, SIGKILL); ::waitpid(pid, nullptr, 0); });
    }
    return hogs;
}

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

// ---- report ----

std::string ms(double seconds) {
    char b[32];
    std::snprintf(b, sizeof b, "%.3f ms", seconds * 1000);
    return b;
}
double mibPerSecond(double bytes, double seconds) { return bytes / seconds / 1048576; }
const char* verdict(bool met) { return met ? "met" : "MISSED"; }

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() >= 2 && args[0] == "--lines") {
        bool warm = args.size() >= 4 && args[2] == "--warm";
        return linesMain(std::stoull(args[1]), !(args.size() >= 3 && args[2] == "--no-wait"), warm ? std::stoull(args[3]) : 0);
    }
    if (args.size() >= 2 && args[0] == "--bursts") return burstsMain(std::stoull(args[1]));
    if (!args.empty() && args[0] == "--prompt") return promptMain();
    if (!args.empty() && args[0] == "--echo") return echoMain();
    if (args.size() >= 3 && args[0] == "--hellos") return hellosMain(args[1], std::stoi(args[2]));

    self = fs::canonical("/proc/self/exe").string();
    size_t mib = 128;
    int keys = 3'000, repeats = 5;
    bool withTmux = true;
    std::string only;
    std::vector<int> paneCounts{10, 50, 100};
    Side side = Side::both;
    bool showPairs = false;
    bool toEnd = false;
    bool withRelay = false;  // a bare relay beside the daemon, paired with raw PTYs of its own
    int load = 0;            // processes spinning throughout the measured sections
    int rounds = 40;         // of the one-pane run
    bool together = false;   // the one-pane sides stream at once, counted in windows
    size_t burstMiB = 8;     // printed by each side in a round of the one-pane run
    std::vector<pid_t> hogs;
    bool loadOneSession = false;
    std::string daemonBinary = (fs::path(self).parent_path().parent_path() / "bin/kestrune-ptyd").string();
    std::string referenceBinary;
    for (size_t i = 0; i < args.size(); ++i) {
        auto next = [&]() -> std::string {
            if (i + 1 >= args.size()) fail("missing value for " + args[i]);
            return args[++i];
        };
        if (args[i] == "--mib") mib = std::stoul(next());
        else if (args[i] == "--keys") keys = std::stoi(next());
        else if (args[i] == "--repeats") repeats = std::max(1, std::stoi(next()));
        else if (args[i] == "--daemon") daemonBinary = next();
        else if (args[i] == "--reference") referenceBinary = next();
        else if (args[i] == "--no-tmux") withTmux = false;
        else if (args[i] == "--show-pairs") showPairs = true;
        else if (args[i] == "--relay") withRelay = true;
        else if (args[i] == "--cold") streamWarm = 0;
        else if (args[i] == "--to-end") toEnd = true;
        else if (args[i] == "--together") together = true;
        else if (args[i] == "--rounds") rounds = std::max(1, std::stoi(next()));
        else if (args[i] == "--burst-mib") burstMiB = std::max<size_t>(1, std::stoul(next()));
        else if (args[i] == "--paced") pacedMiBps = std::max(0.0, std::stod(next()));
        else if (args[i] == "--load") load = std::max(0, std::stoi(next()));
        else if (args[i] == "--load-sessions") {
            std::string which = next();
            if (which != "one" && which != "each") fail("--load-sessions takes one or each");
            loadOneSession = which == "one";
        }
        else if (args[i] == "--window") windowSeconds = std::max(0.1, std::stod(next()));
        else if (args[i] == "--relay-loops") {
            withRelay = true;
            relayLoops = std::max(1, std::stoi(next()));
        }
        else if (args[i] == "--side") {
            std::string which = next();
            if (which == "raw") side = Side::raw;
            else if (which == "daemon") side = Side::daemon;
            else if (which != "both") fail("--side takes raw, daemon or both");
        }
        else if (args[i] == "--only") only = "," + next() + ",";
        else if (args[i] == "--panes") {
            paneCounts.clear();
            std::string list = next();
            for (size_t at = 0; at < list.size();) {
                size_t comma = std::min(list.find(',', at), list.size());
                paneCounts.push_back(std::max(1, std::stoi(list.substr(at, comma - at))));
                at = comma + 1;
            }
        }
        else fail("unknown option " + args[i]);
    }
    if (!fs::exists(daemonBinary)) fail("no daemon at " + daemonBinary + " (use --daemon PATH)");
    if (!referenceBinary.empty() && !fs::exists(referenceBinary)) fail("no reference daemon at " + referenceBinary);
    if (withTmux && runToEnd({"tmux", "-V"}) != 0) {
        std::printf("tmux not found: measuring without it\n");
        withTmux = false;
    }
    // Enough descriptors for 100 panes and their readers on both sides.
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);

    size_t total = mib << 20;
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    int processors = ::sched_getaffinity(0, sizeof(cpus), &cpus) == 0 ? CPU_COUNT(&cpus) : 0;
    std::printf("RezuBench: %.1f s windows with many panes, %d repeats (raw and daemon alternated), %d keystrokes, %d\n"
                "processors; %s\n\n",
                windowSeconds, repeats, keys, processors,
                streamWarm > 0 ? "every streaming pane prints 1.25 MiB before it is measured (--cold: none)"
                               : "streaming panes are measured from their first byte (--cold)");
    if (load > 0) {
        hogs = startHogs(load, loadOneSession);
        std::printf("Load: %d processes spinning without end, %s, throughout the run\n\n", load,
                    loadOneSession ? "all in one session" : "each in a session of its own");
    }
    std::fflush(stdout);

    Daemon daemon(daemonBinary);
    auto want = [&](const char* section) { return only.empty() || only.find("," + std::string(section) + ",") != std::string::npos; };
    std::optional<Tmux> tmux;
    if (withTmux && (want("one") || want("echo"))) tmux.emplace();

    if (want("one")) {
        std::vector<double> tmuxOne;
        double rawMedian = 0;
        if (side == Side::both && together)
            std::printf("One pane of coloured lines: every side streaming at the same time, the bytes each read counted in\n"
                        "%d windows of %.1f s\n",
                        rounds, windowSeconds);
        else if (side == Side::both)
            std::printf("One pane of coloured lines: %d rounds of a %zu MiB burst on every side in an order that turns, each\n"
                        "timed from its first byte to its last, on panes kept from round to round\n",
                        rounds, burstMiB);
        if (side == Side::both && !together && pacedMiBps > 0)
            std::printf("each burst taken at %.0f MiB/s, %zu KiB a read (--paced): a reader slower than the program\n", pacedMiBps,
                        pacedReadBytes >> 10);
        else
            std::printf("One pane of coloured lines (%zu MiB printed, %d runs)\n", mib, repeats);
        if (side == Side::both) {
            std::optional<Daemon> reference;
            if (!referenceBinary.empty()) reference.emplace(referenceBinary);
            OnePane o = together ? onePaneTogether(rounds, windowSeconds, daemon, reference ? &*reference : nullptr)
                                 : onePaneRounds(rounds, burstMiB << 20, daemon, reference ? &*reference : nullptr, withRelay);
            rawMedian = median(o.raw);
            std::printf("                      MiB/s  daemon CPU s/GiB   ratio of each %s: median (95%% interval)  [p25 - p75]  min - max\n",
                        together ? "window" : "round");
            std::printf("  raw PTY          %8.0f  %16.2f   (the raw reader's CPU)\n", rawMedian, o.rawCPU);
            std::printf("  kestrune-ptyd    %8.0f  %16.2f   daemon / raw      %s  (target >= 0.95: %s)\n", median(o.daemon),
                        o.daemonCPU, spread(o.daemonRatio).c_str(), verdict(median(o.daemonRatio) >= 0.95));
            if (reference) {
                std::printf("  reference        %8.0f  %16.2f   reference / raw   %s\n", median(o.reference),
                            o.referenceCPU, spread(o.referenceRatio).c_str());
                std::printf("                                              daemon / reference  %s\n",
                            spread(o.daemonOverReference).c_str());
                std::printf("  reference: %s\n", referenceBinary.c_str());
            }
            if (!o.relayRatio.empty()) {
                std::printf("  bare relay                                  relay / raw        %s\n", spread(o.relayRatio).c_str());
                std::printf("                                              daemon / relay     %s\n", spread(o.daemonOverRelay).c_str());
            }
            if (showPairs) {
                std::printf("  rounds, daemon / raw:");
                for (double x : o.daemonRatio) std::printf(" %.3f", x);
                if (reference) {
                    std::printf("\n  rounds, reference / raw:");
                    for (double x : o.referenceRatio) std::printf(" %.3f", x);
                }
                std::printf("\n");
            }
        } else {
            Paired p = paired(repeats, side, [&] { return rawStream(1, total); }, [&] { return daemonStream(daemon, 1, total); });
            rawMedian = median(p.rawRate);
            if (side == Side::raw) std::printf("  raw PTY          %8.0f MiB/s\n", rawMedian);
            else std::printf("  kestrune-ptyd    %8.0f MiB/s  %.2f CPU s/GiB\n", median(p.daemonRate), median(p.daemonCPU));
        }
        if (tmux) {
            for (int r = 0; r < repeats; ++r) tmuxOne.push_back(tmuxThroughput(*tmux, tmuxStreamBytes(total)));
            double tRate = mibPerSecond(double(outputBytes(tmuxStreamBytes(total))), median(tmuxOne));
            std::printf("  tmux -C          %8.1f MiB/s  = %.3fx raw (%zu MiB printed)\n", tRate,
                        rawMedian > 0 ? tRate / rawMedian : 0, tmuxStreamBytes(total) >> 20);
        }
        std::printf("\n");
        std::fflush(stdout);
    }

    if (want("many")) {
        if (toEnd)
            std::printf("Panes streaming at once: %zu MiB in all, the clock stopped at the last byte of the last pane (--to-end),\n"
                        "one reader thread per pane (medians of %d; ratios are medians of adjacent raw/daemon pairs, the ratio\n"
                        "of the medians in brackets; no slowest pane is measured)\n",
                        mib, repeats);
        else
            std::printf("Panes streaming at once: each prints without end; once every pane has delivered %s, the bytes\n"
                        "read in a %.1f s window, one reader thread per pane (medians of %d; ratios are medians of adjacent\n"
                        "raw/daemon pairs, the ratio of the medians in brackets; slowest: the least one pane delivered, over the mean)\n",
                        streamWarm > 0 ? "1.25 MiB" : "its first byte", windowSeconds, repeats);
        std::printf("  panes   raw MiB/s  daemon MiB/s  ratio (>= 0.95)           raw CPU s/GiB  daemon CPU s/GiB  ratio (<= 1.1)   slowest raw/daemon\n");
        for (int panes : paneCounts) {
            // --to-end: a fixed amount per pane, the clock stopped at the last byte of the last pane.
            size_t perPane = total / size_t(panes);
            Paired p = paired(
                repeats, side, [&] { return toEnd ? rawStream(panes, perPane) : rawWindow(panes); },
                [&] { return toEnd ? daemonStream(daemon, panes, perPane) : daemonWindow(daemon, panes); });
            double rr = median(p.rawRate), dr = median(p.daemonRate);
            double rcpu = median(p.rawCPU), dcpu = median(p.daemonCPU);
            if (side != Side::both) {
                // Only the side that ran has figures.
                auto cell = [](bool ran, double v, int decimals) {
                    if (!ran) return std::string("-");
                    char b[32];
                    std::snprintf(b, sizeof b, "%.*f", decimals, v);
                    return std::string(b);
                };
                bool raw = side == Side::raw;
                std::printf("  %5d   %9s  %12s  %-24s  %13s  %16s  %16s\n", panes, cell(raw, rr, 0).c_str(),
                            cell(!raw, dr, 0).c_str(), "", cell(raw, rcpu, 2).c_str(), cell(!raw, dcpu, 2).c_str(),
                            cell(true, median(raw ? p.rawSlowest : p.daemonSlowest), 2).c_str());
            } else {
                double rate = median(p.rateRatios), cpu = median(p.cpuRatios);
                std::printf("  %5d   %9.0f  %12.0f  %6.3f (%5.3f) %-8s  %13.2f  %16.2f  %6.3f (%5.3f) %-6s  %5.2f / %4.2f\n", panes, rr,
                            dr, rate, dr / rr, verdict(rate >= 0.95), rcpu, dcpu, cpu, dcpu / rcpu, verdict(cpu <= 1.1),
                            median(p.rawSlowest), median(p.daemonSlowest));
                if (withRelay && !toEnd) {
                    Paired q = paired(repeats, Side::both, [&] { return rawWindow(panes); },
                                      [&] { return relayWindow(panes, processors); });
                    double lr = median(q.daemonRate), lcpu = median(q.daemonCPU);
                    double lrate = median(q.rateRatios), lcpuRatio = median(q.cpuRatios);
                    std::printf("          bare relay %7.0f  %6.3f (%5.3f)  daemon/relay %5.3f  %7.2f  %6.3f (%5.3f)  daemon/relay %5.3f\n",
                                lr, lrate, lr / median(q.rawRate), rate / lrate, lcpu, lcpuRatio, lcpu / median(q.rawCPU),
                                cpu / lcpuRatio);
                }
                if (showPairs) {
                    std::printf("          pairs, rate:");
                    for (double x : p.rateRatios) std::printf(" %.3f", x);
                    std::printf("\n          pairs, CPU: ");
                    for (double x : p.cpuRatios) std::printf(" %.3f", x);
                    std::printf("\n");
                }
            }
            std::fflush(stdout);
        }
        std::printf("\n");
    }

    if (want("hello")) {
        int helloCount = 300;
        Stats idleHello = stats(hellos(daemon, helloCount));
        Stats slowHello = stats(hellosBesideSlowClient(daemon, helloCount));
        Stats streamHello = stats(besideStreams(daemon, 100, [&] { return hellos(daemon, helloCount); }));
        std::printf("A second client's hello on a fresh connection (%d each)           median       p99\n", helloCount);
        std::printf("  idle daemon                                              %10s %10s\n", ms(idleHello.median).c_str(),
                    ms(idleHello.p99).c_str());
        std::printf("  one client reading a yes pane at 64 KiB/s                %10s %10s  = %.2fx idle p99 (target p99 < 10 ms: %s)\n",
                    ms(slowHello.median).c_str(), ms(slowHello.p99).c_str(), slowHello.p99 / idleHello.p99,
                    verdict(slowHello.p99 < 0.010));
        std::printf("  100 panes streaming to 100 attached clients              %10s %10s  = %.2fx idle p99 (target p99 < 10 ms: %s)\n\n",
                    ms(streamHello.median).c_str(), ms(streamHello.p99).c_str(), streamHello.p99 / idleHello.p99,
                    verdict(streamHello.p99 < 0.010));
        if (!referenceBinary.empty()) {
            // Alternated, so that both meet the same load of a shared machine.
            Daemon reference(referenceBinary);
            std::vector<double> refMedian, refP99, newMedian, newP99, p99Ratios;
            for (int r = 0; r < repeats; ++r) {
                auto run = [&](Daemon& d) { return stats(besideStreams(d, 100, [&] { return hellos(d, helloCount); })); };
                Stats a, b;
                if (r % 2 == 0) {
                    a = run(reference);
                    b = run(daemon);
                } else {
                    b = run(daemon);
                    a = run(reference);
                }
                refMedian.push_back(a.median);
                refP99.push_back(a.p99);
                newMedian.push_back(b.median);
                newP99.push_back(b.p99);
                p99Ratios.push_back(b.p99 / a.p99);
            }
            std::printf("Hello beside 100 streaming panes, %d alternated runs of %d each (medians of the runs' figures)\n"
                        "  reference: %s\n  daemon:    %s\n",
                        repeats, helloCount, referenceBinary.c_str(), daemonBinary.c_str());
            std::printf("  reference                                                %10s %10s\n", ms(median(refMedian)).c_str(),
                        ms(median(refP99)).c_str());
            std::printf("  daemon                                                   %10s %10s  = %.3fx the reference's p99 (median of pairs)\n",
                        ms(median(newMedian)).c_str(), ms(median(newP99)).c_str(), median(p99Ratios));
            std::printf("  p99 of each run, reference / daemon:");
            for (int r = 0; r < repeats; ++r) std::printf(" %s/%s", ms(refP99[size_t(r)]).c_str(), ms(newP99[size_t(r)]).c_str());
            std::printf("\n\n");
        }
        std::fflush(stdout);
    }

    if (want("echo")) {
        std::vector<double> rawE, daemonE, tmuxE;
        for (int part = 0; part < 3; ++part) {
            auto r = rawEcho(keys / 3);
            rawE.insert(rawE.end(), r.begin(), r.end());
            auto d = daemonEcho(daemon, keys / 3);
            daemonE.insert(daemonE.end(), d.begin(), d.end());
            if (tmux) {
                auto t = tmuxEcho(*tmux, keys / 3);
                tmuxE.insert(tmuxE.end(), t.begin(), t.end());
            }
        }
        Stats rawEcho = stats(rawE), dEcho = stats(daemonE), tEcho = stats(tmuxE);
        std::printf("Keystroke echo (%d keys, one byte each, in thirds)     median       p99\n", keys);
        std::printf("  raw PTY                                   %10s %10s\n", ms(rawEcho.median).c_str(), ms(rawEcho.p99).c_str());
        std::printf("  kestrune-ptyd                             %10s %10s  = %.2fx / %.2fx raw (targets median < 0.2 ms: %s, p99 < 1 ms: %s)\n",
                    ms(dEcho.median).c_str(), ms(dEcho.p99).c_str(), dEcho.median / rawEcho.median, dEcho.p99 / rawEcho.p99,
                    verdict(dEcho.median < 0.0002), verdict(dEcho.p99 < 0.001));
        if (tmux)
            std::printf("  tmux -C (send-keys)                       %10s %10s\n", ms(tEcho.median).c_str(), ms(tEcho.p99).c_str());
        // Typing into one pane while others stream: the echo shares the loops with their output.
        Stats busyEcho = stats(besideStreams(daemon, 100, [&] { return daemonEcho(daemon, std::max(1, keys / 10)); }));
        std::printf("  kestrune-ptyd, 100 panes streaming beside %10s %10s  (%d keys)\n", ms(busyEcho.median).c_str(),
                    ms(busyEcho.p99).c_str(), std::max(1, keys / 10));
        std::printf("\n");
        if (!referenceBinary.empty()) {
            // Alternated, so that both meet the same load of a shared machine.
            Daemon reference(referenceBinary);
            int busyKeys = std::max(1, keys / 10);
            std::printf("Keystroke echo beside streaming panes, %d alternated runs of %d keys for each count (medians of\n"
                        "the runs' figures)\n  reference: %s\n  daemon:    %s\n"
                        "                raw PTYs median / p99    reference median / p99      daemon median / p99   p99 daemon / reference\n",
                        repeats, busyKeys, referenceBinary.c_str(), daemonBinary.c_str());
            for (int panes : paneCounts) {
                std::vector<double> rawMedian, rawP99, refMedian, refP99, newMedian, newP99, p99Ratios;
                auto run = [&](Daemon& d) { return stats(besideStreams(d, panes, [&] { return daemonEcho(d, busyKeys); })); };
                for (int r = 0; r < repeats; ++r) {
                    Stats a, b;
                    Stats raw = stats(besideRawStreams(panes, [&] { return rawEchoTimes(busyKeys); }));
                    rawMedian.push_back(raw.median);
                    rawP99.push_back(raw.p99);
                    if (r % 2 == 0) {
                        a = run(reference);
                        b = run(daemon);
                    } else {
                        b = run(daemon);
                        a = run(reference);
                    }
                    refMedian.push_back(a.median);
                    refP99.push_back(a.p99);
                    newMedian.push_back(b.median);
                    newP99.push_back(b.p99);
                    p99Ratios.push_back(b.p99 / a.p99);
                }
                std::printf("  %3d panes  %10s %10s  %10s %10s    %10s %10s   %.3fx   p99 of each run, reference/daemon:", panes,
                            ms(median(rawMedian)).c_str(), ms(median(rawP99)).c_str(), ms(median(refMedian)).c_str(),
                            ms(median(refP99)).c_str(), ms(median(newMedian)).c_str(), ms(median(newP99)).c_str(),
                            median(p99Ratios));
                for (int r = 0; r < repeats; ++r) std::printf(" %s/%s", ms(refP99[size_t(r)]).c_str(), ms(newP99[size_t(r)]).c_str());
                std::printf("\n");
                std::fflush(stdout);
            }
            std::printf("\n");
        }
        std::fflush(stdout);
    }
    tmux.reset();

    if (want("replay")) {
        int64_t ringBytes = 0;
        Stats replay = stats(daemonReplay(daemon, ringBytes));
        std::printf("Attach replay of a full ring (%lld bytes, 50 attaches)\n", static_cast<long long>(ringBytes));
        std::printf("  kestrune-ptyd    median %s  p99 %s  (target < 5 ms: %s)\n", ms(replay.median).c_str(),
                    ms(replay.p99).c_str(), verdict(replay.p99 < 0.005));
        if (withTmux) std::printf("  tmux             (no byte replay: a new client gets a redrawn screen)\n");
        std::printf("\n");
        std::fflush(stdout);
    }

    if (want("memory")) {
        const std::vector<std::string> printed{self, "--lines", std::to_string(2 << 20), "--no-wait"};
        const std::vector<std::string> prompt{self, "--prompt"};
        double dPrinted = daemonMemoryPerPane(daemonBinary, 20, printed);
        double dIdle = daemonMemoryPerPane(daemonBinary, 50, prompt);
        double tPrinted = withTmux ? tmuxMemoryPerPane(20, printed) : 0;
        double tIdle = withTmux ? tmuxMemoryPerPane(50, prompt) : 0;
        std::printf("Resident memory per pane (a fresh server each, no client attached)\n");
        std::printf("  after printing 2 MiB (20 panes)   kestrune-ptyd %7.0f KiB (target <= 1126 KiB: %s)", dPrinted,
                    verdict(dPrinted <= 1126));
        if (withTmux) std::printf("   tmux %7.0f KiB", tPrinted);
        std::printf("\n  idle after a prompt (50 panes)    kestrune-ptyd %7.1f KiB (target <= 16 KiB: %s)", dIdle,
                    verdict(dIdle <= 16));
        if (withTmux) std::printf("   tmux %7.1f KiB", tIdle);
        std::printf("\n");
    }
    for (pid_t pid : hogs) {
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    return 0;
}
