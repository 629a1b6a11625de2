#include "Panes/ScreenStatusInference.h"

#include <QGuiApplication>
#include <QScopeGuard>
#include <algorithm>
#include <mutex>

#include "DaemonWire/DaemonPaneTable.h"
#include "DaemonWire/DaemonPTYClient.h"
#include "Panes/AgentStatusCenter.h"
#include "Panes/PTYDaemonSupervisor.h"
#include "Panes/PaneTerminalView.h"
#include "Panes/TerminalHost.h"
#include "Platform/PoolWork.h"
#include "Support/Log.h"

namespace kestrune {

namespace {
// A question read once, on screen again while its pane no longer reads blocked (its status was
// set since by other means: a restore, its program started again at the same question), is asked
// now: the debouncer's memory of having told it is stale.
void unlatchStaleQuestion(InferenceDebouncer& debouncer, std::optional<AgentPane::Status> reading,
                          std::optional<AgentPane::Status> now) {
    using S = AgentPane::Status;
    if (reading == S::blocked && now && *now != S::blocked && debouncer.lastEmitted() == S::blocked)
        debouncer = InferenceDebouncer(*now);
}
}  // namespace

std::function<TerminalHost*(const std::string&)>& ScreenStatusInference::hostLookup() {
    static std::function<TerminalHost*(const std::string&)> lookup = [](const std::string&) -> TerminalHost* {
        return nullptr;
    };
    return lookup;
}

ScreenStatusInference& ScreenStatusInference::shared() {
    static auto* inference = new ScreenStatusInference(AgentDetectionCatalog::loadDefault());
    return *inference;
}

ScreenStatusInference::ScreenStatusInference(AgentDetectionCatalog catalog, QObject* parent)
    : QObject(parent), catalog_(std::move(catalog)) {
    pool_.setMaxThreadCount(1);
    // The daemon is asked only when it says its panes changed (an older one at every poll).
    struct Asked {
        std::mutex mutex;
        DaemonPaneTable table;
    };
    panePIDs = [asked = std::make_shared<Asked>()] {
        std::lock_guard lock(asked->mutex);
        std::vector<PanePID> out;
        for (const auto& p : asked->table.running(PTYDaemonSupervisor::shared().client()->control()))
            out.push_back({p.paneID, p.pid});
        return out;
    };
    // The pane's own process counts too: an agent launched in a pane is often its root, and
    // the shell it was started from has become it. A shell waiting at its prompt costs one read.
    treeMark = [marker = std::make_shared<ProcessTree::TreeMarker>()](int32_t pid) {
        return marker->mark(pid, processDepth);
    };
    commandBasenames = [](int32_t pid) {
        std::set<std::string> names = ProcessTree::descendantCommandBasenames(pid, processDepth);
        names.merge(ProcessTree::commandBasenames(pid));
        return names;
    };
    // While an adopted pane's output is replayed its screen passes through what it showed
    // before (an old turn's busy line, an answered question): it is no reading of the program now.
    screenTail = [](const std::string& paneID) -> std::optional<std::string> {
        TerminalHost* host = hostLookup()(paneID);
        if (!host || !host->status().isRunning() || host->isReplaying()) return std::nullopt;
        return host->readScreen(screenLines);
    };
    screenText = [](const std::string& paneID) -> std::optional<std::string> {
        TerminalHost* host = hostLookup()(paneID);
        if (!host || !host->status().isRunning() || host->isReplaying()) return std::nullopt;
        return host->readScreen(std::max(host->terminalView()->rows(), screenLines));
    };
    isHookCovered = [](const std::string& paneID) {
        return AgentStatusCenter::shared().hookCoveredPanes().count(paneID) > 0;
    };
    hookReports = [](const std::string& paneID) { return AgentStatusCenter::shared().hookReports(paneID); };
    emit = [](const std::string& paneID, AgentPane::Status status) {
        if (auto& report = AgentStatusCenter::shared().onStatus) report(paneID, status);
    };
    isActive = [] { return QGuiApplication::applicationState() == Qt::ApplicationActive; };
    connect(&timer_, &QTimer::timeout, this, &ScreenStatusInference::tick);
    connect(&quick_, &QTimer::timeout, this, &ScreenStatusInference::quickPass);
}

ScreenStatusInference::~ScreenStatusInference() {
    timer_.stop();
    quick_.stop();
    {
        std::lock_guard lock(quietLock_);
        stopping_ = true;
    }
    quietWake_.notify_all();
    pool_.waitForDone();
}

void ScreenStatusInference::start() {
    if (timer_.isActive() || quiet_.load()) return;
    timer_.start(interval);
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::applicationStateChanged, this, [this] { setActive(isActive()); },
                Qt::UniqueConnection);
    followRecognized();
}

