#pragma once
// The size of each compared agent's change, kept current for the comparison header: numstat of
// each worktree on the review pool every 10 seconds, on each activation of the application, on
// each change of targets and soon after a file appears or goes in a worktree's folders, never
// two computations for one pane at once. GUI thread.
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QFileSystemWatcher>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVariantMap>
#include <qcoro/qcorotask.h>

#include "Git/DiffStat.h"

namespace kestrune {

class UsageTracker;

class ComparisonStatModel : public QObject {
    Q_OBJECT
    // Pane id → "…", "no diff" or "+120 −7".
    Q_PROPERTY(QVariantMap diffLabels READ diffLabels NOTIFY changed)
    // Pane id → "12.3k · $0.41"; absent without tokens.
    Q_PROPERTY(QVariantMap costTexts READ costTexts NOTIFY changed)
public:
    struct Target {
        std::string paneID;
        std::string repoPath;
        std::string worktreePath;
        bool operator==(const Target&) const = default;
    };

    explicit ComparisonStatModel(QObject* parent = nullptr);

    void update(std::vector<Target> targets);
    void setUsage(UsageTracker* usage);
    const std::map<std::string, DiffStat>& byPane() const { return byPane_; }
    const std::set<std::string>& inFlight() const { return inFlight_; }
    void refreshAll();
    // How many git computations have started (tests).
    int started() const { return started_; }
    // The period of the timed refresh (tests lengthen it to see the folder watch alone).
    void setRefreshInterval(std::chrono::milliseconds interval);
    // At most this many folders of one worktree are watched; .git is never.
    static constexpr int watchedFoldersCap = 256;

    static std::string diffLabel(const std::optional<DiffStat>& stat);
    static std::optional<std::string> costText(int64_t grandTotal, const std::string& compactTotal,
                                               const std::optional<std::string>& costDisplay);

    QVariantMap diffLabels() const;
    QVariantMap costTexts() const;

Q_SIGNALS:
    void changed();

private:
    void installTriggers();
    void watchWorktrees();
    void folderChanged(const QString& path);
    void refreshPane(const std::string& paneID);
    QCoro::Task<> refresh(Target target);

    std::map<std::string, DiffStat> byPane_;
    std::vector<Target> targets_;
    std::set<std::string> inFlight_;
    QTimer* timer_ = nullptr;
    QFileSystemWatcher* watcher_ = nullptr;
    // Folder changes come in bursts: the panes they touched are refreshed once it has settled.
    QTimer* settle_ = nullptr;
    std::set<std::string> changedPanes_;
    // Panes whose folders changed while their numbers were being computed: computed again.
    std::set<std::string> again_;
    QPointer<UsageTracker> usage_;
    QMetaObject::Connection usageConnection_;
    int started_ = 0;
};

}  // namespace kestrune
