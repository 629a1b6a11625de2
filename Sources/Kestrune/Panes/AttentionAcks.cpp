#include "Panes/AttentionAcks.h"

namespace kestrune {

AttentionAcks& AttentionAcks::shared() {
    static auto* acks = new AttentionAcks;
    return *acks;
}

void AttentionAcks::setPaneIDs(std::set<std::string> ids) {
    if (ids == paneIDs_) return;
    paneIDs_ = std::move(ids);
    Q_EMIT paneIDsChanged();
}

void AttentionAcks::setRunPane(const std::string& paneID, bool driven) {
    bool changed = driven ? runPaneIDs_.insert(paneID).second : runPaneIDs_.erase(paneID) > 0;
    if (changed) Q_EMIT runPaneIDsChanged();
}

QStringList AttentionAcks::paneIDList() const {
    QStringList out;
    for (const auto& id : paneIDs_) out << QString::fromStdString(id);
    return out;
}

}  // namespace kestrune