void ScreenStatusInference::setActive(bool active) {
    if (active_.exchange(active) == active) return;
    std::lock_guard lock(quietLock_);
    quietWake_.notify_all();  // a quiet poll's wait is measured again
}

bool ScreenStatusInference::waitForQuietPoll(uint64_t run) {
    std::unique_lock lock(quietLock_);
    const auto since = std::chrono::steady_clock::now();
    for (;;) {
        if (stopping_ || quietRun_.load() != run) return false;
        const auto due = since + (active_.load() ? interval : interval * inactiveTickDivisor);
        if (std::chrono::steady_clock::now() >= due) return true;
        quietWake_.wait_until(lock, due);
    }
}

void ScreenStatusInference::endQuietPolls() {
    if (!quiet_.load()) return;
    {
        std::lock_guard lock(quietLock_);
        ++quietRun_;
    }
    quietWake_.notify_all();
    resumeTimer();
}

void ScreenStatusInference::resumeTimer() {
    quiet_.store(false);
    if (!timer_.isActive()) timer_.start(interval);
}

void ScreenStatusInference::remotePanesMayHaveChanged() {
    if (quiet_.load() && remotePanes && !remotePanes().empty()) endQuietPolls();
}

void ScreenStatusInference::followRecognized() {
    // Quick readings are for recognised panes only: with none, nothing wakes four times a second.
    if (!timer_.isActive() || classifiers_.empty()) quick_.stop();
    else if (!quick_.isActive()) quick_.start(quickInterval);
}

void ScreenStatusInference::tick() {
    const bool active = isActive();
    setActive(active);
    if (!active) {
        if (++inactiveSkips_ < inactiveTickDivisor) return;
    }
    inactiveSkips_ = 0;
    if (pollInFlight_.load() || quiet_.load()) return;
    pollInFlight_.store(true);
    auto listPanes = panePIDs;
    auto markOf = treeMark;
    auto basenamesOf = commandBasenames;
    // Recognised and remote panes have their screens read at every poll; unrecognised ones only
    // matter when their panes or processes changed.
    const bool screensToRead = !classifiers_.empty() || (remotePanes && !remotePanes().empty());
    // Nothing to read: the worker polls on by itself until something changes.
    const bool quietly = !screensToRead && timer_.isActive();
    uint64_t run = 0;
    if (quietly) {
        timer_.stop();
        quiet_.store(true);
        std::lock_guard lock(quietLock_);
        run = ++quietRun_;
    }
    startGuarded(pool_, "ScreenStatusInference",
                 [this, listPanes, markOf, basenamesOf, scanned = scanned_, handed = handedPanes_, screensToRead, quietly, run] {
        for (;;) {
            // The poll ends whatever the walk meets: a reading that failed is none, and the next
            // tick polls again.
            bool handedBack = false;
            {
                std::optional<Reading> reading;
                auto handBack = qScopeGuard([&] {
                    ++passes_;
                    if (reading && !screensToRead && reading->basenames.empty() && reading->panes == *handed) {
                        // Nothing the GUI thread would look at changed: it is not woken for it.
                        pollInFlight_.store(false);
                        return;
                    }
                    handedBack = true;
                    QMetaObject::invokeMethod(this, [this, reading = std::move(reading), quietly, run]() mutable {
                        pollInFlight_.store(false);
                        if (quietly && quietRun_.load() == run) resumeTimer();
                        if (reading) apply(std::move(*reading));
                    }, Qt::QueuedConnection);
                });
                reading = read(listPanes, markOf, basenamesOf, *scanned);
            }
            // What this poll read matched what the GUI thread holds, so the next reads against it.
            if (handedBack || !quietly || !waitForQuietPoll(run)) return;
            pollInFlight_.store(true);
        }
    });
}

