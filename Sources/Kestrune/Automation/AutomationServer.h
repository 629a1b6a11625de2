#pragma once
// The automation socket: a Unix-domain stream socket in the instance root on which local programs
// (the command line, the MCP server, the approval hook) send JSON-RPC requests, one per line. Each
// connection is read on a thread of its own; each request runs as a coroutine on the GUI thread
// while its connection waits for the reply, so a request that waits never holds up another
// connection. The threads that wait for a connection accept it themselves and serve it, so a
// call wakes one thread, not an accepting thread and then another; a thread whose connection
// ended waits for the next one (a few are kept), so a call is not held up by starting one.
// Requests the off-main handler can answer (reads of published state) are answered on the
// connection's thread instead, never queued behind the GUI thread's work.
#include <QObject>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <qcoro/qcorotask.h>

#include "Automation/ClientPresence.h"
#include "Support/JSON.h"

namespace kestrune {

class AutomationServer : public QObject {
    Q_OBJECT
public:
    // The line as the connection's thread parsed it: null when it is not valid JSON. Parsing a
    // large request takes time that must never be the GUI thread's.
    using ParsedLine = std::shared_ptr<const Json>;
    // One request line in (without its line feed), one reply out; runs on the GUI thread.
    using Handler = std::function<QCoro::Task<std::string>(std::string line, ParsedLine request, ClientPresence client)>;
    // One request line in, its reply out on the connection's thread; nothing hands the line to
    // the Handler.
    using OffMainHandler = std::function<std::optional<std::string>(const std::string& line, const ParsedLine& request)>;

    static constexpr int backlog = 8;
    static constexpr size_t maxPathBytes = 103;
    // Longest request line; a longer one is answered -32600 and its connection closed.
    static constexpr size_t maxRequestBytes = size_t(16) << 20;
    // How long accepting rests after an error that may pass (descriptors running out).
    static constexpr std::chrono::milliseconds acceptRetryPause{100};
    // Connection threads kept waiting for the next connection.
    static constexpr size_t spareWorkers = 2;
    // How long a connection thread past the spares waits for another connection before it ends.
    // Calls that come one right after another overlap the end of the one before: a thread that
    // ended at once would be made again for the next (on a busy machine a wait of milliseconds
    // before the call is read). Set before start().
    std::chrono::milliseconds lingerFor{30000};

    // The application's server, answering through AppActions.
    static AutomationServer& shared();

    explicit AutomationServer(Handler handler, QObject* parent = nullptr);
    ~AutomationServer() override;

    // Where the socket goes; change it before start().
    std::string socketPath;
    // Set before start(); none: every request runs on the GUI thread.
    OffMainHandler offMainHandler;

    // GUI thread only. Does nothing while running; success shows as isRunning().
    void start();
    // Closes the listening socket and removes its file; open connections keep being served.
    void stop();
    bool isRunning() const { return listenFD_ >= 0; }
    int listenFD() const { return listenFD_; }
    size_t openConnectionCount() const;

private:
    struct Reply;
    struct Connection;
    struct Worker;
    // Under mutex_: one more thread that waits for a connection; false when none could be started.
    bool addWaitingWorker();
    void work(const std::shared_ptr<Worker>& self);
    // The next connection this thread accepted; null when the thread is to end. Called (and
    // returns) with `lock` held and the thread counted in waiting_.
    std::shared_ptr<Connection> awaitConnection(std::unique_lock<std::mutex>& lock);
    void serve(const std::shared_ptr<Connection>& connection);
    std::string dispatchOnMain(const std::shared_ptr<Connection>& connection, std::string line, ParsedLine request);
    QCoro::Task<> runRequest(std::string line, ParsedLine request, std::shared_ptr<Reply> reply, ClientPresence client);
    void reapFinished();

    Handler handler_;
    // Written on the GUI thread under mutex_; the waiting threads read them under it.
    int listenFD_ = -1;
    int wakeFD_ = -1;  // readable from stop() on: threads in poll leave the listener
    mutable std::mutex mutex_;
    std::condition_variable changed_;  // listening started or stopped, a pause ended, closing
    std::condition_variable leftPoll_;
    std::list<std::shared_ptr<Connection>> connections_;
    std::list<std::shared_ptr<Worker>> workers_;
    size_t waiting_ = 0;  // threads waiting for a connection, or started to
    size_t polling_ = 0;  // of them, in poll on the listener now
    bool listenerFailed_ = false;  // accept failed for good: no more connections until a restart
    std::chrono::steady_clock::time_point acceptPausedUntil_{};
    std::atomic<bool> closing_{false};
};

namespace AutomationSettings {
// "Kestrune.automationEnabled": on unless a boolean false is stored.
bool isEnabled();
}  // namespace AutomationSettings

}  // namespace kestrune
