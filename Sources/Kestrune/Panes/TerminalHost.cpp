#include "Panes/TerminalHost.h"

#include <utility>

#include "DaemonWire/DaemonControlConnection.h"

#include <QCoreApplication>
#include <QFuture>
#include <QPointer>
#include <QPromise>
#include <QThreadPool>
#include <atomic>
#include <mutex>
#include <pthread.h>
#include <set>
#include <qcoro/qcorofuture.h>

#include "Support/ClaudeSessionVariables.h"
#include "DaemonWire/DaemonPTYClient.h"
#include "DaemonWire/PTYSizeMarkFilter.h"
#include "Panes/EndedScreenStore.h"
#include "Panes/HostRequestQueue.h"
#include "Panes/PTYDaemonSupervisor.h"
#include "Panes/PaneTerminalView.h"
#include "Platform/PoolWork.h"
#include "Platform/QtScheduler.h"
#include "Remote/SSHTunnel.h"
#include "Support/Base64.h"
#include "Support/DescriptorLimit.h"
#include "Support/Log.h"

extern char** environ;

namespace kestrune {

namespace {

constexpr std::string_view component = "TerminalHost";

// Runs `f` on the GUI thread if the host still exists by then.
template <class F>
void onMain(const QPointer<TerminalHost>& host, F f) {
    QtScheduler::shared().post([host, f = std::move(f)]() mutable {
        if (host) f(*host);
    });
}

// Every pane's live output is parsed on this one thread, so a flood neither waits behind the
// GUI thread's frames nor holds them up.
StrandScheduler& parserThread() {
    static StrandScheduler* strand = [] {
        auto* s = new StrandScheduler();
        s->post([] { pthread_setname_np(pthread_self(), "terminal-parse"); });
        return s;
    }();
    return *strand;
}

// Runs blocking work on the request pool; the future completes on the pool and is awaited on
// the GUI thread. Work that throws gives `failure`.
template <class R, class F>
QFuture<R> onRequestPool(R failure, F f) {
    return onPoolOr(std::move(failure), std::move(f), HostRequestQueue::requestPool(), "TerminalHost");
}

}  // namespace

// The transcript's line assembly: output goes through it on the capture queue, one task at a
// time, so a flood costs the GUI thread a copy of each chunk. Completed lines wait (the newest
// transcriptMaxPendingLines) until a flush on the GUI thread takes them.
struct TerminalHost::TranscriptCapture {
    // Both used only by the capture queue's tasks, or by the GUI thread once the queue is drained.
    // The daemon's size marks go first: one can fall between the bytes of a character.
    PTYSizeMarkFilter marks;
    unicode::UTF8StreamDecoder decoder;  // one for the stream: a character split across reads stays whole
    TranscriptCaptureBuffer buffer{transcriptMaxLineLength};
    std::atomic<size_t> queuedBytes{0};
    // Output was left out while the queue was full: the partial line is no longer the program's.
    std::atomic<bool> skipped{false};

    std::mutex mutex;
    std::vector<std::string> lines;
    bool flushAsked = false;

    // Output waiting for the capture queue. A chunk is appended here; only the first chunk after
    // the queue took the inbox queues a task, so a flood wakes the worker once per batch it
    // takes, not once per chunk.
    std::mutex inboxMutex;
    std::string inbox;
    bool inboxQueued = false;
    // Whether this chunk needs a task to take it.
    bool post(const std::string& bytes) {
        std::lock_guard guard(inboxMutex);
        inbox += bytes;
        if (inboxQueued) return false;
        inboxQueued = true;
        return true;
    }
    std::string takeInbox() {
        std::lock_guard guard(inboxMutex);
        inboxQueued = false;
        return std::exchange(inbox, {});
    }

    void restart() {
        marks = PTYSizeMarkFilter();
        decoder = unicode::UTF8StreamDecoder();
        buffer = TranscriptCaptureBuffer(transcriptMaxLineLength);
    }
    static void keepNewest(std::vector<std::string>& v) {
        if (v.size() > transcriptMaxPendingLines)
            v.erase(v.begin(), v.end() - static_cast<long>(transcriptMaxPendingLines));
    }
    // Assembles a chunk; true when lines now wait and no flush was asked for them yet.
    bool take(const std::string& bytes) {
        if (skipped.exchange(false)) restart();
        return add(buffer.append(decoder.feed(marks.feed(bytes))));
    }
    bool add(std::vector<std::string> done) {
        if (done.empty()) return false;
        std::lock_guard guard(mutex);
        for (auto& line : done) lines.push_back(std::move(line));
        keepNewest(lines);
        return !std::exchange(flushAsked, true);
    }
    // At the end of the process: the rest of the stream and the unfinished line.
    void finish() {
        std::vector<std::string> done = buffer.append(decoder.feed(marks.finish()) + decoder.finish());
        if (auto last = buffer.flush()) done.push_back(*last);
        add(std::move(done));
    }
    void takeLines(std::vector<std::string>& into) {
        std::lock_guard guard(mutex);
        for (auto& line : lines) into.push_back(std::move(line));
        lines.clear();
        flushAsked = false;
        keepNewest(into);
    }
};

namespace {

enum class LaunchOutcome { spawned, notSpawned, alreadyRunning };
// A launch's outcome, with the daemon's reason when it could not be started.
struct LaunchAnswer {
    LaunchOutcome outcome = LaunchOutcome::notSpawned;
    std::string daemonFailure;
    bool unreachable = false;  // a remote host's daemon could not be reached at all
    int32_t pid = 0;
};

// How long after output a running pane's screen is kept.
constexpr std::chrono::milliseconds runningKeepDelay{2000};

// The folder a process of this machine is in; "" when it cannot be told.
std::string processFolder(int32_t pid) {
    if (pid <= 0) return {};
    std::error_code ec;
    auto folder = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/cwd", ec);
    return ec ? std::string() : folder.string();
}

std::map<std::string, std::string> localEnvironment(const std::map<std::string, std::string>& extra) {
    std::map<std::string, std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string entry(*e);
        size_t eq = entry.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        std::string name = entry.substr(0, eq);
        if (ClaudeSessionVariables::namesParentSession(name)) continue;
        env.emplace(std::move(name), entry.substr(eq + 1));
    }
    env["TERM"] = "xterm-256color";
    env["COLORTERM"] = "truecolor";
    for (const auto& [name, value] : extra) env[name] = value;
    return env;
}

}  // namespace

std::string TerminalHost::Status::describe() const {
    switch (kind) {
        case Kind::idle: return "idle";
        case Kind::running: return "running";
        case Kind::exited: return "exited(" + (exitCode ? std::to_string(*exitCode) : std::string("nil")) + ")";
    }
    return "idle";
}

namespace {
// Every host of this process, for what "Quit and Stop All Agents" keeps. GUI thread.
std::set<TerminalHost*>& allHosts() {
    static std::set<TerminalHost*> hosts;
    return hosts;
}
// Set by "Quit and Stop All Agents": the ends that follow are its doing.
bool stoppingAll = false;
}  // namespace

// Output parsed off the GUI thread that the transcript still has to take.
struct TerminalHost::ParsedOutput {
    std::atomic<bool> capture{false};
    std::mutex mutex;
    std::string transcript;
    bool skipped = false;  // some was left out: the transcript's partial line is not the program's
};