ScreenStatusInference::Reading ScreenStatusInference::read(const std::function<std::vector<PanePID>()>& listPanes,
                                                           const std::function<ProcessTree::TreeMark(int32_t)>& markOf,
                                                           const std::function<std::set<std::string>(int32_t)>& basenamesOf,
                                                           const ScannedMap& scanned) {
    Reading reading;
    reading.panes = listPanes();
    for (const auto& p : reading.panes) {
        Scanned now{p.pid, markOf(p.pid)};
        auto last = scanned.find(p.paneID);
        // The same processes still run the same programs: what their names gave still holds.
        if (last != scanned.end() && last->second == now) {
            reading.scanned.emplace(p.paneID, std::move(now));
            continue;
        }
        reading.basenames[p.paneID] = basenamesOf(p.pid);
        reading.scanned.emplace(p.paneID, std::move(now));
    }
    return reading;
}

void ScreenStatusInference::apply(Reading reading) {
    handedPanes_ = std::make_shared<const std::vector<PanePID>>(reading.panes);
    classify(reading.panes, reading.basenames);
    // A pane whose walk missed its program has its names read again next poll, even if its
    // subtree's mark is the same.
    for (const auto& id : missedOnce_) reading.scanned.erase(id);
    scanned_ = std::make_shared<const ScannedMap>(std::move(reading.scanned));
}

void ScreenStatusInference::poll() { apply(read(panePIDs, treeMark, commandBasenames, *scanned_)); }

void ScreenStatusInference::classify(const std::vector<PanePID>& panes,
                                     const std::map<std::string, std::set<std::string>>& basenames) {
    const std::vector<RemotePane> remote = remotePanes ? remotePanes() : std::vector<RemotePane>{};
    std::set<std::string> listed;
    for (const auto& p : panes) listed.insert(p.paneID);
    for (const auto& r : remote) listed.insert(r.paneID);
    std::vector<std::string> gone;
    for (const auto& [id, c] : classifiers_)
        if (!listed.count(id)) gone.push_back(id);
    for (const auto& id : gone) forget(id);
    for (const auto& p : panes) {
        const std::string& id = p.paneID;
        const bool covered = isHookCovered(id);
        auto found = classifiers_.find(id);
        if (auto names = basenames.find(id); found != classifiers_.end() && names != basenames.end() &&
                                             !keepsAgent(id, names->second))
            found = classifiers_.end();
        if (found == classifiers_.end()) {
            auto names = basenames.find(id);
            if (names == basenames.end() || names->second.empty()) continue;
            std::optional<AgentDetectionRule> rule = catalog_.rule(names->second);
            if (!rule) continue;
            recognizedRules_[id] = *rule;
            found = classifiers_.emplace(id, std::make_unique<AgentScreenClassifier>(*rule)).first;
            debouncers_.try_emplace(id);
            Q_EMIT recognitionChanged(QString::fromStdString(id));
        }
        std::optional<std::string> screen = screenTail(id);
        if (!screen) continue;
        std::optional<AgentPane::Status> reading;
        if (auto state = found->second->classify(*screen)) reading = status(*state);
        if (covered) {
            followCovered(id, *screen, reading, false);
            continue;
        }
        auto& debouncer = debouncers_.try_emplace(id).first->second;
        const std::optional<AgentPane::Status> now = paneStatus ? paneStatus(id) : std::nullopt;
        if (paneStatus) unlatchStaleQuestion(debouncer, reading, now);
        std::optional<AgentPane::Status> out = debouncer.observe(reading);
        // A question asked with no turn at work (a picker at the start): gone, the pane reads
        // again what it read before it.
        WorkWatch& asked = work_[id];
        if (out == AgentPane::Status::blocked) {
            asked.outsideTurn = now && *now != AgentPane::Status::running && *now != AgentPane::Status::blocked ? now : std::nullopt;
        } else if (now != AgentPane::Status::blocked) {
            asked.outsideTurn.reset();
        } else if (asked.outsideTurn && reading && reading != AgentPane::Status::blocked) {
            out = *asked.outsideTurn;
            asked.outsideTurn.reset();
            debouncer = InferenceDebouncer(*out);
        }
        // A first turn comes before the program's hooks have said a word (opencode's plugin tells
        // nothing earlier): its prompt alone does not end a turn untold, the quick readings'
        // longer wait does.
        if (out == AgentPane::Status::idle && now == AgentPane::Status::running && untold(id, work_[id])) {
            debouncer = InferenceDebouncer(AgentPane::Status::running);
            // The quick readings stop while the application is in the background: the polls
            // end such a turn then.
            if (settled(work_[id], *screen, reading, now, id)) {
                debouncer = InferenceDebouncer(AgentPane::Status::idle);
                emit(id, AgentPane::Status::idle);
            }
            continue;
        }
        if (out) emit(id, *out);
    }
    classifyRemote(remote);
    followRecognized();
    Q_EMIT pollFinished();
}

