/*
 * Runs a child on a pseudo-terminal and reports its output and end through callbacks on the
 * owner's event loop. start() forks the child and puts a notifier on the master side;
 * readAvailable() hands each chunk to onData until the terminal closes. It then turns the notifier
 * off and starts a timer, with which reap() polls for the exit status and calls onTerminated once.
 */
#include "Platform/LocalProcess.h"

#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kestrune {

LocalProcess::LocalProcess(QObject* parent) : QObject(parent) {}

LocalProcess::~LocalProcess() {
    // The notifier watches master_, so it goes before the descriptor is closed.
    delete notifier_;
    if (master_ >= 0) ::close(master_);
    if (pid_ > 0) {
        int status = 0;
        ::waitpid(pid_, &status, WNOHANG);
    }
}

bool LocalProcess::start(const std::string& executable, const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment) {
    if (pid_ > 0) return false;
    // Both arrays are built before the fork, so the child allocates nothing and only calls execve
    // or _exit. They point into the caller's strings, and the executable's path doubles as
    // argv[0].
    std::vector<char*> argv{const_cast<char*>(executable.c_str())};
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(cols);
    int master = -1;
    pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) return false;
    if (pid == 0) {
        ::execve(executable.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    pid_ = pid;
    master_ = master;
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    notifier_ = new QSocketNotifier(master_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &LocalProcess::readAvailable);
    return true;
}

void LocalProcess::send(std::string_view bytes) {
    if (master_ < 0) return;
    while (!bytes.empty()) {
        ssize_t n = ::write(master_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

void LocalProcess::readAvailable() {
    char buffer[16384];
    // Reads until EAGAIN, which relies on the O_NONBLOCK set in start(); a blocking read would
    // stall the event loop.
    for (;;) {
        ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n > 0) {
            if (onData) onData(std::string_view(buffer, static_cast<size_t>(n)));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return;
        // The child side is closed (EIO on Linux): the process is ending.
        notifier_->setEnabled(false);
        // The terminal can close before the child can be reaped, so the status is polled every 10
        // ms instead of waited for.
        if (!reaper_) {
            reaper_ = new QTimer(this);
            connect(reaper_, &QTimer::timeout, this, &LocalProcess::reap);
            reaper_->start(10);
        }
        return;
    }
}

void LocalProcess::reap() {
    if (pid_ <= 0) return;
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == 0) return;
    reaper_->stop();
    // Cleared before the callback, so isRunning() is already false inside onTerminated.
    pid_ = -1;
    std::optional<int32_t> code;
    // A program that could not be executed arrives here as 127, from the child's _exit.
    if (r > 0 && WIFEXITED(status)) code = WEXITSTATUS(status);
    if (onTerminated) onTerminated(code);
}

}  // namespace kestrune
