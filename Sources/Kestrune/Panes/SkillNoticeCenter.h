#pragma once
// The pending notices of skill changes, by pane, until each pane's agent is idle to hear them.
#include <QObject>
#include <string>
#include <vector>

#include "Orchestration/SkillMaterializer.h"

namespace kestrune {

class SkillNoticeCenter : public QObject {
    Q_OBJECT
public:
    static SkillNoticeCenter& shared();

    const SkillNoticeQueue& queue() const { return queue_; }
    void enqueue(const std::string& paneID, const std::string& skillID, const std::string& name, bool enabled,
                 std::optional<std::string> reference);
    std::vector<SkillNoticeQueue::Change> take(const std::string& paneID);
    void drop(const std::string& paneID);
    bool hasPending(const std::string& paneID) const { return queue_.hasPending(paneID); }

Q_SIGNALS:
    void queueChanged();

private:
    SkillNoticeQueue queue_;
};

}  // namespace kestrune
