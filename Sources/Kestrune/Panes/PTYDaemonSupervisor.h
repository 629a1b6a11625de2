#pragma once
// Keeps the local terminal-session daemon running at the application's protocol version: starts
// it beside the application executable when none answers, replaces an old one only when none of
// its panes runs (otherwise it blocks launches and tells the window), and stops it with all its
// panes on "Quit and Stop All Agents". The daemon outlives the application.
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kestrune {

class DaemonPTYClient;

class PTYDaemonSupervisor {
public:
    static constexpr const char* binaryName = "kestrune-ptyd";
    static constexpr int spawnPolls = 100;
    static constexpr int goneChecks = 40;
    // Checks, 50 ms apart, for a shut-down daemon's process to end (10 s).
    static constexpr int stopChecks = 200;

    // The socket path of the local daemon, taken once.
    static PTYDaemonSupervisor& shared();
    // Puts a supervisor of a private socket in place of the shared one (the daemon self-test).
    static void replaceShared(const std::string& socketPath);
    explicit PTYDaemonSupervisor(std::string socketPath);

    const std::string& socketPath() const { return socketPath_; }
    const std::shared_ptr<DaemonPTYClient>& client() const { return client_; }

    // Blocking (several seconds at most); never call it on the GUI thread.
    bool ensureRunning();
    // From the moment the application begins to quit no daemon is started any more: one started
    // then would outlive it with nobody to use it. Any thread; tests set it back.
    static void refuseNewDaemons(bool refuse = true);
    static bool refusingNewDaemons();
    // Stops the daemon with every pane and waits until its process has ended.
    void stopAllAndShutdown();
    // The window's "Stop All & Restart Daemon": asks whatever daemon answers to shut down (its
    // answer is not awaited beyond the reply), then ensureRunning(). Blocking.
    bool restartDaemon();
    // Why the last ensureRunning() found no daemon (the daemon's own words when it said why);
    // empty after a success.
    std::string lastFailure() const;
    // True while a daemon of another protocol version with live panes is left running.
    bool blockedByVersionMismatch() const;

    // The daemon executable beside the application: the running executable's folder, then the
    // folder of the first command-line argument.
    std::optional<std::filesystem::path> resolveBinary() const;
    // Replaces those folders (tests and self-tests point at the build's bin/ folder).
    void setCandidateFolders(std::vector<std::filesystem::path> folders);

private:
    bool spawn();
    void waitForSocketGone();
    void setBlocked(bool blocked);
    void setFailure(std::string reason);
    std::vector<std::filesystem::path> candidateFolders() const;

    std::string socketPath_;
    std::shared_ptr<DaemonPTYClient> client_;
    std::mutex lock_;  // serialises ensureRunning()
    // Its own lock, so the window can read it while a launch waits for the daemon.
    mutable std::mutex flagLock_;
    bool blockedByVersionMismatch_ = false;
    std::string failure_;
    mutable std::mutex foldersLock_;
    std::optional<std::vector<std::filesystem::path>> candidateFolders_;
};

}  // namespace kestrune
