/*
 * Keeps the last plan progress read for each pane and serves it to the views as a nested map. A
 * refresh takes the transcript's tail from the reader, parses it and compares the result with the
 * stored one. The changed signal goes out only when an entry was added, replaced or erased, so
 * repeated refreshes of an unchanged plan cost the views nothing.
 */
#include "Panes/PaneProgressStore.h"

#include <QVariantList>

#include "Panes/SessionRegistry.h"
#include "Panes/TranscriptTail.h"

namespace kestrune {

using Step = AgentProgressReader::Step;

PaneProgressStore::PaneProgressStore(TailReader readTail, QObject* parent)
    : QObject(parent), readTail_(std::move(readTail)) {
    // Calling an empty std::function throws, so a default reader is put in place; it finds the
    // transcript by pane id alone and ignores the directory.
    if (!readTail_)
        readTail_ = [](const std::string& paneID, const std::string&) {
            return TranscriptTail::forClaudePane(paneID, SessionRegistry::shared());
        };
}

PaneProgressStore& PaneProgressStore::shared() {
    // Never deleted, so no destructor runs during static teardown.
    static auto* store = new PaneProgressStore;
    return *store;
}

void PaneProgressStore::refresh(const std::string& paneID, AgentPane::Kind kind, const std::string& cwd) {
    if (kind != AgentPane::Kind::claude) return;
    auto tail = readTail_(paneID, cwd);
    // No tail, or no progress found in it, leaves the last stored steps standing; only remove
    // takes them away.
    if (!tail) return;
    auto progress = AgentProgressReader::progress(*tail);
    if (!progress) return;
    auto it = byPane_.find(paneID);
    if (it != byPane_.end() && it->second == *progress) return;
    byPane_[paneID] = *progress;
    Q_EMIT changed();
}

void PaneProgressStore::remove(const std::string& paneID) {
    if (byPane_.erase(paneID)) Q_EMIT changed();
}

std::string PaneProgressStore::label(const Progress& p) { return std::to_string(p.done()) + "/" + std::to_string(p.total()); }

std::string PaneProgressStore::help(const Progress& p) {
    return std::to_string(p.done()) + " of " + std::to_string(p.total()) + " plan steps done";
}

std::string PaneProgressStore::stepLabel(const Step& step) {
    if (step.status == Step::Status::inProgress && !step.activeForm.empty()) return step.activeForm;
    return step.content;
}

QVariantMap PaneProgressStore::pills() const {
    QVariantMap out;
    for (const auto& [id, p] : byPane_) {
        QVariantList steps;
        for (const auto& s : p.steps) {
            // Any status other than completed or in progress reads as pending.
            const char* status = s.status == Step::Status::completed ? "completed"
                                 : s.status == Step::Status::inProgress ? "in_progress" : "pending";
            steps.append(QVariantMap{{"text", QString::fromStdString(stepLabel(s))}, {"status", QString(status)}});
        }
        out.insert(QString::fromStdString(id), QVariantMap{{"label", QString::fromStdString(label(p))},
                                                          {"help", QString::fromStdString(help(p))},
                                                          {"steps", steps}});
    }
    return out;
}

}  // namespace kestrune
