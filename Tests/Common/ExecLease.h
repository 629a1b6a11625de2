#pragma once
// Holds a program's exec: while the test holds a write lease on the program's file (one of its
// own), the kernel's open of it for an exec waits until the lease is let go, or for the lease
// break time (45 s). The break is told by the lease's own signal, whose handler wakes the waiter
// through a pipe: nothing polls.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kestrune::testing {

// The pids whose program is `program`: none while an exec of it is still held (a child held in
// its exec still reads as the program that started it).
inline std::vector<pid_t> pidsRunning(const std::filesystem::path& program) {
    std::vector<pid_t> pids;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        auto exe = std::filesystem::read_symlink(entry.path() / "exe", ec);
        if (!ec && exe == program) pids.push_back(pid_t(std::stol(name)));
    }
    return pids;
}

// The processes that have `file` open or mapped, as "pid (name)": a write lease is refused while
// there is one.
inline std::vector<std::string> holdersOf(const std::filesystem::path& file) {
    std::vector<std::string> holders;
    std::error_code ec;
    const std::string wanted = file.string();
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos || name == std::to_string(::getpid()))
            continue;
        bool holds = false;
        std::error_code inner;
        for (const auto& fd : std::filesystem::directory_iterator(entry.path() / "fd", inner))
            if (std::filesystem::read_symlink(fd.path(), inner) == file) holds = true;
        if (!holds) {
            std::ifstream maps(entry.path() / "maps");
            for (std::string line; !holds && std::getline(maps, line);)
                holds = line.size() >= wanted.size() && line.compare(line.size() - wanted.size(), wanted.size(), wanted) == 0;
        }
        if (!holds) continue;
        std::ifstream comm(entry.path() / "comm");
        std::string command;
        std::getline(comm, command);
        holders.push_back(name + " (" + command + ")");
    }
    return holders;
}

class ExecLease {
public:
    explicit ExecLease(const std::filesystem::path& program) {
        if (::pipe2(wake_, O_CLOEXEC) != 0) { fail("pipe"); return; }
        // A real-time signal of its own, so that SIGIO's default (the end of the test program)
        // never comes into it and its handler knows the descriptor.
        struct sigaction on {};
        on.sa_sigaction = &ExecLease::broke;
        on.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&on.sa_mask);
        if (::sigaction(signal(), &on, &previous_) != 0) { fail("sigaction"); return; }
        installed_ = true;
        fd_ = ::open(program.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) { fail("open " + program.string()); return; }
        wakeFd().store(wake_[1]);
        leaseFd().store(fd_);
        if (::fcntl(fd_, F_SETSIG, signal()) != 0) { fail("F_SETSIG"); return; }
        if (::fcntl(fd_, F_SETLEASE, F_WRLCK) != 0) {
            fail("F_SETLEASE");
            for (const auto& holder : holdersOf(program)) problem_ += ", held by " + holder;
            return;
        }
        ok_ = true;
    }
    ~ExecLease() {
        release();
        leaseFd().store(-1);
        wakeFd().store(-1);
        if (installed_) ::sigaction(signal(), &previous_, nullptr);
        for (int fd : wake_)
            if (fd >= 0) ::close(fd);
    }
    ExecLease(const ExecLease&) = delete;
    ExecLease& operator=(const ExecLease&) = delete;

    bool ok() const { return ok_; }
    const std::string& problem() const { return problem_; }

    // Blocks until an open of the program (its exec) broke the lease: true; false once cancel()
    // was called first.
    bool waitForBreak() {
        char byte = 0;
        for (;;) {
            const ssize_t n = ::read(wake_[0], &byte, 1);
            if (n == 1) return byte == 'b';
            if (n < 0 && errno == EINTR) continue;
            return false;
        }
    }
    void cancel() {
        const char byte = 'c';
        (void)!::write(wake_[1], &byte, 1);
    }
    // Lets the held exec go on.
    void release() {
        if (fd_ < 0) return;
        ::fcntl(fd_, F_SETLEASE, F_UNLCK);
        ::close(fd_);
        fd_ = -1;
    }

private:
    static int signal() { return SIGRTMIN + 5; }
    static std::atomic<int>& leaseFd() {
        static std::atomic<int> fd{-1};
        return fd;
    }
    static std::atomic<int>& wakeFd() {
        static std::atomic<int> fd{-1};
        return fd;
    }
    static void broke(int, siginfo_t* info, void*) {
        const int saved = errno;
        const int wake = wakeFd().load();
        if (info && info->si_fd == leaseFd().load() && wake >= 0) {
            const char byte = 'b';
            (void)!::write(wake, &byte, 1);
        }
        errno = saved;
    }
    void fail(const std::string& what) { problem_ = what + ": " + std::strerror(errno); }

    int wake_[2] = {-1, -1};
    int fd_ = -1;
    bool ok_ = false;
    bool installed_ = false;
    struct sigaction previous_ {};
    std::string problem_;
};

}  // namespace kestrune::testing
