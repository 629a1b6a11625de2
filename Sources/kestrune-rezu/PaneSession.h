#pragma once
// The daemon's record of one pane: its terminal and child, its size and how it ended. The replay
// ring and the one attached client live on the pane's loop (PosixPTY); the session only hands
// connections over. Every operation runs on the daemon's state strand.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "DaemonWire/PTYDaemonWire.h"
#include "PosixPTY.h"

namespace kestrune {

using DaemonLogFunction = std::function<void(const std::string&)>;

class PaneSession final : public PosixPTYDelegate, public std::enable_shared_from_this<PaneSession> {
public:
    // Creates the session and starts its process at once.
    // `changed` runs on the strand whenever what info() reports changes after the start.
    static std::shared_ptr<PaneSession> create(const PTYSpawnParams& params, Scheduler& queue,
                                               DaemonLogFunction log, std::function<void()> changed = {});
    ~PaneSession() override;

    // The environment the child gets: the request's, completed with HOME, PATH, USER, LOGNAME
    // and SHELL from `daemonEnvironment` where the request lacks them.
    static std::vector<std::string> childEnvironment(const std::map<std::string, std::string>& requested,
                                                     const std::function<const char*(const char*)>& daemonEnvironment);

    bool send(std::string_view bytes) { return process_->send(bytes); }
    void resize(int64_t cols, int64_t rows);
    // The client on `fd` gets the response line and the replay, then live output; the pane's
    // loop owns the connection from here on.
    void beginAttach(UniqueFD fd, bool replay, std::function<std::string(int64_t)> makeResponse);

    PTYPaneInfo info() const;
    const std::string& paneID() const { return paneID_; }
    bool running() const { return running_; }
    Date spawnedAt() const { return spawnedAt_; }
    std::optional<int32_t> exitCode() const { return exitCode_; }
    std::shared_ptr<PTYProcess> process() const { return process_->process(); }
    int startError() const { return process_->startError(); }

    void processTerminated(std::optional<int32_t> exitCode) override;
    Size terminalSize() const override { return {rows_, cols_}; }

private:
    PaneSession(const PTYSpawnParams& params, Scheduler& queue, DaemonLogFunction log, std::function<void()> changed);
    void start(const PTYSpawnParams& params);

    std::string paneID_;
    std::unique_ptr<PosixPTY> process_;
    Date spawnedAt_;
    int64_t rows_ = 0;
    int64_t cols_ = 0;
    bool running_ = false;
    std::optional<int32_t> exitCode_;
    DaemonLogFunction log_;
    std::function<void()> changed_;
    Scheduler& queue_;
};

}  // namespace kestrune
