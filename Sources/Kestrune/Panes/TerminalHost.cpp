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
#include "Panes/TerminalHostParts.h"
#include "Platform/PoolWork.h"
#include "Platform/QtScheduler.h"
#include "Remote/SSHTunnel.h"
#include "Support/DescriptorLimit.h"
#include "Support/Log.h"

extern char** environ;

namespace kestrune {

using terminal_host::allHosts;
using terminal_host::component;
using terminal_host::onMain;
using terminal_host::onRequestPool;
using terminal_host::stoppingAll;

namespace {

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

// Output parsed off the GUI thread that the transcript still has to take.
struct TerminalHost::ParsedOutput {
    std::atomic<bool> capture{false};
    std::mutex mutex;
    std::string transcript;
    bool skipped = false;  // some was left out: the transcript's partial line is not the program's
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
        endedBeforeRestart_ = screenKept_ = stoppedWithApp_ = keptPending_ = false;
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
    startLine_.reset();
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
    if (outcome == LaunchOutcome::notSpawned) {
        // The screen kept the size the program was to start at; nothing will mark another, and
        // why nothing started is written at the view's size.
        terminalView_->applyItemGrid();
        for (auto& view : extraViews_)
            if (view) view->applyItemGrid();
    }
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
        {
            const TerminalEmulator& screen = terminalView_->emulator();
            startLine_ = static_cast<int64_t>(screen.scrollbackCount()) + screen.cursorRow();
        }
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

void TerminalHost::sendCurrentSize() {
    const QSize grid = terminalView_->itemGrid();
    viewResized(grid.width(), grid.height());
}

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
    if (!batch.bytes.empty()) Q_EMIT outputShown();
}

void TerminalHost::applyRealSizeAfterReplay() {
    // A running program is told the view's size, and the screen takes it at the daemon's mark of
    // it, where the program's output for it starts. Nothing more comes for an ended one.
    if (!status_.isRunning()) {
        terminalView_->applyItemGrid();
        for (auto& view : extraViews_)
            if (view) view->applyItemGrid();
        return;
    }
    // A remote daemon may mark no sizes (see PaneTerminalView::tellSize).
    if (remoteClient_) {
        auto takeViewSize = [](TerminalView& view) {
            const QSize grid = view.itemGrid();
            view.emulator().resize(grid.height(), grid.width());
        };
        takeViewSize(*terminalView_);
        for (auto& view : extraViews_)
            if (view) takeViewSize(*view);
    }
    // The margins of the replay's last size go with a size mark, even of the same size.
    const QSize grid = terminalView_->itemGrid();
    if (std::exchange(redrawAfterReplay_, false) && grid.height() > 1) {
        // The replay holds only the ring's last bytes: a full-screen program that drew its
        // screen long ago shows little of it. A size that changes and comes back makes it
        // draw everything again (the same size again would send no signal). Apart, so that a
        // program reading its size at the first signal hears the second.
        viewResized(grid.width(), grid.height() - 1);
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
    Q_EMIT outputShown();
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

void TerminalHost::dropAttachForTest() { closeAttach(); }

void TerminalHost::detachIntentionallyForTest() {
    intentionalDetach_ = true;
    closeAttach();
}

void TerminalHost::drainRequestsForTest() { rpcQueue_->drain(); }

void TerminalHost::holdRequestsForTest(std::shared_future<void> until) {
    rpcQueue_->async([until] { until.wait(); });
}

std::string TerminalHost::readScreen(int lines) const {
    if (lines <= 0) return "";
    return TerminalHostChannel::tail(terminalView_->emulator().screenTail(lines), lines);
}

std::vector<std::string> TerminalHost::linesSinceStart(int limit) const {
    if (!startLine_ || limit <= 0) return {};
    const TerminalEmulator& screen = terminalView_->emulator();
    const int64_t scrolled = static_cast<int64_t>(screen.scrollbackCount());
    // Scroll-back full, its oldest rows go and the count stands: the start reads as later than it
    // was, so fewer of its rows are read, never an earlier one.
    int64_t first = std::max(*startLine_ - scrolled, -scrolled);
    int64_t end = screen.rows();
    while (end > first && end > 0 && screen.lineText(static_cast<int>(end - 1)).empty()) --end;
    first = std::max(first, end - limit);
    std::vector<std::string> lines;
    for (int64_t r = first; r < end; ++r) lines.push_back(screen.lineText(static_cast<int>(r)));
    return lines;
}

std::string TerminalHost::shareScreen(int lines) {
    channel_->markWanted();
    TerminalHostChannel::Screen screen = terminalView_->emulator().screenLines();
    std::string text = TerminalHostChannel::tail(screen, lines);
    if (channel_->isLive()) publishScreen(std::move(screen));
    return text;
}

}  // namespace kestrune
