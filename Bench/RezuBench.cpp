// Terminal-session daemon against a raw PTY and tmux, in one run on one machine: output
// throughput, keystroke echo, attach replay of a full ring and memory with idle panes.
//
//   RezuBench [--mib 256] [--keys 10000] [--panes 100] [--daemon PATH] [--no-tmux]
//
// The program is also its own child: --writer N (print N 'x' bytes after a go byte) and --echo
// (send every byte back), both on a raw terminal so nothing else reaches the output.
#include <algorithm>
#include <chrono>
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
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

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

// ---- the child modes ----

void makeRaw(int fd) {
    termios t{};
    if (::tcgetattr(fd, &t) == 0) {
        ::cfmakeraw(&t);
        ::tcsetattr(fd, TCSANOW, &t);
    }
}

int writerMain(size_t total, bool wait) {
    makeRaw(0);
    char go = 0;
    if (wait) {
        writeAll(1, "R");
        if (::read(0, &go, 1) != 1) return 1;
    }
    std::string chunk(65'536, 'x');
    while (total > 0) {
        size_t n = std::min(total, chunk.size());
        if (!writeAll(1, std::string_view(chunk.data(), n))) return 1;
        total -= n;
    }
    // Stay until told to go, so no output is lost with a closing terminal.
    while (::read(0, &go, 1) > 0) {}
    return 0;
}

int echoMain() {
    makeRaw(0);
    writeAll(1, "R");
    char buffer[256];
    for (;;) {
        ssize_t n = ::read(0, buffer, sizeof buffer);
        if (n <= 0) return 0;
        writeAll(1, std::string_view(buffer, size_t(n)));
    }
}

// ---- helpers for the measured side ----

// Reads from `fd` into `sink` until it says stop; false on end of stream or the time limit.
bool readUntil(int fd, const std::function<bool(std::string_view)>& sink, std::chrono::seconds limit = std::chrono::seconds(120)) {
    static std::vector<char> buffer(1 << 20);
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
        if (!readUntil(master, [](std::string_view s) { return s.find('R') != s.npos; })) fail("raw child not ready");
    }
    ~RawPTY() {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        ::close(master);
    }
};

double rawThroughput(size_t total) {
    RawPTY p({"--writer", std::to_string(total)});
    size_t seen = 0;
    auto t = Clock::now();
    writeAll(p.master, "g");
    if (!readUntil(p.master, [&](std::string_view s) { return (seen += size_t(std::count(s.begin(), s.end(), 'x'))) >= total; }))
        fail("raw PTY output stopped");
    return secondsSince(t);
}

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

// ---- the daemon ----

