#pragma once
// The client of one terminal-session daemon socket: request/response calls on a fresh connection
// each (30 s per send and receive), and the two long-lived streams (a pane's output, a status
// directory's lines), each on a connection of its own read by the streams' shared reader thread.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Automation/AutomationClient.h"
#include "Automation/AutomationWire.h"
#include "DaemonWire/PTYAttachStream.h"
#include "DaemonWire/PTYDaemonWire.h"

namespace kestrune {

class DaemonPTYClient {
public:
    using ClientError = AutomationClient::ClientError;
    static constexpr int32_t controlTimeoutSeconds = 30;

    explicit DaemonPTYClient(std::string socketPath);

    const std::string& socketPath() const { return socketPath_; }
    const AutomationClient& control() const { return control_; }

    // One blocking request on a fresh connection, typed by its method's records.
    template <PTYDaemonMethod M>
    Result<typename PTYDaemonMethodRecords<M>::Result, ClientError> call(
        const typename PTYDaemonMethodRecords<M>::Params& params) const {
        return control_.call<typename PTYDaemonMethodRecords<M>::Result>(rawValue(M), params);
    }
    // The same with the method given at run time; R must be its result record.
    template <class R, class P>
    Result<R, ClientError> call(PTYDaemonMethod method, const P& params) const {
        return control_.call<R>(rawValue(method), params);
    }
    Result<PTYHelloResult, ClientError> hello() const { return call<PTYDaemonMethod::hello>(NoParams{}); }

    // Both return as soon as the request is written (nothing when the connection or the request
    // could not be made). The callbacks run on the streams' shared reader thread and must not
    // block; onEOF exactly once, after the last onData / onLine, whatever ended the stream, and
    // before the stream's close() returns. An attach's onAttached gets the length of the replay,
    // the first bytes onData then receives, before any of them. onData returns false when it has
    // no room for more: the stream reads nothing until its resume().
    using DataHandler = std::function<bool(std::string_view bytes)>;
    using LineHandler = std::function<void(const PTYStatusLine& line)>;
    std::shared_ptr<PTYAttachStream> attach(const std::string& paneID, bool replay, DataHandler onData,
                                            std::function<void()> onEOF,
                                            std::function<void(int64_t replayBytes)> onAttached = nullptr) const;
    // With a session folder its session reports come too, as lines that carry one.
    std::shared_ptr<PTYAttachStream> subscribeStatus(const std::string& dir, LineHandler onLine,
                                                     std::function<void()> onEOF,
                                                     std::optional<std::string> sessionDir = std::nullopt) const;

private:
    // Connects and writes the request line; the socket, or -1.
    int openStream(const std::string& requestLine) const;
    std::string socketPath_;
    AutomationClient control_;
};

}  // namespace kestrune
