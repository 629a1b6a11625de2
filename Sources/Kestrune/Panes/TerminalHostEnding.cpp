// How a terminal host's process ends: a lost stream, an exit, a stop or a close, and the screen
// kept of it for the next start.
#include "Panes/TerminalHost.h"

#include "DaemonWire/DaemonControlConnection.h"
#include "DaemonWire/DaemonPTYClient.h"
#include "Panes/PaneTerminalView.h"
#include "Panes/TerminalHostParts.h"
#include "Remote/RemotePaneCloses.h"
#include "Remote/SSHTunnel.h"

namespace kestrune {

using terminal_host::allHosts;
using terminal_host::onRequestPool;
using terminal_host::processFolder;
using terminal_host::stoppingAll;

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
        std::optional<EndedScreenStore::Kept> kept;
    };
    checkingLostStream_ = true;
    // An adopted process gone: what it showed last may be shown, read here too.
    const bool mayShowKept = adoptedProcess_ && !remoteClient_;
    QFuture<Found> work = onRequestPool(Found{}, [client, paneID, mayShowKept]() -> Found {
        auto hello = client->hello();
        Found found{hello.has_value(), std::nullopt, std::nullopt};
        if (hello)
            for (const auto& p : hello->panes)
                if (p.paneID == paneID) found.pane = p;
        if (mayShowKept && !(found.pane && found.pane->running))
            found.kept = EndedScreenStore::load(EndedScreenStore::defaultFolder(), paneID);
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
        showEndedUnadopted(pane ? pane->exitCode : std::nullopt, std::move(found.kept));
        co_return;
    }
    markExited(pane ? pane->exitCode : std::nullopt);
}

void TerminalHost::showEndedUnadopted(std::optional<int32_t> code, std::optional<EndedScreenStore::Kept> kept) {
    // Kept while it ran, it says nothing of how it ended.
    if (kept && kept->whileRunning && code) kept.reset();
    adoptedProcess_ = false;
    status_ = Status::idle();  // not told: it goes on to ended at once
    showEnded(code ? code : kept ? kept->exitCode : std::nullopt, kept ? &*kept : nullptr);
}

void TerminalHost::markExited(std::optional<int32_t> code) {
    if (!status_.isRunning()) return;
    // What it said as it ended is on the screen before anything reads the end: a reader of its
    // last words (a session it no longer has, a store in use) must not read the lines before.
    if (feedPump_) feedPump_->drainNow();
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

void TerminalHost::keepScreen(bool stoppedWithApp, const std::shared_ptr<Pending>& pending) {
    // A remote host's daemon keeps its own panes; only this machine's are kept here.
    if (remoteClient_) return;
    keepTimer_->stop();
    const TerminalEmulator& screen = terminalView_->emulator();
    EndedScreenStore::Kept kept{status_.exitCode, stoppedWithApp || stoppingAll, screen.lastLines(EndedScreenStore::keptLines),
                                screen.rows(), screen.cols(), {}};
    // A process still running (a stop keeps it first) says where it is; an ended one was last
    // asked while it ran.
    const int32_t pid = status_.isRunning() ? processID_ : 0;
    // A file of up to megabytes (every screen at once while "Quit and Stop All Agents" runs) and
    // the window is to answer: what it shows is taken here, the file is written in this pane's
    // order on the pool. A process being stopped is asked where it is now, before it goes.
    // The slot's lock is not taken here: a write on the pool holds it.
    const std::string stoppedIn = pid && !stoppingAll ? processFolder(pid) : std::string();
    const uint64_t generation = ++keptSlot_->generation;
    if (pending) pending->add();
    keepQueue_->async([slot = keptSlot_, folder = EndedScreenStore::defaultFolder(), paneID = paneID_.toStdString(),
                       pid = stoppingAll ? pid : 0, stoppedIn, generation, kept = std::move(kept), pending]() mutable {
        struct Told {
            const std::shared_ptr<Pending>& pending;
            ~Told() {
                if (pending) pending->finish();
            }
        } told{pending};
        const std::string where = pid ? processFolder(pid) : stoppedIn;
        std::lock_guard lock(slot->mutex);
        if (slot->generation != generation) return;
        if (!where.empty()) slot->folder = where;
        kept.folder = slot->folder;
        EndedScreenStore::keep(folder, paneID, kept);
    });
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
    keptPending_ = false;
    if (remoteClient_) return;
    keepTimer_->stop();
    std::lock_guard lock(keptSlot_->mutex);
    ++keptSlot_->generation;
    keptSlot_->folder.clear();
    EndedScreenStore::forget(EndedScreenStore::defaultFolder(), paneID_.toStdString());
}

std::shared_ptr<TerminalHost::Pending> TerminalHost::keepScreensOfRunningPanes() {
    stoppingAll = true;
    auto writes = std::make_shared<Pending>();
    for (TerminalHost* host : allHosts())
        if (host->status_.isRunning()) host->keepScreen(true, writes);
    return writes;
}

bool TerminalHost::Pending::wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return done.wait_for(lock, limit, [this] { return pending == 0; });
}

