/*
 * Wraps the queue of skill notices in a QObject, so that adding, taking or dropping a pane's
 * notices emits queueChanged after the queue has changed.
 */
#include "Panes/SkillNoticeCenter.h"

namespace kestrune {

SkillNoticeCenter& SkillNoticeCenter::shared() {
    static auto* center = new SkillNoticeCenter;
    return *center;
}

void SkillNoticeCenter::enqueue(const std::string& paneID, const std::string& skillID, const std::string& name,
                                bool enabled, std::optional<std::string> reference) {
    queue_.enqueue(paneID, skillID, name, enabled, std::move(reference));
    Q_EMIT queueChanged();
}

std::vector<SkillNoticeQueue::Change> SkillNoticeCenter::take(const std::string& paneID) {
    // Checked first so that queueChanged stays silent when the pane has nothing pending; drop does
    // the same.
    if (!queue_.hasPending(paneID)) return {};
    auto changes = queue_.take(paneID);
    Q_EMIT queueChanged();
    return changes;
}

void SkillNoticeCenter::drop(const std::string& paneID) {
    if (!queue_.hasPending(paneID)) return;
    queue_.drop(paneID);
    Q_EMIT queueChanged();
}

}  // namespace kestrune
