#pragma once
// One pseudo-terminal and its child process. A small shared set of event loops serves every
// pane: the pane's loop reads the master into the pane's replay ring, writes queued input in
// order, sees the child's exit through a pidfd, and sends output to the one attached client on a
// non-blocking socket. Each client's queue is its window of the ring: the bytes from its send
// position to the ring's end. While that window is past `clientQueueLimit`, the master is not
// read, so the pane waits for its own client and nothing else does; a client that has taken no
// byte for `clientStallLimit` while output waited is dropped. Only the exit is handed to the
// owner's strand. The child is reaped in every case, also after the owner has dropped the
// wrapper.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "Support/UniqueFD.h"

namespace kestrune {

class Scheduler;

class PosixPTYDelegate {
public:
    struct Size {
        int64_t rows = 24;
        int64_t cols = 80;
    };
    virtual ~PosixPTYDelegate() = default;
    // Both run on the owner's strand (a failed start calls processTerminated synchronously).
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
    static constexpr size_t clientQueueLimit = 262'144;
    static constexpr std::chrono::seconds clientStallLimit{2};
    // Input waiting for a terminal whose program does not read it.
    static constexpr size_t inputQueueLimit = size_t(4) << 20;

    // `clientStalled` runs on the pane's loop when an attached client is dropped for not taking
    // its output (or for a failed send).
    PosixPTY(std::weak_ptr<PosixPTYDelegate> delegate, Scheduler& queue, std::function<void()> clientStalled);
    ~PosixPTY();
    PosixPTY(const PosixPTY&) = delete;
    PosixPTY& operator=(const PosixPTY&) = delete;

    // Environment entries are "NAME=value". Does nothing when already running.
    void startProcess(const std::string& executable, const std::vector<std::string>& args,
                      const std::vector<std::string>& environment);
    // Queues bytes for the terminal; dropped when the process has ended. False, with nothing
    // queued, while the input already waiting has reached `inputQueueLimit`.
    bool send(std::string_view data);
    // TIOCSWINSZ on the master; nothing when it is closed.
    void setWindowSize(int64_t rows, int64_t cols);

    // Makes the connection `fd` (non-blocking) the attached client, displacing any other: it
    // gets makeResponse(replay size) and a line feed, the replay when asked for, then live
    // output, and end of stream once the process has ended. The pane's loop owns the connection
    // from here on: it discards what the client sends and closes it when the client goes.
    void attach(UniqueFD fd, bool replay, std::function<std::string(int64_t replayBytes)> makeResponse);

    int childfd() const;
    int32_t shellPid() const;
    bool running() const;
    std::shared_ptr<PTYProcess> process() const;
    // Why the last start failed (an errno value); 0 when it did not.
    int startError() const { return startError_; }

    struct Core;
    class IO;

private:
    std::shared_ptr<Core> core_;
    std::shared_ptr<IO> io_;
    std::weak_ptr<PosixPTYDelegate> delegate_;
    Scheduler& queue_;
    bool started_ = false;
    int startError_ = 0;
};

// Terminal sizes travel as 16-bit fields: negative values become 0, larger ones 65535.
uint16_t clampTerminalDimension(int64_t value);

}  // namespace kestrune
