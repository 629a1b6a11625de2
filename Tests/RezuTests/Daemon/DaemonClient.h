#pragma once
// The real kestrune-ptyd started on a scratch socket, and a small line client for it.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <nlohmann/json.hpp>

#include "Automation/AutomationWire.h"
#include "DaemonWire/PTYDaemonWire.h"
#include "SocketIO.h"
#include "Support/JSON.h"
#include "Support/UnixSocket.h"

namespace kestrune::testing {

// Starts the daemon binary with --socket and waits until hello answers.
class DaemonProcess {
public:
    explicit DaemonProcess(std::filesystem::path folder = {});
    ~DaemonProcess();
    bool started() const { return started_; }
    const std::string& socket() const { return socket_; }
    std::filesystem::path folder() const { return folder_; }
    std::string log() const;
    // The exit status once the process has ended within the time, else nothing.
    std::optional<int> waitExit(std::chrono::milliseconds timeout);
    int pid() const { return pid_; }

private:
    std::filesystem::path folder_;
    std::string socket_;
    int pid_ = -1;
    bool started_ = false;
    bool exited_ = false;
};

// Runs the binary to its end with --socket <path>; its exit status.
int runDaemonToExit(const std::string& socket, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// One connection; requests answered in order.
class Connection {
public:
    explicit Connection(const std::string& socket);
    ~Connection();
    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    bool send(const std::string& raw) { return unixsocket::writeAll(fd_, raw); }
    std::optional<std::string> line() { return rezu::readLine(fd_); }
    // One request line and its answer as JSON.
    Json call(const std::string& method, const Json& params = Json::object());
    // Reads raw bytes until `text` shows up or the time passes; everything read so far.
    std::string readUntil(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(6));
    // True when the stream ends (or is reset) within the time.
    bool readsEOF(std::chrono::milliseconds timeout = std::chrono::seconds(6));
    void close();

private:
    int fd_ = -1;
};

Json spawnParams(const std::string& paneID, const std::string& executable, const std::vector<std::string>& args,
                 Json env = Json::object());

}  // namespace kestrune::testing