struct TerminalHost::KeptSlot {
    std::mutex mutex;
    uint64_t generation = 0;
    std::string folder;  // where the process was when last asked
};

TerminalHost::TerminalHost(QString paneID, QObject* parent)
    : QObject(parent),
      paneID_(std::move(paneID)),
      terminalView_(std::make_unique<PaneTerminalView>()),
      rpcQueue_(std::make_shared<HostRequestQueue>()),
      control_(std::make_shared<DaemonControlConnection>()),
      channel_(std::make_shared<TerminalHostChannel>(paneID_, rpcQueue_, control_)),
      transcriptQueue_(std::make_unique<HostRequestQueue>()),
      keptSlot_(std::make_shared<KeptSlot>()),
      keepQueue_(std::make_unique<HostRequestQueue>(QThreadPool::globalInstance())),
      parsedOutput_(std::make_shared<ParsedOutput>()) {
    capture_ = std::make_shared<TranscriptCapture>();
    keepTimer_ = new QTimer(this);
    keepTimer_->setSingleShot(true);
    keepTimer_->setInterval(runningKeepDelay);
    connect(keepTimer_, &QTimer::timeout, this, &TerminalHost::keepRunningScreen);
    captureQueue_ = std::make_unique<HostRequestQueue>(QThreadPool::globalInstance());
    QtScheduler::shared();  // created on the GUI thread before any reader thread posts to it
    allHosts().insert(this);
    terminalView_->setSize(QSizeF(640, 400));
    terminalView_->setHost(this);
    channel_->setTypedHandler([self = QPointer<TerminalHost>(this)](const std::string& text, bool submit) {
        if (self) self->noteInput(text, submit);
    });
    QPointer<TerminalHost> self(this);
    channel_->setRefusalHook([self](std::string refusal) {
        QtScheduler::shared().post([self, refusal = std::move(refusal)] {
            if (self) self->showInputRefused(refusal);
        });
    });
}

void TerminalHost::showInputRefused(const std::string& refusal) {
    showNotice(QString::fromStdString("Input was not delivered: " + refusal));
}

void TerminalHost::showNotice(const QString& text) {
    if (!inputNoticeTimer_) {
        inputNoticeTimer_ = new QTimer(this);
        inputNoticeTimer_->setSingleShot(true);
        connect(inputNoticeTimer_, &QTimer::timeout, this, [this] {
            inputNotice_.clear();
            Q_EMIT inputNoticeChanged();
        });
    }
    inputNotice_ = text;
    inputNoticeTimer_->start(std::chrono::duration_cast<std::chrono::milliseconds>(inputNoticeShownFor));
    Q_EMIT inputNoticeChanged();
}

TerminalHost::~TerminalHost() {
    // The parser is done with the view's emulator before the view goes.
    if (feedPump_) feedPump_->stopParsing();
    allHosts().erase(this);
    channel_->setLive(false);
    closeAttach();
}

void TerminalHost::setRemoteClient(std::shared_ptr<DaemonPTYClient> client) {
    remoteClient_ = std::move(client);
    channel_->setClient(remoteClient_);
}

void TerminalHost::setRemoteTunnel(SSHTunnel* tunnel) {
    if (tunnel_ == tunnel) return;
    if (tunnel_) QObject::disconnect(tunnel_, nullptr, this, nullptr);
    tunnel_ = tunnel;
    if (!tunnel) return;
    connect(tunnel, &SSHTunnel::stateChanged, this, [this] {
        if (!tunnel_) return;
        Q_EMIT reconnectingChanged();  // its text follows the tunnel
        if (tunnel_->state().phase != SSHTunnel::Phase::connected) return;
        if (reconnecting_) retryLostStream();
        if (auto start = std::exchange(pendingStart_, {})) {
            Q_EMIT reconnectingChanged();
            start();
        } else if (status_ == Status::idle() && !launchInFlight_) {
            adoptIfAliveOnHost();
        }
    });
}

bool TerminalHost::hostReached() const {
    return !remoteClient_ || !tunnel_ || tunnel_->state().phase == SSHTunnel::Phase::connected;
}

void TerminalHost::startWhenHostAnswers(std::function<void()> start) {
    if (hostReached()) {
        pendingStart_ = {};
        start();
        return;
    }
    pendingStart_ = std::move(start);
    unreachableReason_.clear();
    showCursor(false);  // it takes no keys yet
    Q_EMIT reconnectingChanged();
    Q_EMIT statusChanged();  // its card: waiting, no longer "not started"
}

void TerminalHost::giveUpWaitingToStart() {
    if (!pendingStart_) return;
    pendingStart_ = {};
    QString why = tunnel_ && !tunnel_->lastFailure().empty() ? QString::fromStdString(tunnel_->lastFailure())
                                                             : QStringLiteral("it has not answered yet");
    unreachableReason_ = hostLabel() + ": " + why;
    showDaemonFailure("Kestrune could not reach " + unreachableReason_.toStdString() + "\nNothing was started there.");
    showCursor(false);
    if (status_ == Status::idle()) setStatus(Status::exited(std::nullopt));
    else Q_EMIT statusChanged();
    Q_EMIT reconnectingChanged();
}

void TerminalHost::adoptIfAliveOnHost() {
    if (!remoteClient_ || askingAlive_ || status_ != Status::idle() || launchInFlight_) return;
    askingAlive_ = true;
    [](QPointer<TerminalHost> self, std::shared_ptr<DaemonPTYClient> client, std::string paneID) -> QCoro::Task<> {
        QFuture<bool> work = onRequestPool(false, [client, paneID] {
            if (auto hello = client->hello())
                for (const auto& p : hello->panes)
                    if (p.paneID == paneID) return p.running;
            return false;
        });
        const bool alive = co_await work;
        if (!self) co_return;
        self->askingAlive_ = false;
        if (alive && self->status_ == Status::idle() && !self->launchInFlight_) Q_EMIT self->aliveOnHost();
    }(QPointer<TerminalHost>(this), remoteClient_, paneID_.toStdString());
}

QString TerminalHost::hostLabel() const {
    QString label = tunnel_ ? QString::fromStdString(tunnel_->host().label) : QString();
    if (label.isEmpty() && tunnel_) label = QString::fromStdString(tunnel_->host().sshDestination);
    if (label.isEmpty()) label = QStringLiteral("the host");
    return label;
}

bool TerminalHost::waitsForHost() const {
    // Not started and nothing on its way, or a start waiting: nothing can happen until its host
    // is reached.
    return !reconnecting_ && tunnel_ && ((status_ == Status::idle() && !launchInFlight_) || pendingStart_) &&
           tunnel_->state().phase != SSHTunnel::Phase::connected;
}

QString TerminalHost::reconnectingText() const {
    if (waitsForHost()) {
        if (tunnel_->state().phase == SSHTunnel::Phase::idle) return QStringLiteral("Disconnected");
        return QStringLiteral("Waiting for %1\u2026").arg(hostLabel());
    }
    if (!reconnecting_) return {};
    // Disconnected on request: the pane waits for the user's Connect.
    if (tunnel_ && tunnel_->state().phase == SSHTunnel::Phase::idle) return QStringLiteral("Disconnected");
    return QStringLiteral("Reconnecting to %1\u2026").arg(hostLabel());
}

