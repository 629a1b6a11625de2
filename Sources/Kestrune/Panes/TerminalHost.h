#pragma once
// The application's side of one terminal pane. The pane's process runs in the terminal-session
// daemon; the host spawns or adopts it there, feeds its output stream into the pane's terminal
// view, carries input and size changes back in order on its own request queue, and publishes the
// process state and window title. It owns the pane's terminal view for its whole life.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "DaemonWire/PTYDaemonWire.h"
#include "Memory/MemoryServerConfig.h"
#include "Panes/EndedScreenStore.h"
#include "Panes/TerminalFeedPump.h"
#include "Panes/TerminalHostChannel.h"
#include "Panes/TerminalTranscriptContext.h"
#include "Panes/TypedInputLine.h"
#include "Support/Unicode.h"
#include "Workspace/AgentLaunchSpec.h"
#include "Workspace/TranscriptCaptureBuffer.h"

namespace kestrune {

class PaneTerminalView;
class TerminalView;
class SSHTunnel;
class DaemonPTYClient;
class DaemonControlConnection;
class PTYAttachStream;
class HostRequestQueue;

class TerminalHost : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString inputNotice READ inputNotice NOTIFY inputNoticeChanged)
    // The last window title the program set (OSC 0 and 2), one line.
    Q_PROPERTY(QString title READ title NOTIFY titleChanged)
