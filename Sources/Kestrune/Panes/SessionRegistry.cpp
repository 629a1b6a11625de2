/*
 * Keeps one record per pane in a map, saves the map through a store and looks for a kimi pane's
 * session id by repeated scans. Updates copy the pane's record, change the copy and hand it to
 * store, which replaces the entry, signals and queues a flush. Scans and file writes run on two
 * thread pools with copied data; a scan's result returns to the registry's thread as a queued
 * call. A launch has to be recorded first, as later updates ignore a pane without a record.
 */
#include "Panes/SessionRegistry.h"

#include <QCoreApplication>
#include <QScopeGuard>
#include <QTimer>
#include <algorithm>
#include <set>

#include "Agents/AgentSessionReport.h"
#include "Agents/SessionDiscovery.h"
#include "Platform/PoolWork.h"
#include "Workspace/AgentLaunchProfile.h"

namespace kestrune {

// One search for a pane's session. attempt indexes discoveryDelays; generation lets a timer or
// scan of a replaced search be told from the current one.
struct SessionRegistry::Discovery {
    uint64_t generation = 0;
    AgentPane::Kind kind;
    std::string cwd;
    Date launchedAt;
    Roots roots;
    size_t attempt = 0;
    QTimer* timer = nullptr;
};

SessionRegistry& SessionRegistry::shared() {
    // Never deleted, so the destructor does not run at exit; the aboutToQuit connection starts a
    // write still pending then.
    static auto* registry = new SessionRegistry(AgentSessionStore(AgentSessionStore::defaultFileURL()), true);
    return *registry;
}

SessionRegistry::SessionRegistry(AgentSessionStore store, bool persists, QObject* parent)
    : QObject(parent), store_(std::move(store)), persists_(persists) {
    discoveryRoots = [] {
        return Roots{SessionDiscovery::defaultClaudeProjectsRoot(), SessionDiscovery::defaultCodexSessionsRoot(),
                     SessionDiscovery::defaultKimiSessionsRoot()};
    };
    pool_.setMaxThreadCount(2);
    writer_.setMaxThreadCount(1);
    // A file edited by hand may name a pane twice: the later record wins.
    for (auto& r : store_.load(dates::now() - staleAfter)) records_[r.id] = r;
    if (auto* app = QCoreApplication::instance()) connect(app, &QCoreApplication::aboutToQuit, this, &SessionRegistry::flush);
}

// The order matters: flush queues a pending write before the writer is waited for, and pool_ is
// waited for because a running scan still uses this object to post its result.
SessionRegistry::~SessionRegistry() {
    flush();
    writer_.waitForDone();
    for (auto& [id, d] : discoveries_) delete d->timer;
    discoveries_.clear();
    pool_.waitForDone();
}

std::optional<AgentSessionRecord> SessionRegistry::record(const std::string& paneID) const {
    auto it = records_.find(paneID);
    if (it == records_.end()) return std::nullopt;
    return it->second;
}

void SessionRegistry::store(const AgentSessionRecord& record) {
    records_[record.id] = record;
    Q_EMIT recordsChanged();
    // Without persistence the flag stays false and flush does nothing. With a flush already queued
    // this record needs no other, since flush reads the whole map when it runs.
    if (!persists_ || savePending_) return;
    savePending_ = true;
    QTimer::singleShot(0, this, &SessionRegistry::flush);
}

void SessionRegistry::flush() {
    if (!savePending_) return;
    savePending_ = false;
    std::vector<AgentSessionRecord> all;
    all.reserve(records_.size());
    for (const auto& [id, r] : records_) all.push_back(r);
    // The file write (with its fsync) stays off the GUI thread; one writer keeps the order.
    startGuarded(writer_, "SessionRegistry", [store = store_, all = std::move(all)] { store.save(all); });
}

void SessionRegistry::waitForWrites() {
    flush();
    writer_.waitForDone();
}

void SessionRegistry::recordLaunch(const std::string& paneID, const AgentLaunchProfile& profile, const std::string& cwd,
                                   const std::optional<std::string>& worktreePath,
                                   const std::optional<std::string>& title, bool resuming) {
    recordLaunch(Launch{paneID, profile.id, profile.kind, cwd, worktreePath, title, std::nullopt, resuming});
}

void SessionRegistry::recordLaunch(const Launch& launch) {
    std::optional<AgentSessionRecord> existing = record(launch.paneID);
    Date t = now();
    // Built afresh, so a launch that does not resume drops the session id of the pane's former
    // agent.
    AgentSessionRecord r;
    r.id = launch.paneID;
    r.profileID = launch.profileID;
    r.agentKind = launch.kind;
    r.cwd = launch.cwd;
    r.worktreePath = launch.worktreePath;
    r.title = launch.title;
    if (launch.resuming) {
        // The session started is the one resumed, whichever record it was picked from.
        r.sessionID = launch.resumedSessionID ? launch.resumedSessionID : existing ? existing->sessionID : std::nullopt;
        r.comparisonGroupID = existing ? existing->comparisonGroupID : std::nullopt;
        // A resumed session keeps its age: created at 10:00 and resumed at 12:00, it still sorts
        // as 10:00 in recentSessions, while lastSeenAt becomes 12:00.
        r.createdAt = existing ? existing->createdAt : t;
    } else {
        r.comparisonGroupID = launch.comparisonGroupID;
        r.createdAt = t;
    }
    r.lastSeenAt = t;
    r.lastStatus = "idle";
    r.isClosed = false;
    store(r);
    // Done for every kind: a search left by an earlier kimi launch must not put its id on the new
    // record.
    cancelDiscovery(launch.paneID);
    // claude, codex and opencode say which session is theirs; kimi reports nothing, so its new log is sought.
    if (launch.kind == AgentPane::Kind::kimi) scheduleDiscovery(launch.paneID, launch.kind, launch.cwd, r.createdAt);
}

void SessionRegistry::recordStatus(const std::string& paneID, AgentPane::Status status) {
    auto existing = record(paneID);
    if (!existing) return;
    existing->lastStatus = std::string(wireName(status));
    existing->lastSeenAt = now();
    store(*existing);
}

// The report is read according to the recorded agent kind, so one that comes before the launch is
// recorded is ignored.
void SessionRegistry::recordSessionReport(const std::string& paneID, const std::string& report) {
    auto existing = record(paneID);
    if (!existing) return;
    if (auto id = AgentSessionReport::sessionID(existing->agentKind, report)) applySessionID(*id, paneID);
}

// The record stays in the map, so recentSessions still returns a closed pane's session.
void SessionRegistry::recordClosed(const std::string& paneID) {
    cancelDiscovery(paneID);
    auto existing = record(paneID);
    if (!existing) return;
    existing->isClosed = true;
    existing->lastSeenAt = now();
    store(*existing);
}

std::vector<AgentSessionRecord> SessionRegistry::recentSessions(const std::string& cwd, int limit,
                                                                std::optional<AgentPane::Kind> kind) const {
    std::vector<AgentSessionRecord> out;
    for (const auto& [id, r] : records_)
        if (r.cwd == cwd && (!kind || r.agentKind == *kind)) out.push_back(r);
    // The map yields records by pane id, and the stable sort keeps that order among equal creation
    // times.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.createdAt > b.createdAt; });
    // Only ever shortens: 3 matches with limit 5 stay 3, and a negative limit counts as 0.
    out.resize(std::min(out.size(), size_t(std::max(limit, 0))));
    return out;
}

// Bypasses store, so no write is queued and lastSeenAt stays as it was.
void SessionRegistry::seedSessionIDForTesting(const std::string& sessionID, const std::string& paneID) {
    auto it = records_.find(paneID);
    if (it == records_.end()) return;
    it->second.sessionID = sessionID;
    Q_EMIT recordsChanged();
}

// Deleting the timer stops an attempt still to come. A scan already running goes on, but its
// result finds no entry of its generation and is ignored.
void SessionRegistry::cancelDiscovery(const std::string& paneID) {
    auto it = discoveries_.find(paneID);
    if (it == discoveries_.end()) return;
    delete it->second->timer;
    discoveries_.erase(it);
}

// Any earlier search of the pane must be cancelled first, as recordLaunch does: replacing the map
// entry would not delete the old timer.
void SessionRegistry::scheduleDiscovery(const std::string& paneID, AgentPane::Kind kind, const std::string& cwd,
                                        Date launchedAt) {
    auto d = std::make_shared<Discovery>();
    d->generation = ++nextGeneration_;
    d->kind = kind;
    d->cwd = cwd;
    d->launchedAt = launchedAt;
    d->roots = discoveryRoots();
    d->timer = new QTimer(this);
    d->timer->setSingleShot(true);
    uint64_t generation = d->generation;
    connect(d->timer, &QTimer::timeout, this, [this, generation, paneID] { discoveryTry(generation, paneID); });
    discoveries_[paneID] = d;
    if (discoveryDelays.empty()) return cancelDiscovery(paneID);
    d->timer->start(discoveryDelays.front());
}

void SessionRegistry::discoveryTry(uint64_t generation, const std::string& paneID) {
    auto it = discoveries_.find(paneID);
    if (it == discoveries_.end() || it->second->generation != generation) return;
    if (!records_.count(paneID)) return;  // the entry stays, as a finished task would
    std::shared_ptr<Discovery> d = it->second;
    // Ids held by other panes, closed ones too, are handed to the scan as not to be chosen.
    std::set<std::string> excluding;
    for (const auto& [id, r] : records_)
        if (id != paneID && r.sessionID) excluding.insert(*r.sessionID);
    Date t = now();
    // Copies only: the scan shares nothing with the registry.
    auto kind = d->kind;
    auto cwd = d->cwd;
    auto launchedAt = d->launchedAt;
    auto roots = d->roots;
    startGuarded(pool_, "SessionRegistry", [this, generation, paneID, kind, cwd, launchedAt, roots, t, excluding] {
        // A search that failed counts as one that found nothing: the next attempt still comes.
        std::optional<std::string> found;
        // Declared after found, so it runs while that still exists, and also when the scan throws.
        // The queued call moves the result to the registry's thread, where the maps are changed.
        auto handBack = qScopeGuard([&] {
            QMetaObject::invokeMethod(this, [this, generation, paneID, found] {
                auto again = discoveries_.find(paneID);
                // The pane may have closed or been launched again during the scan: a result of
                // generation 4 is dropped once the entry has 5.
                if (again == discoveries_.end() || again->second->generation != generation) return;
                if (found) {
                    applySessionID(*found, paneID);
                    cancelDiscovery(paneID);
                    return;
                }
                auto& next = *again->second;
                // With the default delays of 2, 5, 15 and 30 seconds, tries start about 2, 7, 22
                // and 52 seconds after launch, plus scan time. After the fourth, attempt becomes 4
                // and the search ends.
                if (++next.attempt >= discoveryDelays.size()) return cancelDiscovery(paneID);
                next.timer->start(discoveryDelays[next.attempt]);
            }, Qt::QueuedConnection);
        });
        found = SessionDiscovery::discoverSessionID(kind, cwd, launchedAt, roots.claude, roots.codex, roots.kimi, t,
                                                    excluding);
    });
}

// Shared by reports and discovery. An id the pane already has causes no signal and no write, so
// repeated reports cost nothing.
void SessionRegistry::applySessionID(const std::string& sessionID, const std::string& paneID) {
    auto existing = record(paneID);
    if (!existing || existing->sessionID == sessionID) return;
    existing->sessionID = sessionID;
    existing->lastSeenAt = now();
    store(*existing);
}

}  // namespace kestrune