QString TerminalHost::reconnectingDetail() const {
    if (!(reconnecting_ || waitsForHost()) || !tunnel_) return {};
    if (tunnel_->state().phase == SSHTunnel::Phase::idle) return QStringLiteral("The pane comes back when the host is connected again.");
    return QString::fromStdString(tunnel_->lastFailure());
}

void TerminalHost::setReconnecting(bool reconnecting) {
    if (reconnecting == reconnecting_) return;
    reconnecting_ = reconnecting;
    if (reconnecting) {
        if (!reconnectTimer_) {
            reconnectTimer_ = new QTimer(this);
            reconnectTimer_->setInterval(3000);
            connect(reconnectTimer_, &QTimer::timeout, this, [this] {
                // With a tunnel, only once it is up again: a dead forward has nothing to ask.
                if (!tunnel_ || tunnel_->state().phase == SSHTunnel::Phase::connected) retryLostStream();
            });
        }
        reconnectTimer_->start();
    } else if (reconnectTimer_) {
        reconnectTimer_->stop();
    }
    refreshChannel();
    Q_EMIT reconnectingChanged();
}

void TerminalHost::retryLostStream() {
    if (!reconnecting_ || checkingLostStream_) return;
    if (intentionalDetach_ || !status_.isRunning()) {
        dropHeldInput();
        setReconnecting(false);
        return;
    }
    checkLostStream();
}

void TerminalHost::giveUpReconnecting() {
    if (!reconnecting_) return;
    dropHeldInput();
    setReconnecting(false);
    closeAttach();
    markExited(std::nullopt);
}

void TerminalHost::flushHeldInput() {
    auto held = std::exchange(heldInput_, {});
    for (auto& h : held) channel_->queueText(clientPointer(), h.text, h.submit, std::move(h.delivered));
}

void TerminalHost::dropHeldInput() {
    // Its senders hear that it was never written; typed keys go with the pane's end.
    auto held = std::exchange(heldInput_, {});
    for (auto& h : held)
        if (h.delivered) h.delivered(std::string("the pane's stream ended before the text was written"));
}

std::shared_ptr<DaemonPTYClient> TerminalHost::clientPointer() const {
    return remoteClient_ ? remoteClient_ : PTYDaemonSupervisor::shared().client();
}

void TerminalHost::setTitle(const QString& title) {
    if (title == title_) return;
    title_ = title;
    Q_EMIT titleChanged();
}

void TerminalHost::setStatus(Status status) {
    if (status == status_) return;
    if (status.isRunning()) {
        endedBeforeRestart_ = screenKept_ = stoppedWithApp_ = false;
        keptText_.clear();
        unreachableReason_.clear();
    }
    // A fresh process starts with an empty input line.
    if (status.isRunning() && !typedLine_.empty()) {
        typedLine_.clear();
        Q_EMIT inputLineChanged();
    }
    status_ = status;
    channel_->setEnded(status.kind == Status::Kind::exited);
    refreshChannel();
    Q_EMIT statusChanged();
}

void TerminalHost::refreshChannel() {
    bool live = status_.isRunning() && !isReplaying() && !reconnecting_;
    if (live == channel_->isLive()) return;
    channel_->setLive(live);
    if (!live) channelHoldsScreen_ = false;
    else if (channel_->screenWanted()) publishScreen();
}

void TerminalHost::screenChanged(bool afterOutput) {
    if (!channel_->isLive()) return;
    if (!channel_->screenWanted()) {
        if (std::exchange(channelHoldsScreen_, false)) channel_->invalidate();
        return;
    }
    // During a flood the screen is copied about once per drain turn, and always once the pump
    // has nothing more: a reader sees output at most one turn late, a quiet pane exactly.
    bool drained = !afterOutput || !feedPump_ || feedPump_->bufferedBytes() == 0;
    if (drained || std::chrono::steady_clock::now() - lastPublish_ >= TerminalFeedPump::kDrainBudget) publishScreen();
}

void TerminalHost::publishScreen(std::optional<TerminalHostChannel::Screen> screen) {
    channel_->publish(screen ? std::move(*screen) : terminalView_->emulator().screenLines());
    channelHoldsScreen_ = true;
    lastPublish_ = std::chrono::steady_clock::now();
}

DaemonPTYClient& TerminalHost::client() const {
    return remoteClient_ ? *remoteClient_ : *PTYDaemonSupervisor::shared().client();
}

void TerminalHost::loadTranscriptState(std::optional<TerminalTranscriptContext> context) {
    transcriptContext_ = std::move(context);
    transcriptMemoryConfig_ = MemoryServerConfig::load(MemoryServerConfig::defaultURL());
    parsedOutput_->capture = capturesTranscript();
    // A fresh assembly for the new run, after the output already queued; waiting lines stay.
    handOffTranscript();
    captureQueue_->async([capture = capture_] { capture->restart(); });
}

// MARK: - Start and reattach

std::optional<std::string> TerminalHost::launchRefusal() {
    auto fds = descriptors::usage();
    if (fds.free() >= launchDescriptorReserve) return std::nullopt;
    return "cannot start a pane: the application has " + std::to_string(fds.open) + " of its " +
           std::to_string(fds.limit) + " file descriptors open (too many open files); close some panes and try again";
}

void TerminalHost::start(const AgentLaunchSpec& spec, const std::map<std::string, std::string>& extraEnvironment,
                         std::optional<TerminalTranscriptContext> transcriptContext) {
    if (status_.isRunning() || launchInFlight_) return;
    pendingStart_ = {};
    stopAsked_ = false;
    if (auto refusal = launchRefusal()) {
        log::error(component, "pane " + paneID_.toStdString() + ": " + *refusal);
        showNotice(QString::fromStdString(*refusal));
        if (status_ == Status::idle()) setStatus(Status::exited(std::nullopt));
        return;
    }
    loadTranscriptState(std::move(transcriptContext));

    bool isRemote = remoteClient_ != nullptr;
    std::map<std::string, std::string> env = isRemote ? extraEnvironment : localEnvironment(extraEnvironment);
    PTYSpawnParams params{paneID_.toStdString(), spec.executablePath, spec.arguments, std::move(env),
                          std::max(terminalView_->rows(), 1), std::max(terminalView_->columns(), 1)};

    launchInFlight_ = true;
    intentionalDetach_ = false;
    lostDaemon_ = false;
    launch(std::move(params));
}