public:
    struct Status {
        enum class Kind { exited, idle, running } kind = Kind::idle;
        std::optional<int32_t> exitCode;  // for exited; nothing when unknown
        static Status idle() { return {}; }
        static Status running() { return {Kind::running, std::nullopt}; }
        static Status exited(std::optional<int32_t> code) { return {Kind::exited, code}; }
        bool operator==(const Status&) const = default;
        bool isRunning() const { return kind == Kind::running; }
        // "idle", "running", "exited(0)" or "exited(nil)".
        std::string describe() const;
    };

    static constexpr int transcriptMaxLineLength = 1000;
    static constexpr size_t transcriptMaxPendingLines = 200;
    // Output waiting for the transcript's line assembly beyond this is left out of the transcript.
    static constexpr size_t transcriptBacklogLimit = 4u << 20;
    static constexpr std::chrono::milliseconds transcriptFlushDelay{2000};
    // Output gathered on the GUI thread beyond this goes to the capture worker at once.
    static constexpr size_t transcriptBatchBytes = 256u << 10;

    explicit TerminalHost(QString paneID, QObject* parent = nullptr);
    ~TerminalHost() override;

    const QString& paneID() const { return paneID_; }
    PaneTerminalView* terminalView() const { return terminalView_.get(); }
    Status status() const { return status_; }
    const QString& title() const { return title_; }
    void setTitle(const QString& title);

    // Panes of a remote workspace talk to that host's daemon; nothing means the local daemon.
    const std::shared_ptr<DaemonPTYClient>& remoteClient() const { return remoteClient_; }
    void setRemoteClient(std::shared_ptr<DaemonPTYClient> client);
    // The tunnel of a remote pane's host: while it is down after the stream ended, the pane waits
    // for it ("Reconnecting to <host>…") instead of ending.
    void setRemoteTunnel(SSHTunnel* tunnel);
    // The stream of a remote pane ended with its tunnel: input is held, the pane reattaches with
    // its screen once the host's daemon answers again, and ends only when that daemon says the
    // pane is gone or the user gives up.
    bool isReconnecting() const { return reconnecting_; }
    // "Reconnecting to <host label>…", "Disconnected" while its tunnel is stopped on request, or
    // empty.
    QString reconnectingText() const;
    // A remote pane not started whose host is not reached: "Waiting for <host>…" or
    // "Disconnected" shows on it; only a pane that is reconnecting can stop waiting.
    bool waitsForHost() const;
    // Why its tunnel is down while it waits (the tunnel's last failure), or empty.
    QString reconnectingDetail() const;
    // A remote pane whose host could not be reached when it was to start: "<host>: <why>";
    // empty once it runs.
    const QString& unreachableReason() const { return unreachableReason_; }
    // Stops waiting for the tunnel: the pane shows its process ended, the held input is dropped.
    void giveUpReconnecting();
    // True for a local pane, or a remote one whose tunnel is up.
    bool hostReached() const;
    // A remote pane to start while its host is not reached: `start` runs once the tunnel is up
    // (the pane's program may still run there, and the start then adopts it); meanwhile the pane
    // waits for its host instead of failing. At once when the host is reached.
    void startWhenHostAnswers(std::function<void()> start);
    bool waitingToStart() const { return bool(pendingStart_); }
    // Stops waiting to start: the pane says it was not started and why.
    void giveUpWaitingToStart();
    // Asks the host's daemon whether this pane's program runs there; aliveOnHost follows if it
    // does and the pane is still not started. One Quit and Stop All Agents stopped, which its host
    // does not run, shows stopped.
    void adoptIfAliveOnHost();
    // What other threads may read and type through; it outlives the host.
    const std::shared_ptr<TerminalHostChannel>& channel() const { return channel_; }

    bool postLaunchPromptDelivered = false;

    // Spawns the pane's process in the daemon and attaches; ignored while running or launching.
    void start(const AgentLaunchSpec& spec, const std::map<std::string, std::string>& extraEnvironment,
               std::optional<TerminalTranscriptContext> transcriptContext);
    // Adopts a process already running in the daemon, with replay; only from idle.
    void reattach(std::optional<TerminalTranscriptContext> transcriptContext);
    // Types the text; with submit, as a paste where the program brackets pastes, and a lone
    // carriage return follows once the program answered it on screen. `delivered`
    // hears whether the daemon took the text; without it a refusal shows as the input notice.
    void sendText(const std::string& text, bool submit, TerminalHostChannel::Delivery delivered = {});
    // Why no pane may start now: too few descriptors left for what a launch opens (a pool
    // thread's wake-up pipe among them, whose failure ends the whole application).
    static std::optional<std::string> launchRefusal();
    static constexpr size_t launchDescriptorReserve = 48;
    // Input the pane's process did not get ("input queue full: <pane>"), or why it could not
    // start, for a while after it happened; empty otherwise.
    const QString& inputNotice() const { return inputNotice_; }
    static constexpr std::chrono::seconds inputNoticeShownFor{8};
    // Input typed into the pane by the user or sent by the application, on its way to the
    // program: the input line follows it, and the status hook hears whether it submitted a turn.
    // A paste tells the hook only when it submits a line.
    void noteInput(std::string_view bytes, bool submit, bool pasted = false);
    // Nothing typed on the program's input line since its last submit.
    bool inputLineEmpty() const { return typedLine_.empty(); }
    // Whether the pane's program waits on a question of its own (an approval menu, a picker):
    // what is typed then answers it, and the input line under the question keeps what it held.
    static std::function<bool(const QString& paneID)>& questionHook();
    // The pane's program turned bracketed paste on: text for it may go as one paste.
    bool bracketedPaste() const;
    void write(std::string bytes);
    void viewResized(int cols, int rows);
    // The view's grid changed: readers of the shared screen see it at once; the program hears
    // the new size through viewResized.
    void viewGridChanged();
    // Asks the daemon to terminate the process; the exit arrives as the end of the stream.
    void stop();
    // The process ended because stop() asked it to (until the next start): no failure, whatever
    // status the signal left.
    bool stopAsked() const { return stopAsked_; }
    // Closes the stream itself and asks the daemon to forget the pane.
    void teardown();
    // The local daemon ended, and with it this pane's process: a running host shows it exited,
    // as does an idle one whose pane was `believedAlive` (restored from the daemon, never shown),
    // so no fresh process starts in its place unasked. True when the pane's process ended with
    // the daemon, also when its stream's end had already shown that.
    bool endWithDaemon(bool believedAlive);
    // A pane restored after its process had ended (in the daemon, or with "Quit and Stop All
    // Agents"): an idle host shows it exited with that status, and the screen kept of it when
    // there is one, so the pane explains itself as it did before the restart.
    void showEnded(std::optional<int32_t> exitCode, const EndedScreenStore::Kept* kept = nullptr);
    // The same for a local pane whose kept screen is still to be read: it shows ended at once
    // (with `exitCode`, when the daemon told it), and the screen, with how it ended, once it is
    // read on the pool; a start before then keeps its own output.
    void showKeptEnd(std::optional<int32_t> exitCode);
    // A kept screen asked for by showKeptEnd is still being read.
    bool keptScreenPending() const { return keptPending_; }
    // The folder the process of the kept screen shown was in ("" unknown): a shell started again
    // after a reboot starts there.
    const std::string& keptFolder() const { return keptFolder_; }
    // Shown ended by showEnded.
    bool endedBeforeRestart() const { return endedBeforeRestart_; }
    // Shown ended with its last screen, kept from before the restart.
    bool screenKept() const { return screenKept_; }
    // Ended by "Quit and Stop All Agents" before the restart.
    bool stoppedWithApp() const { return stoppedWithApp_; }
    // Work "Quit and Stop All Agents" hands off the GUI thread; wait() blocks (off the GUI
    // thread) until each piece is done or the time is up.
    struct Pending {
        std::mutex mutex;
        std::condition_variable done;
        size_t pending = 0;
        bool wait(std::chrono::milliseconds limit);
        void add();
        void finish();
    };
    // Before "Quit and Stop All Agents": keeps the screen of every running local pane. What each
    // shows is taken here; the files are written on the pool.
    static std::shared_ptr<Pending> keepScreensOfRunningPanes();
    // "Quit and Stop All Agents" on the remote hosts: asks each remote daemon to end this window's
    // running panes there.
    static std::shared_ptr<Pending> stopRemotePanes();

    // The last `lines` rows of the visible screen above its trailing blank rows, joined by "\n".
    std::string readScreen(int lines) const;
    // The rows the running (or last) process wrote, scroll-back included, up to its last row with
    // text: at most the last `limit`, never a row from before its start.
    std::vector<std::string> linesSinceStart(int limit) const;
    // As readScreen, for a reader that is likely to ask again from another thread: the screen is
    // published on the channel from now on, for a while.
    std::string shareScreen(int lines);

    // Closes the stream as a broken connection would / as an intentional detach does.
    void dropAttachForTest();
    void detachIntentionallyForTest();

    // Output of the pane's process, on the GUI thread. Replayed output rebuilds the screen but
    // its old queries are not answered again.
    void feedFromDaemon(const std::string& bytes, bool replayed = false);

    // Further views of this pane (another window showing it), fed the same output. Only one view
    // answers the program's terminal queries: the one with the keyboard focus, else the most
    // recently added.
    void addView(PaneTerminalView* view);
    void removeView(PaneTerminalView* view);
    void viewFocusChanged(PaneTerminalView* view, bool focused);
    PaneTerminalView* answeringView() const;
    // The pump that brings output from the reader thread; created on first use.
    TerminalFeedPump& feedPump();

    bool launchInFlight() const { return launchInFlight_; }
    // The running process is one this host adopted from the daemon, not one it spawned.
    bool adoptedProcess() const { return adoptedProcess_; }
    // While an adoption's replay is still rebuilding the screen.
    // From the reattach until the replay is in (the daemon is asked the pane's size first).
    bool isReplaying() const { return replayRebuildsScreen_ || awaitingReplay_; }
    bool hasAttachStream() const { return attachStream_ != nullptr; }
    const std::optional<TerminalTranscriptContext>& transcriptContext() const { return transcriptContext_; }
    // Output becomes transcript lines only while something takes them: a context, and a memory
    // server to post them to (its configuration is read at start and reattach).
    bool capturesTranscript() const { return transcriptContext_ && transcriptMemoryConfig_; }
    // Blocks until the requests queued so far have reached the daemon (tests).
    void drainRequestsForTest();
    // Requests queued from here on wait until `until` is ready.
    void holdRequestsForTest(std::shared_future<void> until);
    // How often output was handed to the transcript's capture queue; the capture queue held
    // until `until` is ready, and waited for (tests).
    size_t transcriptHandOffs() const { return transcriptHandOffs_; }
    void holdTranscriptCaptureForTest(std::shared_future<void> until);
    void drainTranscriptCaptureForTest();

