#include "Panes/PaneDigestStore.h"

#include <memory>
#include <utility>
#include <vector>

#include "Agents/AgentReplyReader.h"
#include "Agents/CodexUsageReader.h"
#include "Agents/SessionDiscovery.h"
#include "Panes/SessionRegistry.h"
#include "Panes/TranscriptTail.h"
#include "Panes/AgentPaneServices.h"
#include "Support/JSON.h"
#include "Support/UserDefaults.h"

namespace kestrune {

namespace fs = std::filesystem;

namespace {
bool hasDigests(AgentPane::Kind kind) { return kind == AgentPane::Kind::claude || kind == AgentPane::Kind::codex; }
}  // namespace

PaneDigestStore::PaneDigestStore(ReplyResolver resolver, TranscriptLocator locate, QObject* parent)
    : QObject(parent), resolveReply(std::move(resolver)), locateTranscript(std::move(locate)) {
    readChanged_.setSingleShot(true);
    readChanged_.setInterval(0);
    // The writes of one burst are read once.
    connect(&readChanged_, &QTimer::timeout, this, [this] {
        for (const auto& paneID : std::exchange(changedPanes_, {})) readWaiting(paneID);
    });
    connect(&watcher_, &QFileSystemWatcher::fileChanged, this, &PaneDigestStore::pathChanged);
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, &PaneDigestStore::pathChanged);
}

PaneDigestStore& PaneDigestStore::shared() {
    static auto* store = [] {
        auto* s = new PaneDigestStore;
        s->keepIn(&UserDefaults::standard());
        connect(&SessionRegistry::shared(), &SessionRegistry::recordsChanged, s, &PaneDigestStore::sessionsChanged);
        return s;
    }();
    return *store;
}

void PaneDigestStore::keepIn(UserDefaults* defaults) {
    kept_ = defaults;
    auto stored = defaults ? defaults->dictionary(defaultsKey) : std::nullopt;
    if (!stored || !stored->is_object()) return;
    for (const auto& [paneID, entry] : stored->items()) {
        if (!entry.is_object()) continue;
        auto text = entry.find("text");
        auto at = entry.find("at");
        if (text == entry.end() || !text->is_string() || at == entry.end() || !at->is_number()) continue;
        const std::string& line = text->get_ref<const std::string&>();
        if (line.empty() || line.size() > maxChars * 4) continue;
        byPane_[paneID] = Digest{line, dates::fromUnixSeconds(at->get<double>())};
    }
}

void PaneDigestStore::save() {
    if (!kept_) return;
    Json entries = Json::object();
    for (const auto& [paneID, digest] : byPane_) entries[paneID] = {{"text", digest.text}, {"at", dates::unixSeconds(digest.date)}};
    if (kept_->dictionary(defaultsKey) != entries) kept_->set(defaultsKey, entries);
}

PaneDigestStore::ReplyResolver PaneDigestStore::builtInResolver() {
    return [](const std::string& paneID, AgentPane::Kind, const std::string&) -> std::optional<std::string> {
        return TranscriptTail::lastReply(paneID, SessionRegistry::shared());
    };
}

PaneDigestStore::TranscriptLocator PaneDigestStore::builtInLocator() {
    // A codex rollout is found by a search of its folder tree: once found, it is kept.
    auto found = std::make_shared<std::map<std::string, fs::path>>();
    return [found](const std::string& paneID, AgentPane::Kind) -> std::optional<fs::path> {
        auto record = SessionRegistry::shared().record(paneID);
        if (!record || !record->sessionID) return std::nullopt;
        std::error_code ec;
        if (auto it = found->find(*record->sessionID); it != found->end() && fs::exists(it->second, ec)) return it->second;
        auto file = TranscriptTail::fileOf(*record, TranscriptTail::Roots::defaults());
        if (file && record->agentKind == AgentPane::Kind::codex) (*found)[*record->sessionID] = *file;
        return file;
    };
}

PaneDigestStore::ReplyResolver PaneDigestStore::resolverOver(const SessionRegistry& sessions, fs::path claudeProjects,
                                                             fs::path codexSessions) {
    return [&sessions, roots = TranscriptTail::Roots{std::move(claudeProjects), std::move(codexSessions)}](
               const std::string& paneID, AgentPane::Kind, const std::string&) -> std::optional<std::string> {
        auto record = sessions.record(paneID);
        return record ? TranscriptTail::lastReply(*record, roots) : std::nullopt;
    };
}

PaneDigestStore::TranscriptLocator PaneDigestStore::locatorOver(const SessionRegistry& sessions, fs::path claudeProjects,
                                                                fs::path codexSessions) {
    return [&sessions, roots = TranscriptTail::Roots{std::move(claudeProjects), std::move(codexSessions)}](
               const std::string& paneID, AgentPane::Kind) -> std::optional<fs::path> {
        auto record = sessions.record(paneID);
        return record ? TranscriptTail::fileOf(*record, roots) : std::nullopt;
    };
}

std::optional<int> PaneDigestStore::generation(const std::string& paneID) const {
    auto it = generation_.find(paneID);
    if (it == generation_.end()) return std::nullopt;
    return it->second;
}

void PaneDigestStore::refresh(const std::string& paneID, AgentPane::Kind kind, const std::string& cwd) {
    if (!hasDigests(kind)) return;
    ++generation_[paneID];
    std::optional<std::string> before;
    if (auto it = byPane_.find(paneID); it != byPane_.end()) before = it->second.text;
    stopWaiting(paneID);
    // Watched before the first read: a write between the two is not missed.
    waiting_[paneID] = Waiting{kind, cwd, before, std::nullopt, {}};
    locateAndWatch(paneID);
    apply(paneID, kind, cwd);
    if (isNew(paneID, before)) stopWaiting(paneID);
}