QCoro::Task<> TerminalHost::launch(PTYSpawnParams params) {
    QPointer<TerminalHost> self(this);
    std::shared_ptr<DaemonPTYClient> client = clientPointer();
    bool isRemote = remoteClient_ != nullptr;
    // The future is made in a statement of its own: g++ 12 destroys temporaries of a co_await
    // operand twice.
    QFuture<LaunchAnswer> work = onRequestPool(LaunchAnswer{}, [client, isRemote, params = std::move(params)] {
        auto& supervisor = PTYDaemonSupervisor::shared();
        if (!isRemote && !supervisor.ensureRunning())
            return LaunchAnswer{LaunchOutcome::notSpawned, supervisor.lastFailure()};
        auto result = client->call<PTYSpawnResult>(PTYDaemonMethod::spawn, params);
        if (result) return LaunchAnswer{result->ok ? LaunchOutcome::spawned : LaunchOutcome::notSpawned, {}, false, result->pid};
        if (result.error().kind == DaemonPTYClient::ClientError::Kind::rpc &&
            result.error().code == code(PTYDaemonErrorCode::alreadyRunning)) {
            log::info(component, "pane " + params.paneID + " already running in daemon; reattaching");
            return LaunchAnswer{LaunchOutcome::alreadyRunning, {}};
        }
        log::info(component, "spawn failed for pane " + params.paneID + ": " + result.error().describe());
        return LaunchAnswer{LaunchOutcome::notSpawned, {}, isRemote && result.error().kind != DaemonPTYClient::ClientError::Kind::rpc};
    });
    LaunchAnswer answer = co_await work;
    // The host may have gone while the daemon was asked; then nothing more happens.
    if (!self) co_return;
    LaunchOutcome outcome = answer.outcome;
    if (outcome == LaunchOutcome::spawned && !isRemote) processID_ = answer.pid;
    if (!answer.daemonFailure.empty()) showDaemonFailure(answer.daemonFailure);
    if (outcome == LaunchOutcome::alreadyRunning) finishReattach();
    else finishLaunch(outcome == LaunchOutcome::spawned, answer.unreachable);
}

void TerminalHost::startOnFreshLine() {
    auto fresh = [](TerminalView& view) {
        TerminalEmulator& screen = view.emulator();
        if (screen.cursorCol() > 0) screen.feedWithoutReplies("\r\n");
    };
    fresh(*terminalView_);
    for (auto& view : extraViews_)
        if (view) fresh(*view);
}

void TerminalHost::showDaemonFailure(const std::string& reason) {
    // Said in the pane itself: a bare ended pane would leave the user to find the daemon's log.
    std::string text = "\r\n\x1b[31m";
    for (char c : reason) {
        if (c == '\n') text += "\r\n";
        else if (static_cast<unsigned char>(c) >= 0x20 || c == '\t') text += c;
    }
    text += "\x1b[0m\r\n";
    terminalView_->emulator().feedWithoutReplies(text);
    for (auto& view : extraViews_)
        if (view) view->emulator().feedWithoutReplies(text);
    terminalView_->update();
}

void TerminalHost::finishLaunch(bool spawnOK, bool unreachable) {
    launchInFlight_ = false;
    unreachableReason_.clear();
    if (unreachable) {
        // Said in the pane: a blank pane would not tell the host was never reached.
        QString why = tunnel_ && !tunnel_->lastFailure().empty() ? QString::fromStdString(tunnel_->lastFailure())
                                                                   : QStringLiteral("its daemon did not answer");
        unreachableReason_ = hostLabel() + ": " + why;
        showDaemonFailure("Kestrune could not reach " + unreachableReason_.toStdString() + "\nNothing was started there.");
        showCursor(false);
    }
    if (spawnOK) {
        // A new process: what the last one showed is no longer the pane's. Its first output
        // starts on a line of its own, not after the last line the ended one left.
        startOnFreshLine();
        forgetKeptScreen();
        stoppingAll = false;  // a process started since: the application stays
        adoptedProcess_ = false;
        showCursor(true);
        setStatus(Status::running());
        sendCurrentSize();
        // A fresh spawn's ring holds only this process's output: asking for it keeps whatever the
        // program printed before the stream was open, and the screen is not cleared for it.
        openAttach(true, false);
        return;
    }
    log::info(component, "spawn NOT ok for pane " + paneID_.toStdString() + " (status " + status_.describe() + ")");
    if (status_ == Status::idle()) setStatus(Status::exited(std::nullopt));
}

void TerminalHost::finishReattach() {
    launchInFlight_ = false;
    if (status_.isRunning()) return;
    setStatus(Status::running());
    // The size follows the replay (applyRealSizeAfterReplay), so the program redraws at it.
    attachAtDaemonSize();
}

void TerminalHost::reattach(std::optional<TerminalTranscriptContext> transcriptContext) {
    if (status_ != Status::idle() || launchInFlight_) return;
    pendingStart_ = {};
    loadTranscriptState(std::move(transcriptContext));
    intentionalDetach_ = false;
    lostDaemon_ = false;
    adoptedProcess_ = true;
    attachAnswered_ = std::make_shared<std::atomic<bool>>(false);
    setStatus(Status::running());
    attachAtDaemonSize();
}

QCoro::Task<> TerminalHost::attachAtDaemonSize() {
    QPointer<TerminalHost> self(this);
    std::shared_ptr<DaemonPTYClient> client = clientPointer();
    std::string paneID = paneID_.toStdString();
    struct Grid {
        int64_t first = 0, second = 0;  // rows, columns; 0 unknown
        int32_t pid = 0;
    };
    QFuture<Grid> work = onRequestPool(Grid{}, [client, paneID]() -> Grid {
        auto hello = client->hello();
        if (hello)
            for (const auto& p : hello->panes)
                if (p.paneID == paneID) return {p.rows, p.cols, p.pid};
        return {};
    });
    awaitingReplay_ = true;
    refreshChannel();
    Grid grid = co_await work;
    if (!self) co_return;
    awaitingReplay_ = false;
    refreshChannel();
    if (!status_.isRunning() || intentionalDetach_) co_return;
    if (!remoteClient_) processID_ = grid.pid;
    openAttach(true, true);
    replayAtSize(grid.first, grid.second);
}

void TerminalHost::replayAtSize(int64_t rows, int64_t cols) {
    // Output written for another width, replayed at this one, would wrap where it did not (a
    // shell's partial-line marks, blank lines): the screen takes the old size until the replay
    // is in. A size the daemon could not have (none, absurd) leaves the screen as it is.
    if (!replayRebuildsScreen_ || rows <= 0 || cols <= 0 || rows > 1000 || cols > 1000) return;
    terminalView_->emulator().resize(int(rows), int(cols));
    for (auto& view : extraViews_)
        if (view) view->emulator().resize(int(rows), int(cols));
}

void TerminalHost::sendCurrentSize() { viewResized(terminalView_->columns(), terminalView_->rows()); }

// MARK: - The output stream

void TerminalHost::closeAttach() {
    if (streamLive_) streamLive_->store(false);
    streamLive_.reset();
    // The reader may wait in the pump for the GUI thread to draw: woken first, it sees its stream
    // closed and ends, and close() waits for it.
    if (feedPump_) feedPump_->wake();
    if (attachStream_) attachStream_->close();
    attachStream_.reset();
}