Q_SIGNALS:
    void statusChanged();
    void titleChanged();
    // The program's output reached the screen (once per batch of it).
    void outputShown();
    void reconnectingChanged();
    // The input line went from empty to holding text, or was emptied without a submit.
    void inputLineChanged();
    void inputNoticeChanged();
    // A remote pane not started whose program runs on its host: its owner adopts it.
    void aliveOnHost();

private:
    // The remote host's label, else its destination, else "the host".
    QString hostLabel() const;
    // Keeps this local pane's screen as its last (EndedScreenStore): the file is written on
    // keepQueue_ (told to `pending` once written).
    void keepScreen(bool stoppedWithApp, const std::shared_ptr<Pending>& pending = {});
    // While it runs, a local pane's screen is kept a little after its output, off this thread.
    void scheduleRunningKeep();
    void keepRunningScreen();
    void forgetKeptScreen();
    // Draws the screen kept from before the restart into the view, at the view's size.
    void showKeptScreen(TerminalView& view);
    // Shows what was kept of it, ended with `exitCode`.
    void takeKeptEnd(const EndedScreenStore::Kept& kept, std::optional<int32_t> exitCode);
    void setStatus(Status status);
    void showInputRefused(const std::string& refusal);
    void showNotice(const QString& text);
    // The channel takes input and shows the screen only while running and not replaying.
    void refreshChannel();
    // After output or a size change: the channel's screen follows, or is withdrawn when no
    // reader wants it (publishing costs a copy of the screen).
    void screenChanged(bool afterOutput);
    void publishScreen(std::optional<TerminalHostChannel::Screen> screen = std::nullopt);
    DaemonPTYClient& client() const;
    void loadTranscriptState(std::optional<TerminalTranscriptContext> context);
    void finishLaunch(bool spawnOK, bool unreachable = false);
    void showDaemonFailure(const std::string& reason);
    void finishReattach();
    // With replay the daemon sends its recent output first; resetScreen clears the view for it.
    void openAttach(bool replay, bool resetScreen);
    void closeAttach();
    void handleStreamEOF();
    void markExited(std::optional<int32_t> code);
    void showCursor(bool shown);
    void sendCurrentSize();
    // Requests run one at a time on the host's queue, on the host's kept control connection.
    void queueRequest(std::function<void(DaemonPTYClient&, DaemonControlConnection&)> request);
    void applyBatch(TerminalFeedPump::Batch batch);
    // Live output is parsed off this thread while the pane has one view and a stream.
    void updateParsing();
    // After a drain of the parser: what follows output here.
    void outputParsed();
    void takeParsedTranscript();
    // After a replay rebuilt the screen: the emulator, then the process, get the view's size.
    void applyRealSizeAfterReplay();
    // Reopens the stream with a replay that rebuilds the screen at the size its output was
    // written for (the daemon's size of the pane), then takes the view's size.
    QCoro::Task<> attachAtDaemonSize();
    void replayAtSize(int64_t rows, int64_t cols);
    std::shared_ptr<DaemonPTYClient> clientPointer() const;
    QCoro::Task<> launch(PTYSpawnParams params);
    QCoro::Task<> checkLostStream();
    void showEndedUnadopted(std::optional<int32_t> code, std::optional<EndedScreenStore::Kept> kept);
    // Moves each view's cursor to the start of the next line unless it stands at a line's start.
    void startOnFreshLine();
    void setReconnecting(bool reconnecting);
    // Asks the remote daemon again, once its tunnel is up (or every few seconds without one).
    void retryLostStream();
    void flushHeldInput();
    void dropHeldInput();

    // Gathers output for the capture worker, which assembles lines off the GUI thread. A drain's
    // chunks go over together, once the drain is done: a wake of the worker per chunk cost a
    // flood more of the GUI thread than the capture itself.
    void recordTranscriptChunk(const std::string& bytes);
    // Hands the gathered output to the capture worker.
    void handOffTranscript();
    void transcriptLinesWaiting();
    void scheduleTranscriptFlush();
    void postPendingTranscript();
    void recordTranscriptLine(const std::string& text);

    QString paneID_;
    std::unique_ptr<PaneTerminalView> terminalView_;
    Status status_;
    QString title_;
    QString inputNotice_;
    QTimer* inputNoticeTimer_ = nullptr;
    struct TranscriptCapture;
    std::shared_ptr<TranscriptCapture> capture_;
    std::unique_ptr<HostRequestQueue> captureQueue_;
    std::optional<TerminalTranscriptContext> transcriptContext_;
    std::optional<MemoryServerConfig> transcriptMemoryConfig_;
    // Shared with the channel, which queues input on it from other threads.
    std::shared_ptr<HostRequestQueue> rpcQueue_;
    // Used only by tasks of rpcQueue_, which run one at a time; they keep it alive.
    std::shared_ptr<DaemonControlConnection> control_;
    std::shared_ptr<TerminalHostChannel> channel_;
    std::chrono::steady_clock::time_point lastPublish_{};
    bool channelHoldsScreen_ = false;
    std::unique_ptr<HostRequestQueue> transcriptQueue_;
    // Whether the stream's replay rebuilds a reset screen (adoption) rather than showing a fresh
    // spawn's first output.
    bool replayRebuildsScreen_ = false;
    // Back after its tunnel was down: the program is asked to redraw once the replay is in.
    bool redrawAfterReplay_ = false;
    bool awaitingReplay_ = false;
    std::vector<QPointer<PaneTerminalView>> extraViews_;  // oldest first
    QPointer<PaneTerminalView> focusedView_;
    std::shared_ptr<PTYAttachStream> attachStream_;
    bool launchInFlight_ = false;
    bool adoptedProcess_ = false;
    // The daemon has answered an attach of this host's process (on the stream's reader thread).
    std::shared_ptr<std::atomic<bool>> attachAnswered_ = std::make_shared<std::atomic<bool>>(false);
    bool intentionalDetach_ = false;
    bool stopAsked_ = false;
    // The stream ended and no daemon answered: the daemon's end took the process.
    bool lostDaemon_ = false;
    bool endedBeforeRestart_ = false;
    bool screenKept_ = false;
    // The kept screen shown, as text, and the size it was kept at (0 unknown).
    std::string keptText_;
    int keptRows_ = 0, keptCols_ = 0;
    std::string keptFolder_;
    // The kept-screen file is written from this thread and from keepQueue_: a write queued before
    // a newer one, or before the file was forgotten, is dropped.
    struct KeptSlot;
    std::shared_ptr<KeptSlot> keptSlot_;
    std::unique_ptr<HostRequestQueue> keepQueue_;
    struct ParsedOutput;
    std::shared_ptr<ParsedOutput> parsedOutput_;
    QTimer* keepTimer_ = nullptr;
    int32_t processID_ = 0;  // the pane's process on this machine, 0 unknown
    // Where the process's output began: a row counted from the oldest scroll-back row it had.
    std::optional<int64_t> startLine_;
    bool reshowingKept_ = false;
    // A kept screen on its way from the pool; a newer read or a start makes it stale.
    bool keptPending_ = false;
    uint64_t keptReads_ = 0;
    bool stoppedWithApp_ = false;
    QString unreachableReason_;
    std::shared_ptr<DaemonPTYClient> remoteClient_;
    QPointer<SSHTunnel> tunnel_;
    std::function<void()> pendingStart_;
    bool askingAlive_ = false;
    bool reconnecting_ = false;
    bool checkingLostStream_ = false;
    // Typed while reconnecting, in order: the text and whether a carriage return follows it.
    struct HeldInput {
        std::string text;
        bool submit = false;
        TerminalHostChannel::Delivery delivered;
        uint64_t seq = 0;  // the order it was typed in
    };
    std::vector<HeldInput> heldInput_;
    uint64_t inputSeq_ = 0;
    void holdInput(HeldInput input);
    // A remote pane's keys that the lost tunnel never took (unsent: sent again with the held
    // input), or that went with the connection (said on the pane).
    void inputNotDelivered(const std::string& bytes, uint64_t seq, bool unsent);
    QString keysInDoubtText() const;
    bool keysInDoubt_ = false;
    QTimer* reconnectTimer_ = nullptr;
    std::shared_ptr<TerminalFeedPump> feedPump_;
    // Cleared when the stream is closed, so a reader that is just finishing pushes nothing more.
    std::shared_ptr<std::atomic<bool>> streamLive_;
    int loggedFeeds_ = 0;
    std::vector<std::string> pendingTranscriptLines_;
    size_t transcriptHandOffs_ = 0;
    std::string transcriptBatch_;  // output not yet handed to the capture worker
    bool transcriptHandOffPosted_ = false;
    bool transcriptFlushScheduled_ = false;
    TypedInputLine typedLine_;
};

}  // namespace kestrune