bool PaneDigestStore::isNew(const std::string& paneID, const std::optional<std::string>& before) const {
    auto it = byPane_.find(paneID);
    return it != byPane_.end() && (!before || it->second.text != *before);
}

void PaneDigestStore::locateAndWatch(const std::string& paneID) {
    auto it = waiting_.find(paneID);
    if (it == waiting_.end()) return;
    Waiting& w = it->second;
    w.transcript = locateTranscript ? locateTranscript(paneID, w.kind) : std::nullopt;
    std::set<std::string> paths;
    if (w.transcript) {
        std::error_code ec;
        if (fs::is_regular_file(*w.transcript, ec)) paths.insert(w.transcript->string());
        // The file's folder, or the nearest that exists, for a file that is created or replaced:
        // a new session's folder may not exist yet.
        fs::path folder = w.transcript->parent_path();
        for (int up = 0; up < 3 && !folder.empty(); ++up, folder = folder.parent_path())
            if (fs::is_directory(folder, ec)) {
                paths.insert(folder.string());
                break;
            }
    }
    for (const auto& path : w.watched)
        if (!paths.count(path)) unwatch(paneID, path);
    for (const auto& path : paths) {
        watchers_[path].insert(paneID);
        // A watched file that was removed or replaced has left the watcher's list.
        const QString name = QString::fromStdString(path);
        if (!watcher_.files().contains(name) && !watcher_.directories().contains(name)) watcher_.addPath(name);
    }
    w.watched = std::move(paths);
}

void PaneDigestStore::unwatch(const std::string& paneID, const std::string& path) {
    auto it = watchers_.find(path);
    if (it == watchers_.end()) return;
    it->second.erase(paneID);
    if (!it->second.empty()) return;
    watcher_.removePath(QString::fromStdString(path));
    watchers_.erase(it);
}

void PaneDigestStore::readWaiting(const std::string& paneID) {
    if (!waiting_.count(paneID)) return;
    locateAndWatch(paneID);
    const Waiting& w = waiting_.at(paneID);
    if (!resolveReply) return;
    auto reply = resolveReply(paneID, w.kind, w.cwd);
    auto line = reply ? AgentReplyReader::digestText(*reply, maxChars) : std::nullopt;
    // Still the turn before's reply, or none yet.
    if (!line || (w.before && *line == *w.before)) return;
    stopWaiting(paneID);
    byPane_[paneID] = Digest{*line, dates::now()};
    save();
    Q_EMIT changed();
}

void PaneDigestStore::stopWaiting(const std::string& paneID) {
    auto it = waiting_.find(paneID);
    if (it == waiting_.end()) return;
    for (const auto& path : it->second.watched) unwatch(paneID, path);
    waiting_.erase(it);
    changedPanes_.erase(paneID);
}

void PaneDigestStore::turnStarted(const std::string& paneID) { stopWaiting(paneID); }

void PaneDigestStore::sessionsChanged() {
    std::vector<std::string> moved;
    for (const auto& [paneID, w] : waiting_)
        if ((locateTranscript ? locateTranscript(paneID, w.kind) : std::nullopt) != w.transcript) moved.push_back(paneID);
    for (const auto& paneID : moved) readWaiting(paneID);
}

void PaneDigestStore::pathChanged(const QString& path) {
    auto it = watchers_.find(path.toStdString());
    if (it == watchers_.end()) return;
    changedPanes_.insert(it->second.begin(), it->second.end());
    readChanged_.start();
}

void PaneDigestStore::applyIfCurrent(const std::string& paneID, AgentPane::Kind kind, const std::string& cwd,
                                     int generation) {
    auto it = generation_.find(paneID);
    if (it == generation_.end() || it->second != generation) return;
    apply(paneID, kind, cwd);
}

void PaneDigestStore::apply(const std::string& paneID, AgentPane::Kind kind, const std::string& cwd) {
    if (!resolveReply) return;
    auto reply = resolveReply(paneID, kind, cwd);
    if (!reply) return;
    auto line = AgentReplyReader::digestText(*reply, maxChars);
    if (!line) return;
    byPane_[paneID] = Digest{*line, dates::now()};
    save();
    Q_EMIT changed();
}

void PaneDigestStore::retainOnly(const std::set<std::string>& paneIDs) {
    std::vector<std::string> gone;
    for (const auto& [paneID, w] : waiting_)
        if (!paneIDs.count(paneID)) gone.push_back(paneID);
    for (const auto& paneID : gone) stopWaiting(paneID);
    bool dropped = false;
    for (auto it = byPane_.begin(); it != byPane_.end();)
        if (paneIDs.count(it->first)) ++it;
        else it = byPane_.erase(it), dropped = true;
    for (auto it = generation_.begin(); it != generation_.end();)
        it = paneIDs.count(it->first) ? std::next(it) : generation_.erase(it);
    if (!dropped) return;
    save();
    Q_EMIT changed();
}

void PaneDigestStore::forget(const std::string& paneID) {
    stopWaiting(paneID);
    generation_.erase(paneID);
    if (!byPane_.erase(paneID)) return;
    save();
    Q_EMIT changed();
}

QVariantMap PaneDigestStore::digests() const {
    QVariantMap out;
    for (const auto& [id, d] : byPane_) out.insert(QString::fromStdString(id), QString::fromStdString(d.text));
    return out;
}

}  // namespace kestrune