void TerminalHost::openAttach(bool replay, bool resetScreen) {
    closeAttach();
    feedPump();
    // No chunk of the old stream is parsed into the screen reset below.
    feedPump_->stopParsing();
    takeParsedTranscript();
    feedPump_->clear();
    replayRebuildsScreen_ = replay && resetScreen;
    refreshChannel();
    if (replayRebuildsScreen_) {
        terminalView_->clearSelection();
        terminalView_->emulator().reset();
        for (auto& view : extraViews_)
            if (view) {
                view->clearSelection();
                view->emulator().reset();
            }
    }
    QPointer<TerminalHost> self(this);
    auto live = std::make_shared<std::atomic<bool>>(true);
    streamLive_ = live;
    // Bytes of the replay still to come; touched only on the stream's reader thread.
    auto replayLeft = std::make_shared<int64_t>(0);
    attachStream_ = client().attach(
        paneID_.toStdString(), replay,
        // The shared reader never waits: a pane whose output outruns its drawing pauses its own
        // stream until the pump has room again.
        [pump = feedPump_, live, replayLeft](std::string_view bytes) {
            if (!live->load()) return true;
            bool room = true;
            if (*replayLeft > 0) {
                size_t n = std::min(bytes.size(), static_cast<size_t>(*replayLeft));
                room = pump->offer(bytes.substr(0, n), true);
                *replayLeft -= static_cast<int64_t>(n);
                if (*replayLeft == 0) pump->endReplay();
                bytes.remove_prefix(n);
            }
            if (!bytes.empty()) room = pump->offer(bytes, false);
            return room;
        },
        [self] { onMain(self, [](TerminalHost& host) { host.handleStreamEOF(); }); },
        [pump = feedPump_, live, replayLeft, answered = attachAnswered_](int64_t replayBytes) {
            answered->store(true);
            *replayLeft = replayBytes;
            if (replayBytes == 0 && live->load()) pump->endReplay();
        });
    if (attachStream_) {
        std::weak_ptr<PTYAttachStream> stream = attachStream_;
        feedPump_->setOnRoom([stream] {
            if (auto s = stream.lock()) s->resume();
        });
        updateParsing();
        // A pause asked before the line above finds room now, or with the next drain.
        if (feedPump_->bufferedBytes() < TerminalFeedPump::kHighWater) attachStream_->resume();
        log::info(component, "attached pane " + paneID_.toStdString() + " replay=" + (replay ? "true" : "false"));
    }
    else {
        log::info(component, "attach FAILED for pane " + paneID_.toStdString());
        // Asked again as a lost stream is: a remote pane whose tunnel is not up yet, a local one
        // the daemon listed but does not hand over (it, or its daemon, is ending). Neither stays
        // "running" with nothing behind it.
        QTimer::singleShot(remoteClient_ ? 1000 : 250, this, [this] {
            if (!attachStream_ && !checkingLostStream_) handleStreamEOF();
        });
    }
}

void TerminalHost::applyBatch(TerminalFeedPump::Batch batch) {
    // Only a replay that rebuilds a reset screen holds queries that were answered before.
    size_t replayed = replayRebuildsScreen_ ? std::min(batch.replayBytes, batch.bytes.size()) : 0;
    if (replayed > 0) feedFromDaemon(batch.bytes.substr(0, replayed), true);
    if (replayed < batch.bytes.size()) feedFromDaemon(replayed ? batch.bytes.substr(replayed) : batch.bytes, false);
    if (batch.replayEnded && replayRebuildsScreen_) {
        replayRebuildsScreen_ = false;
        applyRealSizeAfterReplay();
        refreshChannel();
    }
    screenChanged(true);
}

void TerminalHost::applyRealSizeAfterReplay() {
    // The replay may have left the margins of an older size; the emulator takes the view's size
    // first, then the process is told, so what it redraws lands on a screen of that size.
    auto takeViewSize = [](TerminalView& view) {
        const QSize grid = view.itemGrid();
        view.emulator().resize(grid.height(), grid.width());
    };
    takeViewSize(*terminalView_);
    for (auto& view : extraViews_)
        if (view) takeViewSize(*view);
    if (std::exchange(redrawAfterReplay_, false) && status_.isRunning() && terminalView_->rows() > 1) {
        // The replay holds only the ring's last bytes: a full-screen program that drew its
        // screen long ago shows little of it. A size that changes and comes back makes it
        // draw everything again (the same size again would send no signal). Apart, so that a
        // program reading its size at the first signal hears the second.
        viewResized(terminalView_->columns(), terminalView_->rows() - 1);
        QTimer::singleShot(100, this, [this] { sendCurrentSize(); });
        return;
    }
    sendCurrentSize();
}

void TerminalHost::feedFromDaemon(const std::string& bytes, bool replayed) {
    if (loggedFeeds_ <= 2) {
        ++loggedFeeds_;
        log::info(component, "feed pane " + paneID_.toStdString() + " bytes=" + std::to_string(bytes.size()) +
                                 " rows=" + std::to_string(terminalView_->rows()) +
                                 " cols=" + std::to_string(terminalView_->columns()) +
                                 " window=" + (terminalView_->window() ? "yes" : "nil"));
    }
    auto feedView = [&](PaneTerminalView& view) {
        if (replayed) view.emulator().feedWithoutReplies(bytes);
        else view.feed(bytes);
    };
    feedView(*terminalView_);
    for (auto& view : extraViews_)
        if (view) feedView(*view);
    // A submit waits for the program to answer its text.
    if (!replayed) channel_->noteOutput(terminalView_->emulator().bracketedPaste());
    if (!replayed) scheduleRunningKeep();
    // Decoded only when a transcript is kept: a flood costs no conversion otherwise.
    if (capturesTranscript()) recordTranscriptChunk(bytes);
}

void TerminalHost::outputParsed() {
    // As after each chunk fed here, once for all the chunks of a drain.
    channel_->noteOutput(terminalView_->emulator().bracketedPaste());
    scheduleRunningKeep();
    takeParsedTranscript();
    screenChanged(true);
}

void TerminalHost::takeParsedTranscript() {
    std::string bytes;
    bool skipped = false;
    {
        std::lock_guard lock(parsedOutput_->mutex);
        bytes.swap(parsedOutput_->transcript);
        skipped = std::exchange(parsedOutput_->skipped, false);
    }
    if (skipped) {
        transcriptBatch_.clear();
        capture_->skipped.store(true);
    }
    if (!bytes.empty() && capturesTranscript()) recordTranscriptChunk(bytes);
}

void TerminalHost::updateParsing() {
    if (!feedPump_) return;
    // Every view of the pane is fed the same output: with more than one, all of it is fed here.
    const bool wanted = attachStream_ && std::none_of(extraViews_.begin(), extraViews_.end(), [](const auto& v) { return bool(v); });
    if (wanted == feedPump_->parsing()) return;
    if (!wanted) {
        // What was parsed goes to the transcript before what is fed here from now on.
        feedPump_->stopParsing();
        takeParsedTranscript();
        return;
    }
    TerminalEmulator* emulator = &terminalView_->emulator();
    QPointer<TerminalHost> self(this);
    feedPump_->parseOn(
        parserThread(),
        [emulator, out = parsedOutput_](std::string_view bytes) {
            emulator->feedQueued(bytes);
            if (!out->capture.load()) return;
            std::lock_guard lock(out->mutex);
            if (out->transcript.size() >= transcriptBacklogLimit) {
                out->transcript.clear();
                out->skipped = true;
            }
            out->transcript.append(bytes);
        },
        [self] {
            if (self) self->outputParsed();
        });
}

void TerminalHost::addView(PaneTerminalView* view) {
    if (!view || view == terminalView_.get()) return;
    removeView(view);
    extraViews_.emplace_back(view);
    view->setHost(this);
    updateParsing();
}

void TerminalHost::removeView(PaneTerminalView* view) {
    std::erase_if(extraViews_, [view](const QPointer<PaneTerminalView>& v) { return !v || v == view; });
    if (focusedView_ == view) focusedView_ = nullptr;
    updateParsing();
}

void TerminalHost::viewFocusChanged(PaneTerminalView* view, bool focused) {
    if (focused) focusedView_ = view;
    else if (focusedView_ == view) focusedView_ = nullptr;
}