class Daemon {
public:
    explicit Daemon(const std::string& binary) {
        folder_ = fs::temp_directory_path() / ("rezu-bench-" + std::to_string(::getpid()));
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
        fs::remove_all(folder_);
    }
    pid_t pid() const { return pid_; }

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
    // An attach connection; the bytes after the response line go to `rest`.
    int attach(const std::string& pane, bool replay, int64_t* replayBytes, std::string& rest) {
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
int attachReady(Daemon& d, const std::string& pane) {
    std::string rest;
    int fd = d.attach(pane, true, nullptr, rest);
    if (rest.find('R') == rest.npos && !readUntil(fd, [](std::string_view s) { return s.find('R') != s.npos; }))
        fail("daemon child not ready");
    return fd;
}

double daemonThroughput(Daemon& d, size_t total) {
    d.spawn("tput", {self, "--writer", std::to_string(total)});
    int fd = attachReady(d, "tput");
    size_t seen = 0;
    auto t = Clock::now();
    d.sendKeys("tput", "g");
    if (!readUntil(fd, [&](std::string_view s) { return (seen += size_t(std::count(s.begin(), s.end(), 'x'))) >= total; }))
        fail("daemon output stopped after " + std::to_string(seen) + " bytes");
    double s = secondsSince(t);
    d.takeWriteAnswer();
    ::close(fd);
    d.call("close", {{"paneID", "tput"}});
    return s;
}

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
    d.call("close", {{"paneID", "echo"}});
    return times;
}

// Time from connecting to holding the last replayed byte of a full ring; `bytes` is its size.
std::vector<double> daemonReplay(Daemon& d, int64_t& bytes) {
    constexpr int64_t full = 1'048'576;
    d.spawn("ring", {self, "--writer", std::to_string(full), "--no-wait"});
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
    d.call("close", {{"paneID", "ring"}});
    return times;
}

long daemonIdleMemory(Daemon& d, int panes, long& before) {
    before = residentKiB(d.pid());
    for (int i = 0; i < panes; ++i) d.spawn("idle-" + std::to_string(i), {"/bin/cat"});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    long after = residentKiB(d.pid());
    for (int i = 0; i < panes; ++i) d.call("close", {{"paneID", "idle-" + std::to_string(i)}});
    return after;
}

// ---- tmux through a control-mode client ----

class Tmux {
public:
    Tmux() : server_("rezu-bench-" + std::to_string(::getpid())) {
        cleanups.push_back([this] { run({"kill-server"}); });
        std::string out;
        if (run({"new-session", "-d", "-s", "b", "-x", "80", "-y", "24", "/bin/cat"}, &out) != 0) fail("tmux new-session");
        run({"set-option", "-g", "remain-on-exit", "off"});
        run({"display-message", "-p", "#{pid}"}, &out);
        serverPID_ = std::atoi(out.c_str());
        client_ = spawnPiped({"tmux", "-L", server_, "-f", "/dev/null", "-C", "attach-session", "-t", "b"});
    }
    ~Tmux() {
        ::close(client_.in);
        ::close(client_.out);
        run({"kill-server"});
        ::waitpid(client_.pid, nullptr, 0);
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
    // Feeds the payload of each %output line of `pane` to `sink` until it says stop.
    bool readOutput(const std::string& pane, const std::function<bool(std::string_view)>& sink) {
        std::string prefix = "%output " + pane + " ";
        return readUntil(client_.out, [&](std::string_view s) {
            pending_.append(s);
            size_t start = 0;
            bool stop = false;
            for (size_t nl; !stop && (nl = pending_.find('\n', start)) != pending_.npos; start = nl + 1) {
                std::string_view line(pending_.data() + start, nl - start);
                if (line.substr(0, prefix.size()) == prefix) stop = sink(line.substr(prefix.size()));
            }
            pending_.erase(0, start);
            return stop;
        });
    }

private:
    std::string server_;
    pid_t serverPID_ = -1;
    Child client_;
    std::string pending_;
};

double tmuxThroughput(Tmux& t, size_t total) {
    std::string pane = t.window({self, "--writer", std::to_string(total)});
    t.readOutput(pane, [](std::string_view s) { return s.find('R') != s.npos; });
    size_t seen = 0;
    auto start = Clock::now();
    t.command("send-keys -t " + pane + " g");
    if (!t.readOutput(pane, [&](std::string_view s) { return (seen += size_t(std::count(s.begin(), s.end(), 'x'))) >= total; }))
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

long tmuxIdleMemory(Tmux& t, int panes, long& before) {
    before = residentKiB(t.serverPID());
    for (int i = 0; i < panes; ++i) t.window({"/bin/cat"});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return residentKiB(t.serverPID());
}

std::string ms(double seconds) {
    char b[32];
    std::snprintf(b, sizeof b, "%.3f ms", seconds * 1000);
    return b;
}
std::string mibs(double bytes, double seconds) {
    char b[32];
    std::snprintf(b, sizeof b, "%.0f MiB/s", bytes / seconds / 1048576);
    return b;
}
const char* verdict(bool met) { return met ? "met" : "MISSED"; }

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() >= 2 && args[0] == "--writer")
        return writerMain(std::stoull(args[1]), !(args.size() >= 3 && args[2] == "--no-wait"));
    if (!args.empty() && args[0] == "--echo") return echoMain();