void ScreenStatusInference::classifyRemote(const std::vector<RemotePane>& remote) {
    for (const auto& r : remote) {
        auto found = classifiers_.find(r.paneID);
        if (found == classifiers_.end()) {
            std::optional<AgentDetectionRule> rule = catalog_.rule(std::string_view(r.ruleID));
            if (!rule) continue;
            recognizedRules_[r.paneID] = *rule;
            found = classifiers_.emplace(r.paneID, std::make_unique<AgentScreenClassifier>(*rule)).first;
            debouncers_.try_emplace(r.paneID);
            remote_.insert(r.paneID);
        }
        std::optional<std::string> screen = screenTail(r.paneID);
        if (!screen) continue;
        std::optional<AgentPane::Status> reading;
        if (auto state = found->second->classify(*screen)) reading = status(*state);
        followCovered(r.paneID, *screen, reading, false);
    }
}

bool ScreenStatusInference::keepsAgent(const std::string& paneID, const std::set<std::string>& names) {
    std::optional<AgentDetectionRule> rule = catalog_.rule(names);
    if (rule && rule->id == recognizedRules_.at(paneID).id) {
        missedOnce_.erase(paneID);
        return true;
    }
    // A walk that runs while the program's threads or children come and go can miss it: it has
    // left only when the next walk agrees.
    if (missedOnce_.insert(paneID).second) return true;
    forget(paneID);
    // The agent that asked, worked or finished here has left: the pane (a shell, say) is at rest,
    // and the done of the program that left is no news of the shell's.
    const std::optional<AgentPane::Status> now = paneStatus ? paneStatus(paneID) : std::nullopt;
    if (now && now != AgentPane::Status::idle) emit(paneID, AgentPane::Status::idle);
    return false;
}

void ScreenStatusInference::forget(const std::string& paneID) {
    missedOnce_.erase(paneID);
    classifiers_.erase(paneID);
    recognizedRules_.erase(paneID);
    debouncers_.erase(paneID);
    work_.erase(paneID);
    remote_.erase(paneID);
    Q_EMIT recognitionChanged(QString::fromStdString(paneID));
}

void ScreenStatusInference::quickPass() {
    if (!paneStatus || !isActive()) return;
    std::vector<std::string> running;
    for (const auto& [id, c] : classifiers_)
        if (paneStatus(id) == AgentPane::Status::running) running.push_back(id);
    for (const auto& id : running) {
        auto found = classifiers_.find(id);
        if (found == classifiers_.end()) continue;
        std::optional<std::string> screen = screenTail(id);
        if (!screen) continue;
        std::optional<AgentPane::Status> reading;
        if (auto state = found->second->classify(*screen)) reading = status(*state);
        if (reportsItself(id)) {
            followCovered(id, *screen, reading, true);
            continue;
        }
        auto& debouncer = debouncers_.try_emplace(id).first->second;
        if (reading == AgentPane::Status::blocked) {
            unlatchStaleQuestion(debouncer, reading, AgentPane::Status::running);
            if (auto out = debouncer.observe(reading)) emit(id, *out);
            continue;
        }
        if (settled(work_[id], *screen, reading, AgentPane::Status::running, id)) {
            debouncer = InferenceDebouncer(AgentPane::Status::idle);
            emit(id, AgentPane::Status::idle);
        }
    }
}