PaneTerminalView* TerminalHost::answeringView() const {
    if (focusedView_) return focusedView_;
    for (auto it = extraViews_.rbegin(); it != extraViews_.rend(); ++it)
        if (*it) return *it;
    return terminalView_.get();
}

void TerminalHost::handleStreamEOF() {
    if (intentionalDetach_ || !status_.isRunning()) return;
    checkLostStream();
}

QCoro::Task<> TerminalHost::checkLostStream() {
    QPointer<TerminalHost> self(this);
    std::shared_ptr<DaemonPTYClient> client = clientPointer();
    std::string paneID = paneID_.toStdString();
    // The pane's state in the daemon: nothing when it is not listed or the daemon cannot be asked.
    struct Found {
        bool answered = false;
        std::optional<PTYPaneInfo> pane;
    };
    checkingLostStream_ = true;
    QFuture<Found> work = onRequestPool(Found{}, [client, paneID]() -> Found {
        auto hello = client->hello();
        Found found{hello.has_value(), std::nullopt};
        if (hello)
            for (const auto& p : hello->panes)
                if (p.paneID == paneID) found.pane = p;
        return found;
    });
    Found found = co_await work;
    if (!self) co_return;
    checkingLostStream_ = false;
    if (intentionalDetach_ || !status_.isRunning()) {
        dropHeldInput();
        setReconnecting(false);
        co_return;
    }
    const std::optional<PTYPaneInfo>& pane = found.pane;
    if (!found.answered && remoteClient_) {
        // The tunnel is down, not the pane: it waits for the host's daemon to answer again.
        setReconnecting(true);
        co_return;
    }
    if (!found.answered) lostDaemon_ = true;
    const bool wasReconnecting = reconnecting_;
    setReconnecting(false);
    if (pane && pane->running) {
        openAttach(true, true);
        redrawAfterReplay_ = wasReconnecting;
        replayAtSize(pane->rows, pane->cols);
        if (wasReconnecting) flushHeldInput();
        if (wasReconnecting && std::exchange(keysInDoubt_, false)) showNotice(keysInDoubtText());
        co_return;
    }
    dropHeldInput();
    if (adoptedProcess_ && !attachAnswered_->load() && !remoteClient_) {
        // Adopted, and gone before any of it was handed over: what it showed last is what was
        // kept when it ended (by "Quit and Stop All Agents", say), not this blank screen.
        showEndedUnadopted(pane ? pane->exitCode : std::nullopt);
        co_return;
    }
    markExited(pane ? pane->exitCode : std::nullopt);
}

void TerminalHost::showEndedUnadopted(std::optional<int32_t> code) {
    auto kept = EndedScreenStore::load(EndedScreenStore::defaultFolder(), paneID_.toStdString());
    // Kept while it ran, it says nothing of how it ended.
    if (kept && kept->whileRunning && code) kept.reset();
    adoptedProcess_ = false;
    status_ = Status::idle();  // not told: it goes on to ended at once
    showEnded(code ? code : kept ? kept->exitCode : std::nullopt, kept ? &*kept : nullptr);
}

void TerminalHost::markExited(std::optional<int32_t> code) {
    if (!status_.isRunning()) return;
    takeParsedTranscript();
    if (capturesTranscript()) {
        // The output queued so far is assembled first (the backlog is bounded); then the worker
        // is idle and only this thread queues, so the unfinished line is taken here.
        handOffTranscript();
        captureQueue_->drain();
        capture_->finish();
    }
    postPendingTranscript();
    // An ended process takes no keys: no cursor stands in its terminal.
    showCursor(false);
    setStatus(Status::exited(code));
    keepScreen(false);
}

void TerminalHost::keepScreen(bool stoppedWithApp) {
    // A remote host's daemon keeps its own panes; only this machine's are kept here.
    if (remoteClient_) return;
    keepTimer_->stop();
    const TerminalEmulator& screen = terminalView_->emulator();
    // A process still running (a stop keeps it first) says where it is; an ended one was last
    // asked while it ran.
    const std::string folder = status_.isRunning() ? processFolder(processID_) : std::string();
    std::lock_guard lock(keptSlot_->mutex);
    ++keptSlot_->generation;
    if (!folder.empty()) keptSlot_->folder = folder;
    EndedScreenStore::keep(EndedScreenStore::defaultFolder(), paneID_.toStdString(),
                           {status_.exitCode, stoppedWithApp || stoppingAll, screen.lastLines(EndedScreenStore::keptLines),
                            screen.rows(), screen.cols(), keptSlot_->folder});
}

void TerminalHost::scheduleRunningKeep() {
    if (remoteClient_ || !status_.isRunning() || keepTimer_->isActive()) return;
    keepTimer_->start();
}

void TerminalHost::keepRunningScreen() {
    // Once "Quit and Stop All Agents" kept the screens, they are its.
    if (remoteClient_ || !status_.isRunning() || stoppingAll) return;
    const TerminalEmulator& screen = terminalView_->emulator();
    EndedScreenStore::Kept kept{std::nullopt, false, screen.lastLines(EndedScreenStore::keptLines), screen.rows(),
                                screen.cols(), {}, true};
    uint64_t generation = 0;
    {
        std::lock_guard lock(keptSlot_->mutex);
        generation = keptSlot_->generation;
    }
    keepQueue_->async([slot = keptSlot_, folder = EndedScreenStore::defaultFolder(), paneID = paneID_.toStdString(),
                       pid = processID_, generation, kept = std::move(kept)]() mutable {
        const std::string where = processFolder(pid);
        std::lock_guard lock(slot->mutex);
        if (slot->generation != generation) return;
        if (!where.empty()) slot->folder = where;
        kept.folder = slot->folder;
        EndedScreenStore::keep(folder, paneID, kept);
    });
}

void TerminalHost::forgetKeptScreen() {
    if (remoteClient_) return;
    keepTimer_->stop();
    std::lock_guard lock(keptSlot_->mutex);
    ++keptSlot_->generation;
    keptSlot_->folder.clear();
    EndedScreenStore::forget(EndedScreenStore::defaultFolder(), paneID_.toStdString());
}

void TerminalHost::keepScreensOfRunningPanes() {
    stoppingAll = true;
    for (TerminalHost* host : allHosts())
        if (host->status_.isRunning()) host->keepScreen(true);
}

bool TerminalHost::RemoteStops::wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return done.wait_for(lock, limit, [this] { return pending == 0; });
}

std::shared_ptr<TerminalHost::RemoteStops> TerminalHost::stopRemotePanes() {
    auto stops = std::make_shared<RemoteStops>();
    for (TerminalHost* host : allHosts()) {
        if (!host->remoteClient_ || !host->status_.isRunning()) continue;
        {
            std::lock_guard lock(stops->mutex);
            ++stops->pending;
        }
        host->stopAsked_ = true;
        PTYKillParams params{host->paneID_.toStdString(), "term"};
        host->queueRequest([params, stops](DaemonPTYClient& c, DaemonControlConnection& k) {
            (void)k.call<PTYDaemonMethod::kill>(c.control(), params);
            std::lock_guard lock(stops->mutex);
            --stops->pending;
            stops->done.notify_all();
        });
    }
    return stops;
}