    self = fs::canonical("/proc/self/exe").string();
    size_t mib = 256;
    int keys = 10'000, panes = 100;
    bool withTmux = true;
    std::string daemonBinary = (fs::path(self).parent_path().parent_path() / "bin/kestrune-ptyd").string();
    for (size_t i = 0; i < args.size(); ++i) {
        auto next = [&]() -> std::string {
            if (i + 1 >= args.size()) fail("missing value for " + args[i]);
            return args[++i];
        };
        if (args[i] == "--mib") mib = std::stoul(next());
        else if (args[i] == "--keys") keys = std::stoi(next());
        else if (args[i] == "--panes") panes = std::stoi(next());
        else if (args[i] == "--daemon") daemonBinary = next();
        else if (args[i] == "--no-tmux") withTmux = false;
        else fail("unknown option " + args[i]);
    }
    if (!fs::exists(daemonBinary)) fail("no daemon at " + daemonBinary + " (use --daemon PATH)");
    if (withTmux && runToEnd({"tmux", "-V"}) != 0) {
        std::printf("tmux not found: measuring without it\n");
        withTmux = false;
    }
    size_t total = mib << 20;
    std::printf("RezuBench: %zu MiB output, %d keystrokes, %d idle panes\n\n", mib, keys, panes);

    double rawT = rawThroughput(total);
    Stats rawE = stats(rawEcho(keys));

    Daemon daemon(daemonBinary);
    double dT = daemonThroughput(daemon, total);
    Stats dE = stats(daemonEcho(daemon, keys));
    int64_t ringBytes = 0;
    Stats dR = stats(daemonReplay(daemon, ringBytes));
    long dBefore = 0, dAfter = daemonIdleMemory(daemon, panes, dBefore);

    double tT = 0;
    Stats tE;
    long tBefore = 0, tAfter = 0;
    // The machine may be busy: the raw limit is the better of a run before and after the others.
    rawT = std::min(rawT, rawThroughput(total));
    if (withTmux) {
        Tmux tmux;
        tT = tmuxThroughput(tmux, total);
        tE = stats(tmuxEcho(tmux, keys));
        tAfter = tmuxIdleMemory(tmux, panes, tBefore);
    }

    std::printf("Output throughput (%zu MiB until the client has the last byte)\n", mib);
    std::printf("  raw PTY          %8.3f s  %s\n", rawT, mibs(double(total), rawT).c_str());
    std::printf("  kestrune-ptyd    %8.3f s  %s  = %.0f%% of raw PTY (target >= 80%%: %s)\n", dT,
                mibs(double(total), dT).c_str(), 100 * rawT / dT, verdict(rawT / dT >= 0.8));
    if (withTmux)
        std::printf("  tmux -C          %8.3f s  %s  daemon is %.2fx tmux (target > 1: %s)\n", tT,
                    mibs(double(total), tT).c_str(), tT / dT, verdict(tT > dT));
    std::printf("\nKeystroke echo (%d keys, one byte each)        median       p99\n", keys);
    std::printf("  raw PTY                                   %10s %10s\n", ms(rawE.median).c_str(), ms(rawE.p99).c_str());
    std::printf("  kestrune-ptyd                             %10s %10s  (target median < 1 ms: %s)\n",
                ms(dE.median).c_str(), ms(dE.p99).c_str(), verdict(dE.median < 0.001));
    if (withTmux)
        std::printf("  tmux -C (send-keys)                       %10s %10s\n", ms(tE.median).c_str(), ms(tE.p99).c_str());
    std::printf("\nAttach replay of a full ring (%lld bytes, 50 attaches)\n", static_cast<long long>(ringBytes));
    std::printf("  kestrune-ptyd    median %s  p99 %s  (target < 10 ms: %s)\n", ms(dR.median).c_str(),
                ms(dR.p99).c_str(), verdict(dR.p99 < 0.010));
    if (withTmux) std::printf("  tmux             (no byte replay: a new client gets a redrawn screen)\n");
    std::printf("\nResident memory with %d idle panes (/bin/cat)\n", panes);
    std::printf("  kestrune-ptyd    %6.1f MiB  (%.1f MiB before, %.0f KiB per pane)\n", double(dAfter) / 1024,
                double(dBefore) / 1024, double(dAfter - dBefore) / panes);
    if (withTmux)
        std::printf("  tmux server      %6.1f MiB  (%.1f MiB before, %.0f KiB per pane)\n", double(tAfter) / 1024,
                    double(tBefore) / 1024, double(tAfter - tBefore) / panes);
    return 0;
}
