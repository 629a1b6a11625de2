#include "Panes/PaneDigestStore.h"

#include <QPointer>
#include <QTimer>

#include "Agents/AgentReplyReader.h"
#include "Agents/CodexUsageReader.h"
#include "Agents/SessionDiscovery.h"
#include "Panes/SessionRegistry.h"
#include "Panes/TranscriptTail.h"
#include "Panes/AgentPaneServices.h"
#include "Support/JSON.h"
#include "Support/UserDefaults.h"

namespace kestrune {

namespace {
bool hasDigests(AgentPane::Kind kind) { return kind == AgentPane::Kind::claude || kind == AgentPane::Kind::codex; }
}  // namespace

PaneDigestStore::PaneDigestStore(ReplyResolver resolver, QObject* parent)
    : QObject(parent), resolveReply(std::move(resolver)) {}

PaneDigestStore& PaneDigestStore::shared() {
    static auto* store = [] {
        auto* s = new PaneDigestStore;
        s->keepIn(&UserDefaults::standard());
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

std::optional<int> PaneDigestStore::generation(const std::string& paneID) const {
    auto it = generation_.find(paneID);
    if (it == generation_.end()) return std::nullopt;
    return it->second;
}

void PaneDigestStore::refresh(const std::string& paneID, AgentPane::Kind kind, const std::string& cwd) {
    if (!hasDigests(kind)) return;
    int g = ++generation_[paneID];
    std::optional<std::string> before;
    if (auto it = byPane_.find(paneID); it != byPane_.end()) before = it->second.text;
    apply(paneID, kind, cwd);
    readLater(paneID, kind, cwd, g, std::move(before), 0);
}

void PaneDigestStore::readLater(const std::string& paneID, AgentPane::Kind kind, const std::string& cwd, int generation,
                                std::optional<std::string> before, int attempt) {
    QPointer<PaneDigestStore> self(this);
    QTimer::singleShot(retryMilliseconds << attempt, this, [self, paneID, kind, cwd, generation, before, attempt] {
        if (!self) return;
        self->applyIfCurrent(paneID, kind, cwd, generation);
        auto it = self->byPane_.find(paneID);
        const bool stale = it == self->byPane_.end() || (before && it->second.text == *before);
        if (stale && attempt < staleRetries && self->generation(paneID) == generation)
            self->readLater(paneID, kind, cwd, generation, before, attempt + 1);
    });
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