void TerminalHost::showCursor(bool shown) {
    const std::string mode = shown ? "\x1b[?25h" : "\x1b[?25l";
    terminalView_->emulator().feedWithoutReplies(mode);
    for (auto& view : extraViews_)
        if (view) view->emulator().feedWithoutReplies(mode);
    terminalView_->update();
}

TerminalFeedPump& TerminalHost::feedPump() {
    if (!feedPump_) {
        QPointer<TerminalHost> self(this);
        feedPump_ = std::make_shared<TerminalFeedPump>(QtScheduler::shared(), [self](TerminalFeedPump::Batch batch) {
            if (self) self->applyBatch(std::move(batch));
        });
    }
    return *feedPump_;
}

// MARK: - Input and control

void TerminalHost::queueRequest(std::function<void(DaemonPTYClient&, DaemonControlConnection&)> request) {
    std::shared_ptr<DaemonPTYClient> client = clientPointer();
    rpcQueue_->async([client, control = control_, request = std::move(request)] { request(*client, *control); });
}

namespace {
// Typed keys the daemon refused are told on the pane.
void tellRefusal(const std::shared_ptr<TerminalHostChannel>& channel, const Result<std::string, AutomationClient::ClientError>& line) {
    auto answer = AutomationClient::decodeReply<OKResult>(line);
    if (answer) return;
    const auto& e = answer.error();
    if (auto refusal = TerminalHostChannel::refusalOf(false, e.kind == AutomationClient::ClientError::Kind::rpc ? e.message : "",
                                                      e.caseName()))
        channel->reportRefusal(*refusal);
}
}  // namespace

void TerminalHost::write(std::string bytes) {
    if (!status_.isRunning() || bytes.empty()) return;
    // A program being stopped may already have given its terminal back: the terminal would echo
    // what reaches it now (a focus report as "^[[I") onto the screen that is kept.
    if (stopAsked_ || stoppingAll) return;
    const uint64_t seq = ++inputSeq_;
    if (reconnecting_) {
        holdInput({std::move(bytes), false, {}, seq});
        return;
    }
    PTYWriteParams params{paneID_.toStdString(), base64::encode(bytes)};
    // Typed keys go out from here when nothing is ahead of them on the pane's queue: a hop to a
    // pool thread costs an echo its wake-up, which on a busy machine is many milliseconds. The
    // answer is read on the queue, before anything queued after this.
    std::shared_ptr<DaemonPTYClient> client = clientPointer();
    const std::string line = AutomationClient::requestLine(rawValue(PTYDaemonMethod::write), params);
    auto control = control_;
    auto channel = channel_;
    // A remote pane's keys outlive a lost tunnel: keys that never reached its forward are sent
    // again once the host is back; keys lost with the connection are said to be in doubt.
    std::function<void(const Result<std::string, AutomationClient::ClientError>&)> answered;
    if (remoteClient_) {
        answered = [self = QPointer<TerminalHost>(this), channel, bytes, seq](
                       const Result<std::string, AutomationClient::ClientError>& answer) {
            using Kind = AutomationClient::ClientError::Kind;
            if (answer || (answer.error().kind != Kind::socketUnavailable && answer.error().kind != Kind::io))
                return tellRefusal(channel, answer);
            const bool unsent = answer.error().kind == Kind::socketUnavailable;
            onMain(self, [bytes, seq, unsent](TerminalHost& host) { host.inputNotDelivered(bytes, seq, unsent); });
        };
    } else {
        answered = [channel](const Result<std::string, AutomationClient::ClientError>& answer) { tellRefusal(channel, answer); };
    }
    if (rpcQueue_->startHere([&] { return control->sendWithoutWaiting(client->control(), line); },
                             [control, answered] { answered(control->awaitAnswer()); }))
        return;
    queueRequest([params, answered](DaemonPTYClient& c, DaemonControlConnection& k) {
        answered(k.rawCall(c.control(), AutomationClient::requestLine(rawValue(PTYDaemonMethod::write), params)));
    });
}

QString TerminalHost::keysInDoubtText() const {
    return QStringLiteral("%1 stopped answering while keys were on their way: what was typed just before may not "
                          "have arrived. Check the screen.").arg(hostLabel());
}

void TerminalHost::holdInput(HeldInput input) {
    // In the order it was typed: keys handed back by a lost tunnel go before those typed since.
    auto at = std::find_if(heldInput_.begin(), heldInput_.end(), [&](const HeldInput& h) { return h.seq > input.seq; });
    heldInput_.insert(at, std::move(input));
}

void TerminalHost::inputNotDelivered(const std::string& bytes, uint64_t seq, bool unsent) {
    if (!status_.isRunning() || intentionalDetach_) return;
    if (!unsent) {
        // Said now and again when the pane is back, where the user looks for it.
        keysInDoubt_ = true;
        showNotice(keysInDoubtText());
        return;
    }
    // Never sent: held, in its place, until the pane is attached again.
    holdInput({bytes, false, {}, seq});
    if (!reconnecting_) setReconnecting(true);
}

void TerminalHost::sendText(const std::string& text, bool submit, TerminalHostChannel::Delivery delivered) {
    if (!status_.isRunning()) {
        if (delivered) delivered(std::string("the pane's process is not running"));
        return;
    }
    // Queued before anything the note sets off (a notice waiting for an empty line).
    if (reconnecting_)
        holdInput({text, submit, std::move(delivered), ++inputSeq_});
    else
        channel_->queueText(clientPointer(), text, submit, std::move(delivered));
    noteInput(text, submit);
}

std::function<bool(const QString&)>& TerminalHost::questionHook() {
    static std::function<bool(const QString&)> hook;
    return hook;
}

void TerminalHost::noteInput(std::string_view bytes, bool submit, bool pasted) {
    // No byte reached the program: nothing was typed, nor any question answered.
    if (bytes.empty() && !submit) return;
    const bool wasEmpty = typedLine_.empty();
    bool submitted = false;
    // "1" in the program's menu is its answer, no text on the line a notice waits to find empty.
    if (auto& asking = questionHook(); !asking || !asking(paneID_)) {
        submitted = typedLine_.feed(bytes);
        if (submit) submitted = typedLine_.submit() || submitted;
    }
    if (auto& hook = PaneTerminalView::inputHook(); hook && (submitted || !pasted)) hook(paneID_, submitted);
    // A submitted line is a turn: what waits for an empty line waits for its end instead.
    if (typedLine_.empty() != wasEmpty && !submitted) Q_EMIT inputLineChanged();
}

bool TerminalHost::bracketedPaste() const { return terminalView_->emulator().bracketedPaste(); }

void TerminalHost::viewGridChanged() {
    if (screenKept_ && !keptText_.empty() && !reshowingKept_ && status_.kind == Status::Kind::exited) {
        reshowingKept_ = true;
        showKeptScreen(*terminalView_);
        reshowingKept_ = false;
    }
    screenChanged(false);
}

void TerminalHost::viewResized(int cols, int rows) {
    screenChanged(false);
    if (!status_.isRunning() || cols <= 0 || rows <= 0) return;
    PTYResizeParams params{paneID_.toStdString(), cols, rows};
    queueRequest([params](DaemonPTYClient& c, DaemonControlConnection& k) {
        (void)k.call<PTYDaemonMethod::resize>(c.control(), params);
    });
}

