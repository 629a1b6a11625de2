#pragma once
// One kept connection to a daemon's control socket, for a caller that sends its requests one at a
// time (a pane's serial request queue). Every request goes on the same connection, so a keystroke
// costs one line each way instead of a connect, a handler on the daemon's side and a close. Not
// thread-safe: one caller at a time.
#include <string>
#include <string_view>
#include <utility>

#include "Automation/AutomationClient.h"
#include "DaemonWire/PTYDaemonWire.h"

namespace kestrune {

class DaemonControlConnection {
public:
    using ClientError = AutomationClient::ClientError;

    // What a call does when the daemon's answer is later than the client's time limit.
    enum class LateAnswer {
        // It fails while the daemon has not yet read the request: closing the connection then
        // withdraws it (the daemon drops input of a client that has gone). A request the daemon
        // has read is carried out, so its answer is awaited.
        withdrawUnread,
        // It waits however long it takes: input that must follow what went before (a Return
        // after its text).
        await,
    };

    DaemonControlConnection() = default;
    ~DaemonControlConnection();
    DaemonControlConnection(const DaemonControlConnection&) = delete;
    DaemonControlConnection& operator=(const DaemonControlConnection&) = delete;

    // The request of method M to the daemon `control` names, with its time limits.
    template <PTYDaemonMethod M>
    Result<typename PTYDaemonMethodRecords<M>::Result, ClientError> call(
        const AutomationClient& control, const typename PTYDaemonMethodRecords<M>::Params& params,
        LateAnswer late = LateAnswer::withdrawUnread) {
        return AutomationClient::decodeReply<typename PTYDaemonMethodRecords<M>::Result>(
            rawCall(control, AutomationClient::requestLine(rawValue(M), params), late));
    }

    // The request line without its line feed in, the response line out. A kept connection the
    // daemon has closed meanwhile (a restart) is replaced before the request goes out; a
    // connection that fails after the request went out is closed and the call fails, as a call
    // on a fresh connection would: the request is never sent twice.
    Result<std::string, ClientError> rawCall(const AutomationClient& control, std::string_view request,
                                             LateAnswer late = LateAnswer::withdrawUnread);

    // The first half of a call that must not block its caller: the request goes out on the kept
    // connection only when that is open, idle and takes the line at once. True when it went out
    // (maybe in part: the rest goes with awaitAnswer); false, with nothing sent, otherwise.
    bool sendWithoutWaiting(const AutomationClient& control, std::string_view request);
    // The second half: the rest of the request, then its answer.
    Result<std::string, ClientError> awaitAnswer();

    bool connected() const { return fd_ >= 0; }
    void close();
    // Hands the connection's descriptor to the caller (-1 when none); the connection is closed.
    int release() { return std::exchange(fd_, -1); }

private:
    static std::string framed(std::string_view request);  // one request line
    Result<std::string, ClientError> readAnswer(LateAnswer late);
    int fd_ = -1;
    int timeoutSeconds_ = 0;  // the control client's limit per receive; 0 none
    std::string socketPath_;
    std::string unsent_;  // of a request sent without waiting
};

}  // namespace kestrune
