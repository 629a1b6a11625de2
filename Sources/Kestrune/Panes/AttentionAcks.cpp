/*
 * Holds two sets of pane ids and signals only when one really changes. The constructor fills the
 * acknowledged set from the defaults, and setPaneIDs() replaces it whole, writing it back before
 * the signal goes out.
 */
#include "Panes/AttentionAcks.h"

#include "Support/Log.h"
#include "Support/UserDefaults.h"

namespace kestrune {

AttentionAcks& AttentionAcks::shared() {
    // Allocated and never deleted, so the reference stays valid while other statics are destroyed
    // at exit.
    static auto* acks = new AttentionAcks(&UserDefaults::standard());
    return *acks;
}

AttentionAcks::AttentionAcks(UserDefaults* defaults, QObject* parent) : QObject(parent), defaults_(defaults) {
    if (!defaults_) return;
    const auto kept = defaults_->array(defaultsKey);
    if (!kept) return;
    for (const auto& id : *kept)
        if (id.is_string()) paneIDs_.insert(id.get<std::string>());
    if (paneIDs_.size() != kept->size()) log::info("AttentionAcks", "kept acknowledgements hold entries that are no pane ids; they are skipped");
}

void AttentionAcks::setPaneIDs(std::set<std::string> ids) {
    if (ids == paneIDs_) return;
    paneIDs_ = std::move(ids);
    if (defaults_) {
        Json list = Json::array();
        for (const auto& id : paneIDs_) list.push_back(id);
        defaults_->set(defaultsKey, list);
    }
    Q_EMIT paneIDsChanged();
}

void AttentionAcks::setRunPane(const std::string& paneID, bool driven) {
    // insert() reports false for an id already present and erase() returns 0 for an absent one, so
    // repeating a call emits nothing.
    bool changed = driven ? runPaneIDs_.insert(paneID).second : runPaneIDs_.erase(paneID) > 0;
    if (changed) Q_EMIT runPaneIDsChanged();
}

QStringList AttentionAcks::paneIDList() const {
    QStringList out;
    for (const auto& id : paneIDs_) out << QString::fromStdString(id);
    return out;
}

}  // namespace kestrune