void TerminalHost::stop() {
    if (!status_.isRunning()) return;
    stopAsked_ = true;
    PTYKillParams params{paneID_.toStdString(), "term"};
    queueRequest([params](DaemonPTYClient& c, DaemonControlConnection& k) {
        (void)k.call<PTYDaemonMethod::kill>(c.control(), params);
    });
}

void TerminalHost::teardown() {
    intentionalDetach_ = true;
    pendingStart_ = {};
    forgetKeptScreen();
    dropHeldInput();
    setReconnecting(false);
    closeAttach();
    PTYCloseParams params{paneID_.toStdString()};
    queueRequest([params](DaemonPTYClient& c, DaemonControlConnection& k) {
        (void)k.call<PTYDaemonMethod::close>(c.control(), params);
        k.close();  // the pane is gone: nothing more goes on this connection
    });
    if (status_.isRunning()) setStatus(Status::idle());
}

bool TerminalHost::endWithDaemon(bool believedAlive) {
    if (remoteClient_) return false;
    if (std::exchange(lostDaemon_, false)) return true;
    if (status_.isRunning()) {
        closeAttach();
        markExited(std::nullopt);
        return true;
    }
    if (status_ == Status::idle() && believedAlive && !launchInFlight_) {
        showCursor(false);
        setStatus(Status::exited(std::nullopt));
        return true;
    }
    return false;
}

void TerminalHost::showEnded(std::optional<int32_t> exitCode, const EndedScreenStore::Kept* kept) {
    if (status_ != Status::idle() || launchInFlight_) return;
    keptText_.clear();
    keptFolder_ = kept ? kept->folder : std::string();
    if (kept && !kept->lines.empty()) {
        // Kept as text: nothing in it may act on the terminal.
        keptText_ = EndedScreenStore::screenText(*kept);
        keptRows_ = kept->rows;
        keptCols_ = kept->cols;
        showKeptScreen(*terminalView_);
        for (auto& view : extraViews_)
            if (view) showKeptScreen(*view);
    }
    showCursor(false);
    endedBeforeRestart_ = true;
    screenKept_ = kept && !kept->lines.empty();
    stoppedWithApp_ = kept && kept->stoppedWithApp;
    setStatus(Status::exited(exitCode));
}

void TerminalHost::showKeptScreen(TerminalView& view) {
    // Drawn at the width it was kept at, then cut to the view's: fed at another, its long lines
    // would wrap where they did not. Drawn afresh at each size the view takes while it shows it,
    // so that a size passed on the way (a layout settling) cuts nothing for good.
    TerminalEmulator& screen = view.emulator();
    screen.reset();
    if (keptRows_ > 0 && keptCols_ > 0) screen.resize(keptRows_, keptCols_);
    screen.feedWithoutReplies(keptText_);
    screen.feedWithoutReplies("\x1b[?25l");
    if (view.window()) {
        const QSize grid = view.itemGrid();
        screen.resize(grid.height(), grid.width());
    } else if (keptRows_ > 0 && keptCols_ > 0) {
        // Not laid out yet: until it is, the item holds the kept grid.
        view.setSize(QSizeF(view.sizeForGrid(keptCols_, keptRows_)));
    }
}

void TerminalHost::dropAttachForTest() { closeAttach(); }

void TerminalHost::detachIntentionallyForTest() {
    intentionalDetach_ = true;
    closeAttach();
}

void TerminalHost::drainRequestsForTest() { rpcQueue_->drain(); }

std::string TerminalHost::readScreen(int lines) const {
    if (lines <= 0) return "";
    return TerminalHostChannel::tail(terminalView_->emulator().screenTail(lines), lines);
}

std::string TerminalHost::shareScreen(int lines) {
    channel_->markWanted();
    TerminalHostChannel::Screen screen = terminalView_->emulator().screenLines();
    std::string text = TerminalHostChannel::tail(screen, lines);
    if (channel_->isLive()) publishScreen(std::move(screen));
    return text;
}

// MARK: - Transcript

void TerminalHost::recordTranscriptChunk(const std::string& bytes) {
    if (!capturesTranscript()) return;
    transcriptBatch_ += bytes;
    if (transcriptBatch_.size() >= transcriptBatchBytes) {
        handOffTranscript();
        return;
    }
    if (transcriptHandOffPosted_) return;
    // Queued behind the drain in progress, ahead of the next one: every chunk of this drain goes
    // in one hand-off, in order.
    transcriptHandOffPosted_ = true;
    QPointer<TerminalHost> self(this);
    QtScheduler::shared().post([self] {
        if (self) self->handOffTranscript();
    });
}

void TerminalHost::handOffTranscript() {
    transcriptHandOffPosted_ = false;
    if (transcriptBatch_.empty()) return;
    std::string bytes = std::exchange(transcriptBatch_, {});
    auto capture = capture_;
    if (capture->queuedBytes.load() > transcriptBacklogLimit) {
        capture->skipped.store(true);
        return;
    }
    capture->queuedBytes += bytes.size();
    if (!capture->post(bytes)) return;
    ++transcriptHandOffs_;
    QPointer<TerminalHost> self(this);
    captureQueue_->async([capture, self] {
        const std::string batch = capture->takeInbox();
        capture->queuedBytes -= batch.size();
        if (capture->take(batch))
            QMetaObject::invokeMethod(QCoreApplication::instance(), [self] {
                if (self) self->transcriptLinesWaiting();
            }, Qt::QueuedConnection);
    });
}

void TerminalHost::holdTranscriptCaptureForTest(std::shared_future<void> until) {
    captureQueue_->async([until] { until.wait(); });
}

void TerminalHost::drainTranscriptCaptureForTest() { captureQueue_->drain(); }

void TerminalHost::transcriptLinesWaiting() {
    if (transcriptFlushScheduled_) return;
    transcriptFlushScheduled_ = true;
    scheduleTranscriptFlush();
}

void TerminalHost::scheduleTranscriptFlush() {
    QPointer<TerminalHost> self(this);
    QtScheduler::shared().postAfter(transcriptFlushDelay, [self] {
        if (!self) return;
        self->transcriptFlushScheduled_ = false;
        self->postPendingTranscript();
    });
}

void TerminalHost::postPendingTranscript() {
    capture_->takeLines(pendingTranscriptLines_);
    if (pendingTranscriptLines_.empty()) return;
    std::string text;
    for (size_t i = 0; i < pendingTranscriptLines_.size(); ++i) {
        if (i) text.push_back('\n');
        text += pendingTranscriptLines_[i];
    }
    pendingTranscriptLines_.clear();
    recordTranscriptLine(text);
}

void TerminalHost::recordTranscriptLine(const std::string& text) {
    if (!transcriptContext_ || !transcriptMemoryConfig_) return;
    const TerminalTranscriptContext& c = *transcriptContext_;
    MemoryServerConfig::Body body{
        {"session_id", c.sessionID}, {"project", c.project}, {"pane_id", c.paneID},   {"pane_name", c.paneName},
        {"tab_id", c.tabID},         {"agent", c.agent},     {"role", "assistant"},  {"content", text},
    };
    MemoryServerConfig config = *transcriptMemoryConfig_;
    // Batches are posted one after another on the pool, never on a thread of their own.
    transcriptQueue_->async([config, body = std::move(body)] { (void)config.post("/session-message", body); });
}

}  // namespace kestrune
