/*
 * Keeps a list model of usage per pane, reading transcripts on a small thread pool and folding
 * each result back in on the tracker's own thread. The timer drives refresh, which starts reads in
 * the background and drops panes that no longer qualify; a finished read stores its reader and
 * hands a changed copy of the map to publish. The maps carry no locks, so a worker gets its own
 * copy of the reader and returns through a queued call. byPane_ is replaced only in publish, which
 * keeps it in step with rowIDs_.
 */
#include "Panes/UsageTracker.h"

#include <QScopeGuard>

#include "Agents/SessionDiscovery.h"
#include "Panes/SessionRegistry.h"
#include "Platform/PoolWork.h"

namespace kestrune {

namespace {

TokenUsage readOnce(UsageTracker::Reader& reader) {
    return std::visit([](auto& r) { return r.read(); }, reader);
}

}  // namespace

UsageTracker::UsageTracker(SessionRegistry& sessions, Pricing pricing, std::filesystem::path projectsRoot,
                           QObject* parent)
    : QAbstractListModel(parent), sessions_(sessions), pricing_(std::move(pricing)),
      projectsRoot_(std::move(projectsRoot)) {
    // At most two transcripts are read at once, however many panes are live.
    pool_.setMaxThreadCount(2);
    timer_.setInterval(defaultInterval());
    // The platform may fire up to 2 s late; a coarse timer lets it bundle wake-ups.
    timer_.setTimerType(Qt::VeryCoarseTimer);
    connect(&timer_, &QTimer::timeout, this, &UsageTracker::refresh);
    timer_.start();
    // Starts the first reads now instead of after a full interval.
    refresh();
}

UsageTracker::UsageTracker(SessionRegistry& sessions, std::filesystem::path projectsRoot, QObject* parent)
    : UsageTracker(sessions, Pricing::load(Pricing::defaultOverrideURL()), std::move(projectsRoot), parent) {}

// Running reads hold `this`, so they have to finish before the members go. Results they queued are
// discarded with the QObject, not delivered.
UsageTracker::~UsageTracker() {
    timer_.stop();
    pool_.waitForDone();
}

bool UsageTracker::qualifies(const AgentSessionRecord& r) {
    using K = AgentPane::Kind;
    bool tracked = r.agentKind == K::claude || r.agentKind == K::codex || r.agentKind == K::kimi;
    return tracked && r.sessionID && !r.isClosed;
}

std::optional<UsageTracker::Entry> UsageTracker::usage(const std::string& paneID) const {
    auto it = byPane_.find(paneID);
    if (it == byPane_.end()) return std::nullopt;
    return it->second;
}

// Panes without an entry add nothing, so an unknown id is no error and an empty list gives the
// price of an empty usage.
UsageTracker::Entry UsageTracker::rollup(const std::vector<std::string>& paneIDs) const {
    TokenUsage sum;
    for (const auto& id : paneIDs)
        if (auto it = byPane_.find(id); it != byPane_.end()) sum += it->second.usage;
    return {sum, pricing_.cost(sum)};
}

// Reads started here finish later, so the publish at the end only removes entries. A pane whose
// first read is still running has no row yet, and one with a row keeps its old numbers until the
// new read arrives.
void UsageTracker::refresh() {
    std::set<std::string> live;
    for (const auto& [id, record] : sessions_.records()) {
        if (!qualifies(record)) continue;
        live.insert(id);
        refreshPane(record);
    }
    std::map<std::string, Entry> next;
    for (const auto& [id, entry] : byPane_)
        if (live.count(id)) next.emplace(id, entry);
    // Readers are pruned along with the entries: a pane that comes back is then read from the
    // start with fresh totals.
    for (auto it = readers_.begin(); it != readers_.end();) it = live.count(it->first) ? std::next(it) : readers_.erase(it);
    for (auto it = readerSessions_.begin(); it != readerSessions_.end();)
        it = live.count(it->first) ? std::next(it) : readerSessions_.erase(it);
    publish(std::move(next));
}

// Returns a copy of the stored reader, which continues where the last read stopped, as long as the
// pane is still in the same session. After a move from session A to B the reader for A is dropped
// and a new one for B returned. The new one is not stored here: that happens once a read has
// succeeded.
std::optional<UsageTracker::Reader> UsageTracker::readerFor(const AgentSessionRecord& record) {
    auto it = readers_.find(record.id);
    if (it != readers_.end() && readerSessions_[record.id] == record.sessionID.value_or("")) return it->second;
    readers_.erase(record.id);
    readerSessions_.erase(record.id);
    return makeReader(record);
}

void UsageTracker::refreshPane(const AgentSessionRecord& record) {
    // A pane whose read outlasts the interval is skipped, so two workers never start from the same
    // position for it.
    if (!record.sessionID || inFlight_.count(record.id)) return;
    std::optional<Reader> reader = readerFor(record);
    if (!reader) return;
    inFlight_.insert(record.id);
    std::string id = record.id;
    std::string session = *record.sessionID;
    // The closure owns copies of the id, session and reader, because the record and the maps may
    // change while it runs.
    startGuarded(pool_, "UsageTracker", [this, id, session, copy = *reader]() mutable {
        // A read that failed leaves the pane's usage as it was and lets the next refresh try.
        auto failed = qScopeGuard([this, id] {
            // inFlight_ belongs to the tracker's thread, so even the clean-up after an exception
            // in the read is queued there. Without it the pane would count as busy for good and
            // never be read again.
            QMetaObject::invokeMethod(this, [this, id] { inFlight_.erase(id); }, Qt::QueuedConnection);
        });
        TokenUsage usage = readOnce(copy);
        failed.dismiss();
        QMetaObject::invokeMethod(this, [this, id, session, copy = std::move(copy), usage = std::move(usage)] {
            inFlight_.erase(id);
            // The pane moved to another session while this one was read: the next tick reads that.
            auto now = sessions_.record(id);
            if (!now || now->sessionID != session) return;
            // The advanced reader and the totals it produced are stored together, so the next read
            // continues from exactly what is published.
            readers_.insert_or_assign(id, copy);
            readerSessions_[id] = session;
            auto next = byPane_;
            next[id] = Entry{usage, pricing_.cost(usage)};
            publish(std::move(next));
        }, Qt::QueuedConnection);
    });
}

// An empty result means there is nothing to read yet: the Codex and Kimi files are looked up by
// session id and may not be found. Since no reader is stored in that case, the next refresh looks
// again.
std::optional<UsageTracker::Reader> UsageTracker::makeReader(const AgentSessionRecord& record) const {
    if (!record.sessionID) return std::nullopt;
    switch (record.agentKind) {
    case AgentPane::Kind::claude:
        return Reader(std::in_place_type<ClaudeUsageReader>,
                      ClaudeUsageReader::claudeTranscriptURL(record.cwd, *record.sessionID, projectsRoot_));
    case AgentPane::Kind::codex:
        if (auto url = CodexUsageReader::codexRolloutURL(*record.sessionID, SessionDiscovery::defaultCodexSessionsRoot()))
            return Reader(std::in_place_type<CodexUsageReader>, *url);
        return std::nullopt;
    case AgentPane::Kind::kimi:
        if (auto url = KimiUsageReader::kimiWireURL(*record.sessionID, SessionDiscovery::defaultKimiSessionsRoot()))
            return Reader(std::in_place_type<KimiUsageReader>, *url);
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

// Does the same steps as the background read, but on the calling thread, which waits for the file.
// Without a record, a session or a reader, nothing is published.
void UsageTracker::refreshPaneNow(const std::string& paneID) {
    auto record = sessions_.record(paneID);
    if (!record || !record->sessionID) return;
    std::optional<Reader> reader = readerFor(*record);
    if (!reader) return;
    TokenUsage usage = readOnce(*reader);
    readers_.insert_or_assign(paneID, *reader);
    readerSessions_[paneID] = *record->sessionID;
    auto next = byPane_;
    next[paneID] = Entry{usage, pricing_.cost(usage)};
    publish(std::move(next));
}

void UsageTracker::publish(std::map<std::string, Entry> next) {
    // A tick that read nothing new changes nothing: every listener (the sidebar rebuilds) stays asleep.
    if (next == byPane_) return;
    std::vector<std::string> ids;
    for (const auto& [id, e] : next) ids.push_back(id);
    // The ids come from a map and are therefore sorted, so equal lists mean the same panes in the
    // same rows. Going from a, b to a, c resets the model; new numbers for a alone only report
    // changed data.
    if (ids != rowIDs_) {
        beginResetModel();
        // Both members change inside the reset, because data() looks up each row's id with at(),
        // which throws for an id that byPane_ lacks.
        byPane_ = std::move(next);
        rowIDs_ = std::move(ids);
        endResetModel();
    } else {
        byPane_ = std::move(next);
        if (!rowIDs_.empty()) Q_EMIT dataChanged(index(0), index(int(rowIDs_.size()) - 1));
    }
    Q_EMIT usageChanged();
}

// Empty both for a pane without an entry and for a cost that has no text to display.
QString UsageTracker::costText(const QString& paneID) const {
    auto e = usage(paneID.toStdString());
    if (!e) return {};
    return QString::fromStdString(e->cost.display().value_or(""));
}

QString UsageTracker::tokensText(const QString& paneID) const {
    auto e = usage(paneID.toStdString());
    if (!e) return {};
    return QString::fromStdString(e->usage.compactTotal());
}

int UsageTracker::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rowIDs_.size()); }

QVariant UsageTracker::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(rowIDs_.size())) return {};
    const std::string& id = rowIDs_[size_t(index.row())];
    const Entry& e = byPane_.at(id);
    switch (role) {
    case PaneIDRole: return QString::fromStdString(id);
    case TotalTokensRole: return qlonglong(e.usage.grandTotalTokens());
    case CompactTokensRole: return QString::fromStdString(e.usage.compactTotal());
    // Without a price the value is invalid, not 0, so a view can tell unknown from free.
    case DollarsRole: return e.cost.dollars ? QVariant(*e.cost.dollars) : QVariant();
    case CostTextRole: return QString::fromStdString(e.cost.display().value_or(""));
    default: return {};
    }
}

QHash<int, QByteArray> UsageTracker::roleNames() const {
    return {{PaneIDRole, "paneID"},
            {TotalTokensRole, "totalTokens"},
            {CompactTokensRole, "compactTokens"},
            {DollarsRole, "dollars"},
            {CostTextRole, "costText"}};
}

}  // namespace kestrune