void TerminalHost::Pending::add() {
    std::lock_guard lock(mutex);
    ++pending;
}

void TerminalHost::Pending::finish() {
    std::lock_guard lock(mutex);
    --pending;
    done.notify_all();
}

std::shared_ptr<TerminalHost::Pending> TerminalHost::stopRemotePanes() {
    auto stops = std::make_shared<Pending>();
    for (TerminalHost* host : allHosts()) {
        if (!host->remoteClient_ || !host->status_.isRunning()) continue;
        stops->add();
        host->stopAsked_ = true;
        PTYKillParams params{host->paneID_.toStdString(), "term"};
        host->queueRequest([params, stops](DaemonPTYClient& c, DaemonControlConnection& k) {
            (void)k.call<PTYDaemonMethod::kill>(c.control(), params);
            stops->finish();
        });
    }
    return stops;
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
    // A remote pane's host not reached now is told once it answers: its process may still run.
    const std::string hostID = remoteClient_ && tunnel_ ? tunnel_->host().id : std::string();
    if (!hostID.empty() && !hostReached()) {
        RemotePaneCloses::shared().add(hostID, params.paneID);
    } else {
        queueRequest([params, hostID](DaemonPTYClient& c, DaemonControlConnection& k) {
            auto closed = k.call<PTYDaemonMethod::close>(c.control(), params);
            k.close();  // the pane is gone: nothing more goes on this connection
            // Lost on the way (the host went down meanwhile): told again once it answers.
            if (!closed && !hostID.empty() && closed.error().kind != DaemonPTYClient::ClientError::Kind::rpc)
                QtScheduler::shared().post([hostID, paneID = params.paneID] { RemotePaneCloses::shared().add(hostID, paneID); });
        });
    }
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
    showCursor(false);
    endedBeforeRestart_ = true;
    keptPending_ = false;
    if (kept) return takeKeptEnd(*kept, exitCode);
    screenKept_ = stoppedWithApp_ = false;
    setStatus(Status::exited(exitCode));
}

void TerminalHost::showKeptEnd(std::optional<int32_t> exitCode) {
    const std::string paneID = paneID_.toStdString();
    const auto folder = EndedScreenStore::defaultFolder();
    auto file = EndedScreenStore::fileOf(folder, paneID);
    std::error_code ec;
    const bool kept = file && std::filesystem::exists(*file, ec);
    if (!kept && !exitCode) return;
    showEnded(exitCode);
    if (!kept || status_.kind != Status::Kind::exited || !endedBeforeRestart_) return;
    keptPending_ = true;
    const uint64_t asked = ++keptReads_;
    [](QPointer<TerminalHost> self, std::filesystem::path folder, std::string paneID, uint64_t asked,
       std::optional<int32_t> exitCode) -> QCoro::Task<> {
        QFuture<std::optional<EndedScreenStore::Kept>> read = onRequestPool(
            std::optional<EndedScreenStore::Kept>{}, [folder, paneID] { return EndedScreenStore::load(folder, paneID); });
        std::optional<EndedScreenStore::Kept> kept = co_await read;
        // Started, closed or asked again meanwhile: what runs now is not to be drawn over.
        if (!self || !self->keptPending_ || self->keptReads_ != asked) co_return;
        self->keptPending_ = false;
        if (self->launchInFlight_) co_return;
        // Kept while it ran, it says nothing of the end the daemon saw since.
        if (kept && kept->whileRunning && exitCode) kept.reset();
        if (kept) self->takeKeptEnd(*kept, exitCode ? exitCode : kept->exitCode);
        else Q_EMIT self->statusChanged();
    }(QPointer<TerminalHost>(this), folder, paneID, asked, exitCode);
}

void TerminalHost::takeKeptEnd(const EndedScreenStore::Kept& kept, std::optional<int32_t> exitCode) {
    keptFolder_ = kept.folder;
    if (!kept.lines.empty()) {
        keptText_ = EndedScreenStore::screenText(kept);
        keptRows_ = kept.rows;
        keptCols_ = kept.cols;
        showKeptScreen(*terminalView_);
        for (auto& view : extraViews_)
            if (view) showKeptScreen(*view);
    }
    screenKept_ = !kept.lines.empty();
    stoppedWithApp_ = kept.stoppedWithApp;
    // The same status with more said of it: its readers hear it again.
    if (status_ == Status::exited(exitCode)) Q_EMIT statusChanged();
    else setStatus(Status::exited(exitCode));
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

}  // namespace kestrune
