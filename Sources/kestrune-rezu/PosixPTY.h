#pragma once
// One pseudo-terminal and its child process. A thread of its own reads the master side, writes
// queued input in order and sees the child's exit through a pidfd; output and the exit are handed
// to the owner on the owner's strand. The child is reaped by that thread in every case, also
// after the owner has dropped the wrapper.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace kestrune {

class StrandScheduler;

class PosixPTYDelegate {
public:
    struct Size {
        int64_t rows = 24;
        int64_t cols = 80;
    };
    virtual ~PosixPTYDelegate() = default;
    // All three run on the owner's strand (a failed start calls processTerminated synchronously).
    virtual void dataReceived(std::string_view slice) = 0;
    virtual void processTerminated(std::optional<int32_t> exitCode) = 0;
    virtual Size terminalSize() const = 0;
};

// The started child as signals see it. Signals reach it only until it has been reaped, so a
// recycled process id is never hit.
class PTYProcess {
public:
    virtual ~PTYProcess() = default;
    virtual pid_t pid() const = 0;
    // The process group first, the process itself when that fails. False when already reaped.
    virtual bool signalGroup(int signal) = 0;
    // Not reaped and a signal-0 probe succeeds.
    virtual bool exists() = 0;
};

class PosixPTY {
public:
    static constexpr size_t readSize = 131'072;

    PosixPTY(std::weak_ptr<PosixPTYDelegate> delegate, StrandScheduler& queue);
    ~PosixPTY();
    PosixPTY(const PosixPTY&) = delete;
    PosixPTY& operator=(const PosixPTY&) = delete;

    // Environment entries are "NAME=value". Does nothing when already running.
    void startProcess(const std::string& executable, const std::vector<std::string>& args,
                      const std::vector<std::string>& environment);
    // Queues bytes for the terminal; dropped when the process has ended.
    void send(std::string_view data);
    // TIOCSWINSZ on the master; nothing when it is closed.
    void setWindowSize(int64_t rows, int64_t cols);

    int childfd() const;
    int32_t shellPid() const;
    bool running() const;
    std::shared_ptr<PTYProcess> process() const;

    struct Core;

private:
    std::shared_ptr<Core> core_;
    std::weak_ptr<PosixPTYDelegate> delegate_;
    StrandScheduler& queue_;
};

// Terminal sizes travel as 16-bit fields: negative values become 0, larger ones 65535.
uint16_t clampTerminalDimension(int64_t value);

}  // namespace kestrune
