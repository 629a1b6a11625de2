// What the benches share: child processes, /proc, one-line calls on a Unix socket, and the
// figures made of their timings. Each bench takes the names it uses with a using-declaration,
// so a bench that counts its own way keeps its own function of the same name.
#pragma once

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace bench {

inline double ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
inline double ms(std::chrono::steady_clock::time_point from) { return ms(std::chrono::steady_clock::now() - from); }

// The middle value; of an even count, the mean of the two middle ones. 0 when there are none.
inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The value at rank floor(p * n) of the sorted values. 0 when there are none.
inline double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(double(v.size()) * p))];
}

inline std::optional<std::string> readFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    ::close(fd);
    if (n < 0) return std::nullopt;
    return out;
}

// Starts `argv` in a process group of its own (so `stop` reaches its children too), its output
// appended to `log`.
inline pid_t spawn(const std::vector<std::string>& argv, const std::string& log = "/dev/null") {
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (out >= 0) {
            ::dup2(out, 1);
            ::dup2(out, 2);
        }
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

// Runs `argv` to its end, its output dropped; its exit status, or -1 when it did not exit.
inline int run(const std::vector<std::string>& argv) {
    pid_t pid = spawn(argv);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Milliseconds from the start of `exe` with `args` (stdin and stdout on /dev/null) to its exit;
// -1 when it did not start or did not exit with 0.
inline double spawnMs(const std::string& exe, std::vector<std::string> args) {
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const bool started = ::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ) == 0;
    int status = 0;
    if (started) ::waitpid(pid, &status, 0);
    double took = ms(start);
    posix_spawn_file_actions_destroy(&actions);
    return started && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? took : -1;
}

// Ends what `spawn` started: SIGTERM to its group, SIGKILL after five seconds.
inline void stop(pid_t pid) {
    using namespace std::chrono_literals;
    if (pid <= 0) return;
    ::kill(-pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(50ms);
    }
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// The output of a shell command, trailing newlines and spaces cut.
inline std::string capture(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[512];
        while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        ::pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

inline bool onPath(const std::string& program) {
    std::string command = "command -v " + program + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// A fresh folder named `name` and this process's id under the temporary folder, with a home, a
// private runtime folder and an instance root in it, and the environment pointed at them, so the
// app under test meets no one else's settings, sockets or daemon.
inline std::filesystem::path isolatedInstance(const std::string& name) {
    namespace fs = std::filesystem;
    fs::path scratch = fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
    fs::create_directories(scratch / "home");
    fs::create_directories(scratch / "run");
    fs::permissions(scratch / "run", fs::perms::owner_all);
    fs::create_directories(scratch / "root");
    std::ofstream(scratch / "home" / ".zshrc") << "PS1='$ '\n";
    ::setenv("HOME", (scratch / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (scratch / "home" / ".config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (scratch / "home" / ".local/share").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (scratch / "run").c_str(), 1);
    ::setenv("KESTRUNE_ROOT", (scratch / "root").c_str(), 1);
    ::unsetenv("KESTRUNE_REZU_SOCKET");
    return scratch;
}

// Settings that say the first run is over, where the app reads them: under its own root when
// KESTRUNE_ROOT is set, and in the configuration folder ($XDG_CONFIG_HOME, else ~/.config), where
// builds from before that read them. Its first-run window stays closed, as for a user past it.
inline void markOnboardingDone() {
    namespace fs = std::filesystem;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const char* root = std::getenv("KESTRUNE_ROOT");
    std::vector<fs::path> dirs{config && *config ? fs::path(config) / "Kestrune" : fs::path(std::getenv("HOME")) / ".config" / "Kestrune"};
    if (root && *root) dirs.push_back(fs::path(root) / "defaults");
    for (const auto& dir : dirs) {
        fs::create_directories(dir);
        std::ofstream(dir / "dev.tulvar.Kestrune.json") << "{\"Kestrune.onboardingComplete\": true}\n";
    }
}

// A fresh user for one start of the app: HOME and the XDG folders under `home`, an instance root
// of its own, shells with a plain "$ " prompt, and the first run over.
inline void useFreshHome(const std::filesystem::path& home) {
    namespace fs = std::filesystem;
    fs::create_directories(home / "run");
    fs::permissions(home / "run", fs::perms::owner_all);
    fs::create_directories(home / "root");
    std::ofstream(home / ".bashrc") << "PS1='$ '\n";
    std::ofstream(home / ".zshrc") << "PS1='$ '\n";
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
    ::setenv("KESTRUNE_ROOT", (home / "root").c_str(), 1);
    markOnboardingDone();
}

// The display a bench's X server takes: what `--display :N` asked for (taken out of the
// arguments by `takeDisplayOption`), else one the X server finds free itself.
inline std::string& displayOption() {
    static std::string display;
    return display;
}

// Takes `--display :N` (or `--display=:N`) out of the arguments, so each bench's own parsing
// never sees it.
inline void takeDisplayOption(int& argc, char** argv) {
    int out = 1;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--display" && i + 1 < argc) displayOption() = argv[++i];
        else if (a.rfind("--display=", 0) == 0) displayOption() = a.substr(10);
        else argv[out++] = argv[i];
    }
    argc = out;
    argv[argc] = nullptr;
}

// A private X server of `size` (1600x1000x24 unless told), DISPLAY set to it, returned once it
// accepts clients. Its display is `--display`'s or, when none was given, one it finds free (so
// benches on a shared machine never meet another's server); -1 when it did not come up. It ends
// with the bench however the bench ends (a bench whose app ends the process itself included).
inline pid_t startXvfb(const std::filesystem::path& log, const std::string& size = "1600x1000x24") {
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    const std::string& wanted = displayOption();
    const pid_t bench = ::getpid();
    pid_t xvfb = ::fork();
    if (xvfb == 0) {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != bench) ::_exit(1);
        int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (out >= 0) {
            ::dup2(out, 1);
            ::dup2(out, 2);
        }
        ::close(ready[0]);
        const std::string fd = std::to_string(ready[1]);
        if (wanted.empty())
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", size.c_str(), "-nolisten", "tcp", nullptr);
        else
            ::execlp("Xvfb", "Xvfb", wanted.c_str(), "-displayfd", fd.c_str(), "-screen", "0", size.c_str(), "-nolisten",
                     "tcp", nullptr);
        ::_exit(127);
    }
    ::close(ready[1]);
    // The server writes its display number once it listens; an end of file is a server that died.
    std::string number;
    char buf[32];
    for (ssize_t n; number.find('\n') == std::string::npos && (n = ::read(ready[0], buf, sizeof buf)) > 0;)
        number.append(buf, size_t(n));
    ::close(ready[0]);
    while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
    if (number.empty()) {
        std::fprintf(stderr, "Xvfb did not start%s (see %s)\n", wanted.empty() ? "" : (" on " + wanted).c_str(),
                     log.c_str());
        ::kill(xvfb, SIGKILL);
        ::waitpid(xvfb, nullptr, 0);
        return -1;
    }
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
    return xvfb;
}

// Processes whose executable is `exe` and whose command line mentions `marker`.
inline std::vector<pid_t> processesOf(const std::filesystem::path& exe, const std::string& marker) {
    std::vector<pid_t> out;
    DIR* dir = ::opendir("/proc");
    if (!dir) return out;
    while (dirent* e = ::readdir(dir)) {
        char* end = nullptr;
        long pid = std::strtol(e->d_name, &end, 10);
        if (!end || *end || pid <= 0) continue;
        std::error_code ec;
        std::filesystem::path link = std::filesystem::read_symlink(std::filesystem::path("/proc") / e->d_name / "exe", ec);
        if (ec || link != exe) continue;
        auto cmd = readFile(std::string("/proc/") + e->d_name + "/cmdline");
        if (cmd && cmd->find(marker) != std::string::npos) out.push_back(pid_t(pid));
    }
    ::closedir(dir);
    return out;
}

// Processes whose executable is `exe` and whose environment holds the entry `entry` (such as
// "KESTRUNE_ROOT=/tmp/x"): the ones a bench started, not another user's or another bench's.
inline std::vector<pid_t> processesWithEnvironment(const std::filesystem::path& exe, const std::string& entry) {
    std::vector<pid_t> out;
    for (pid_t pid : processesOf(exe, "")) {
        auto env = readFile("/proc/" + std::to_string(pid) + "/environ");
        if (!env) continue;
        for (size_t at = 0; at < env->size();) {
            size_t end = env->find('\0', at);
            if (end == std::string::npos) end = env->size();
            if (env->compare(at, end - at, entry) == 0) {
                out.push_back(pid);
                break;
            }
            at = end + 1;
        }
    }
    return out;
}

// CPU seconds a process used itself (its own threads, not its children's), from /proc: readable
// until it is reaped, so an ended child's figure is read after waitid(WNOWAIT) and before waitpid.
// Processes that only spin, confined as this process is, ended with it. With `ownSessions` each
// is in a session of its own, as independent programs are (the scheduler weighs each session as
// a group), none in the apps' session.
inline std::vector<pid_t> startSpinners(int n, bool ownSessions) {
    std::vector<pid_t> out;
    for (int i = 0; i < n; ++i) {
        pid_t pid = ::fork();
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (ownSessions) ::setsid();
            volatile unsigned long x = 0;
            for (;;) x = x + 1;
        }
        if (pid > 0) out.push_back(pid);
    }
    return out;
}

inline double ownCPUSecondsOf(pid_t pid) {
    auto stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return -1;
    // The name in parentheses may hold spaces: fields are counted from its closing one.
    size_t close = stat->rfind(')');
    if (close == std::string::npos) return -1;
    std::vector<std::string> fields;
    for (size_t at = close + 2; at < stat->size();) {
        size_t end = stat->find(' ', at);
        if (end == std::string::npos) end = stat->size();
        fields.push_back(stat->substr(at, end - at));
        at = end + 1;
    }
    // After the name: state (field 3) ... utime (14), stime (15).
    if (fields.size() < 13) return -1;
    const double ticks = double(::sysconf(_SC_CLK_TCK));
    return (std::strtod(fields[11].c_str(), nullptr) + std::strtod(fields[12].c_str(), nullptr)) / ticks;
}

// One JSON-RPC request line on a Unix socket, one reply line back; nothing when nobody answers
// within 30 s or the reply holds no result.
inline std::optional<std::string> rpc(const std::filesystem::path& socketPath, const std::string& method,
                                      const std::string& params = "{}") {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    timeval timeout{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string line = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"" + method + "\",\"params\":" + params + "}\n";
    (void)!::write(fd, line.data(), line.size());
    std::string reply;
    char buf[65536];
    while (reply.find('\n') == std::string::npos) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        reply.append(buf, size_t(n));
    }
    ::close(fd);
    if (reply.find("\"result\"") == std::string::npos) return std::nullopt;
    return reply;
}

// The panes the app's window holds (every tab's), or -1 when the app does not answer. A fresh
// window may open on empty tabs.
inline int paneCount(const std::filesystem::path& socketPath) {
    auto reply = rpc(socketPath, "listWorkspaces");
    if (!reply) return -1;
    int n = 0;
    for (size_t at = reply->find("\"kind\""); at != std::string::npos; at = reply->find("\"kind\"", at + 1)) ++n;
    return n;
}

// Plain shell panes until the app holds `panes`: each split adds one to the shown tab, and a tab
// too full to split again is followed by a new one, as a user goes on. False when a pane could
// not be made.
inline bool addShellPanes(const std::filesystem::path& socketPath, int panes) {
    bool freshTab = false;
    for (int made = std::max(paneCount(socketPath), 0); made < panes;) {
        if (rpc(socketPath, "splitPane", "{\"kind\":\"terminal\"}").value_or("").find("\"result\"") != std::string::npos) {
            ++made;
            freshTab = false;
            continue;
        }
        const bool tab = !freshTab && rpc(socketPath, "createTab").value_or("").find("\"result\"") != std::string::npos;
        const int now = paneCount(socketPath);
        freshTab = true;
        if (!tab || now < 0) {
            std::fprintf(stderr, "pane %d could not be made\n", made + 1);
            return false;
        }
        made = now;
    }
    return true;
}

}  // namespace bench
