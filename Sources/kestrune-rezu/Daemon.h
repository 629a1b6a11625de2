#pragma once
// The daemon's socket server: accepts connections, answers one JSON-RPC line at a time, hands
// attach and subscribeStatus connections to their streams, and owns the pane table. The table
// and every session are touched only on the state strand, an event loop that also reads and
// answers the control connections: no request waits behind another connection or behind output,
// which the panes' own loops carry.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "EventLoop.h"
#include "PaneSession.h"
#include "StatusSubscription.h"
#include "Support/Result.h"
#include "Support/UniqueFD.h"

namespace kestrune {

class Daemon {
public:
    // Longest request line a connection may hold pending; longer lines end the connection.
    static constexpr size_t maxPendingLineBytes = size_t(16) << 20;
    // Only a write carries that much (a paste); any other request longer than this is refused.
    static constexpr size_t maxControlLineBytes = size_t(1) << 20;
    // Values one request may hold: above a widest object's members, far below what makes a parse
    // hold up the other connections.
    static constexpr size_t maxRequestValues = 131'072;

    Daemon(std::string socketPath, DaemonLogFunction log);
    // The daemon serves until the process ends; its threads refer to it throughout.
    ~Daemon() = delete;

    // Binds and starts accepting; false (after a log line) when the socket cannot be set up.
    bool start();
    const std::string& socketPath() const { return socketPath_; }

    // One request line in, one answer line out (without its line feed). On the state strand.
    std::string dispatch(std::string_view line, bool& isShutdown);
    // The same for a line already parsed (nothing when it did not parse).
    std::string dispatch(std::string_view line, const std::optional<Json>& parsed, bool& isShutdown);
    // Stops every pane and ends the process, on a thread of its own. On the state strand.
    void shutdownNow();
    // Until the processes are gone or the deadline passes; then the daemon exits.
    void awaitShutdown(std::vector<std::shared_ptr<PTYProcess>> processes, std::chrono::steady_clock::time_point deadline);

    // Where provision writes and under which status folders may be watched.
    std::filesystem::path artefactRoot() const;

    // How long accepting pauses after an error that may pass (descriptors or memory running
    // out, a connection aborted before it was taken).
    static constexpr std::chrono::milliseconds acceptRetryPause{100};
    // How often the daemon looks whether its socket file is still the one it made.
    static constexpr std::chrono::milliseconds socketCheckPeriod{2000};
    // Answers a connection may leave unread before its further requests wait.
    static constexpr size_t maxUnreadAnswerBytes = size_t(1) << 20;

private:
    template <PTYDaemonMethod M>
    using Answer = Result<typename PTYDaemonMethodRecords<M>::Result, RPCError>;

    class Connection;
    class StatusSubscriber;
    struct Listener final : EventLoop::Handler {
        explicit Listener(Daemon& d) : daemon(d) {}
        void ready(uint32_t) override { daemon.acceptReady(); }
        Daemon& daemon;
    };

    void acceptReady();
    void watchListener();
    void connectionReady(Connection& c, uint32_t events);
    void serveLines(Connection& c);
    // A write too long to parse on the strand is parsed and decoded on `parser_`; the connection
    // waits out of the loop's set meanwhile (its later requests after it), the others go on.
    struct LongWrite;
    void parseLongWrite(Connection& c, std::string line);
    void finishLongWrite(Connection* c, LongWrite done);
    bool flushAnswers(Connection& c);
    void updateInterest(Connection& c);
    // Out of the loop's set and the table; the descriptor goes with it unless taken first.
    void forget(Connection& c);
    void monitorAttach(UniqueFD fd, std::string_view line, std::string unsent);
    void monitorStatusSubscription(UniqueFD fd, std::string_view line, std::string unsent);
    // Reads M's params (when it has any) as its table entry says and encodes the handler's answer.
    template <PTYDaemonMethod M, class Handler>
    std::string serve(int64_t id, const Json& request, Handler&& handler);
    // What hello answers has changed: its kept answer goes, and watchPanes connections hear.
    void tableChanged();
    Answer<PTYDaemonMethod::hello> hello();
    Answer<PTYDaemonMethod::spawn> spawn(const PTYSpawnParams& params);
    Answer<PTYDaemonMethod::write> write(const PTYWriteParams& params);
    Answer<PTYDaemonMethod::write> writeBytes(const std::string& paneID, const std::string& bytes);
    Answer<PTYDaemonMethod::resize> resize(const PTYResizeParams& params);
    Answer<PTYDaemonMethod::kill> kill(const PTYKillParams& params);
    Answer<PTYDaemonMethod::close> close(const PTYCloseParams& params);
    Answer<PTYDaemonMethod::provision> provision(const PTYProvisionParams& params);
    void killPane(const std::shared_ptr<PaneSession>& session, int signal);
    bool anotherDaemonAnswers();
    void log(const std::string& line) const { log_(line); }

    std::string socketPath_;
    DaemonLogFunction log_;
    EventLoop state_{"rezu-state", std::chrono::microseconds(100)};
    EventLoop parser_{"rezu-parse"};
    UniqueFD listenFD_;
    ino_t socketInode_ = 0;  // the socket this daemon made, removed again when it ends
    void removeSocket() const;
    // With its socket file gone or replaced nobody can reach the daemon: it ends once no pane runs.
    void checkSocketFile();
    bool socketGoneTold_ = false;
    Listener listener_{*this};
    bool listening_ = false;
    bool acceptFailing_ = false;
    std::map<Connection*, std::unique_ptr<Connection>> connections_;
    // Shared, not unique: the type is complete only where subscribers are made and freed.
    std::map<StatusSubscriber*, std::shared_ptr<StatusSubscriber>> subscribers_;
    std::map<std::string, std::shared_ptr<PaneSession>> panes_;
    // The hello result as sent, made again only after the pane table changed: with many panes
    // encoding it costs the strand far more than the rest of the answer.
    std::string helloResult_;  // empty: to be made
    StatusMemory statusMemory_;
};

}  // namespace kestrune