bool ScreenStatusInference::settled(WorkWatch& watch, const std::string& screen, std::optional<AgentPane::Status> reading,
                                    std::optional<AgentPane::Status> now, const std::string& paneID) {
    using S = AgentPane::Status;
    if (now != S::running) {
        watch.sawWork = false;
        watch.resting.reset();
        watch.interruptionsAtInput.reset();
        watch.reportsAtInput.reset();
        return false;
    }
    if (reading == S::running) watch.sawWork = true;
    if (reading != S::idle) {
        watch.resting.reset();
        return false;
    }
    if (!paneID.empty() && interruptedSinceInput(paneID, watch)) {
        watch.resting.reset();
        watch.sawWork = false;
        watch.interruptionsAtInput.reset();
        return true;
    }
    const auto at = clock();
    if (!watch.resting || *watch.resting != screen) {
        watch.resting = screen;
        watch.restingSince = at;
        return false;
    }
    if (at - watch.restingSince < (watch.sawWork ? settleTime : untold(paneID, watch) ? untoldSettleTime : unseenSettleTime))
        return false;
    log::info("ScreenStatusInference", "pane " + paneID + ": its prompt stood " +
                                           std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(at - watch.restingSince).count()) +
                                           " ms, " + (watch.sawWork ? "after work seen" : "no work seen") + ": the turn has ended");
    watch.resting.reset();
    watch.sawWork = false;
    watch.reportsAtInput.reset();
    return true;
}

void ScreenStatusInference::followCovered(const std::string& paneID, const std::string& screen,
                                          std::optional<AgentPane::Status> reading, bool quick) {
    using S = AgentPane::Status;
    WorkWatch& watch = work_[paneID];
    const uint64_t reports = hookReports ? hookReports(paneID) : 0;
    // A report ends what was seen before it: the output of a turn that has just ended still
    // looks busy while it scrolls in.
    if (reports != watch.reports) {
        watch.reports = reports;
        watch.streak = 0;
        watch.resting.reset();
    }
    const bool changed = watch.screen && *watch.screen != screen;
    watch.screen = screen;
    if (watch.answered && *watch.answered != screen) watch.answered.reset();
    const std::optional<S> now = paneStatus ? paneStatus(paneID) : std::nullopt;
    if (!quick) watch.streak = reading == S::running && changed ? watch.streak + 1 : 0;
    if (reading == S::blocked) {
        // Some programs show their questions only on screen.
        watch.resting.reset();
        if (watch.answered) return;
        // Taking an answer, a program redraws: a screen caught halfway may still hold the
        // question, for as long as a busy program takes to go on. A question drawn since stands.
        if (watch.answerPending && watch.askedSinceAnswer != screen) {
            watch.askedSinceAnswer = screen;
            watch.askedSinceAnswerAt = clock();
            return;
        }
        if (watch.answerPending && clock() - watch.askedSinceAnswerAt < settleTime) return;
        watch.answerPending = false;
        watch.askedSinceAnswer.reset();
        if (now != S::blocked) {
            // Asked with no turn at work (an offer after a turn's end, a picker): its answer
            // starts none, so the pane reads again what it read before once the question goes.
            watch.outsideTurn = now && *now != S::running && *now != S::blocked ? now : std::nullopt;
            log::info("ScreenStatusInference", "pane " + paneID + ": its screen asks a question" +
                                                   (watch.outsideTurn ? " outside a turn" : ""));
            emit(paneID, S::blocked);
        }
        return;
    }
    watch.askedSinceAnswer.reset();
    if (now != S::blocked) watch.outsideTurn.reset();
    if (watch.outsideTurn && reading) {
        const S back = *watch.outsideTurn;
        watch.outsideTurn.reset();
        log::info("ScreenStatusInference", "pane " + paneID + ": the question asked outside a turn is gone");
        emit(paneID, back);
        return;
    }
    // The turn the answer let go on has ended or asked by another word.
    if (now != S::running) watch.answerPending = false;
    if (!quick && watch.streak == workReadings && now != S::running) emit(paneID, S::running);
    // The turn ended without a word from the program (an interrupt, a failure).
    if (settled(watch, screen, reading, now, paneID)) emit(paneID, S::idle);
}

void ScreenStatusInference::relatch(const std::string& paneID, AgentPane::Status status, bool answering) {
    auto it = debouncers_.find(paneID);
    if (it == debouncers_.end()) return;
    it->second = InferenceDebouncer(status);
    // Kept also for a pane its hooks have not covered yet: its first turn may go untold for long.
    WorkWatch& w = work_[paneID];
    // The screen as the answer found it: the last reading may be up to a poll old, from before the
    // question was fully drawn, and the question standing now is the one answered.
    std::optional<std::string> now = screenTail ? screenTail(paneID) : std::nullopt;
    w.answered = now ? now : w.screen;
    w.streak = 0;
    w.resting.reset();
    w.sawWork = false;
    w.interruptionsAtInput.reset();
    w.answerPending = answering && status == AgentPane::Status::running;
    w.askedSinceAnswer.reset();
    w.reportsAtInput.reset();
    w.prompted = status == AgentPane::Status::running && !answering;
    if (status == AgentPane::Status::running) {
        w.interruptionsAtInput = interruptionsShown(paneID);
        if (hookReports) w.reportsAtInput = hookReports(paneID);
    }
}

bool ScreenStatusInference::untold(const std::string& paneID, const WorkWatch& watch) const {
    if (paneID.empty() || !watch.reportsAtInput || !hookReports || !(reportsItself(paneID) || watch.prompted)) return false;
    auto rule = recognizedRules_.find(paneID);
    if (rule == recognizedRules_.end() || (rule->second.id != "claude" && rule->second.id != "opencode")) return false;
    return hookReports(paneID) == *watch.reportsAtInput;
}

bool ScreenStatusInference::answeredQuestionStands(const std::string& paneID) const {
    auto w = work_.find(paneID);
    auto found = classifiers_.find(paneID);
    if (w == work_.end() || !w->second.answerPending || found == classifiers_.end() || !screenTail) return false;
    std::optional<std::string> screen = screenTail(paneID);
    if (!screen) return false;
    // A question drawn since the answer is a new one; the one answered, still standing, is not.
    const bool asks = found->second->classify(*screen) == InferredScreenState::needsInput;
    return !asks || (w->second.answered && *w->second.answered == *screen);
}

std::optional<size_t> ScreenStatusInference::interruptionsShown(const std::string& paneID) const {
    auto found = classifiers_.find(paneID);
    // The whole screen: in a tall pane the line stands well above the prompt.
    const auto& read = screenText ? screenText : screenTail;
    if (found == classifiers_.end() || !read) return std::nullopt;
    std::optional<std::string> screen = read(paneID);
    if (!screen) return std::nullopt;
    return found->second->interruptions(*screen);
}

bool ScreenStatusInference::interruptedSinceInput(const std::string& paneID, const WorkWatch& watch) const {
    if (!watch.interruptionsAtInput) return false;
    auto now = interruptionsShown(paneID);
    return now && *now > *watch.interruptionsAtInput;
}

std::optional<std::string> ScreenStatusInference::inferredAgentName(const std::string& paneID) const {
    if (isHookCovered(paneID) || remote_.count(paneID)) return std::nullopt;
    auto it = recognizedRules_.find(paneID);
    if (it == recognizedRules_.end()) return std::nullopt;
    return it->second.displayName;
}

std::optional<TurnEnding> ScreenStatusInference::turnEnding(const std::string& paneID) const {
    auto found = classifiers_.find(paneID);
    const auto& read = screenText ? screenText : screenTail;
    if (found == classifiers_.end() || !read) return std::nullopt;
    std::optional<std::string> screen = read(paneID);
    return screen ? found->second->ending(*screen) : std::nullopt;
}

bool ScreenStatusInference::asksOutsideTurn(const std::string& paneID) const {
    auto w = work_.find(paneID);
    return w != work_.end() && w->second.outsideTurn.has_value();
}

bool ScreenStatusInference::asksNow(const std::string& paneID) const {
    auto found = classifiers_.find(paneID);
    if (found == classifiers_.end() || !screenTail) return false;
    std::optional<std::string> screen = screenTail(paneID);
    return screen && found->second->classify(*screen) == InferredScreenState::needsInput;
}

std::set<std::string> ScreenStatusInference::recognizedPanes() const {
    std::set<std::string> out;
    for (const auto& [id, c] : classifiers_) out.insert(id);
    return out;
}

}  // namespace kestrune
