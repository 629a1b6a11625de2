/*
 * Runs a numstat per target and turns the results into label maps keyed by pane ID. update, the
 * timer, the application's activation and the settled folder watch all lead to refresh, which
 * computes on the pool and writes byPane_ back on the GUI thread. inFlight_ holds the panes being
 * computed; again_ remembers a folder change that came during a computation, so that one more
 * follows it.
 */
#include "Review/ComparisonStatModel.h"

#include <QGuiApplication>
#include <filesystem>
#include <qcoro/qcorofuture.h>

#include "Panes/UsageTracker.h"
#include "Review/GitReview.h"
#include "Review/ReviewWork.h"

namespace kestrune {

ComparisonStatModel::ComparisonStatModel(QObject* parent) : QObject(parent) {}

void ComparisonStatModel::update(std::vector<Target> targets) {
    // Compared before the move, as targets_ holds the old list only until the next line.
    const bool same = targets == targets_;
    targets_ = std::move(targets);
    installTriggers();
    if (!same) watchWorktrees();
    std::set<std::string> ids;
    for (const auto& t : targets_) ids.insert(t.paneID);
    bool dropped = false;
    for (auto it = byPane_.begin(); it != byPane_.end();)
        if (!ids.count(it->first)) {
            it = byPane_.erase(it);
            dropped = true;
        } else {
            ++it;
        }
    if (dropped) Q_EMIT changed();
    refreshAll();
}

void ComparisonStatModel::setUsage(UsageTracker* usage) {
    if (usage_ == usage) return;
    // The old tracker is disconnected first; otherwise its changes would still raise changed after
    // the switch.
    disconnect(usageConnection_);
    usage_ = usage;
    if (usage_) usageConnection_ = connect(usage_, &UsageTracker::usageChanged, this, &ComparisonStatModel::changed);
    Q_EMIT changed();
}

void ComparisonStatModel::installTriggers() {
    // timer_ doubles as the mark that the triggers exist, so repeated updates don't connect the
    // application's signal twice.
    if (timer_) return;
    timer_ = new QTimer(this);
    timer_->setInterval(10000);
    // A coarse timer: the 2-second tolerance lets the system batch wake-ups.
    timer_->setTimerType(Qt::CoarseTimer);
    connect(timer_, &QTimer::timeout, this, &ComparisonStatModel::refreshAll);
    timer_->start();
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive) refreshAll();
        });
}

void ComparisonStatModel::setRefreshInterval(std::chrono::milliseconds interval) {
    // The triggers may not exist before the first update, and timer_ is null until they do.
    installTriggers();
    timer_->start(int(interval.count()));
}

void ComparisonStatModel::watchWorktrees() {
    if (!watcher_) {
        watcher_ = new QFileSystemWatcher(this);
        connect(watcher_, &QFileSystemWatcher::directoryChanged, this, &ComparisonStatModel::folderChanged);
        settle_ = new QTimer(this);
        settle_->setSingleShot(true);
        settle_->setInterval(300);
        connect(settle_, &QTimer::timeout, this, [this] {
            // The set is taken out and then cleared, since a moved-from set has no specified
            // content; changes that arrive from now on gather for the next round.
            auto panes = std::move(changedPanes_);
            changedPanes_.clear();
            // Folders made meanwhile are watched from now on.
            watchWorktrees();
            for (const auto& id : panes) refreshPane(id);
        });
    }
    if (auto watched = watcher_->directories(); !watched.isEmpty()) watcher_->removePaths(watched);
    namespace fs = std::filesystem;
    for (const auto& t : targets_) {
        // A new file shows in its folder's events; the folders are walked breadth first, so a
        // capped walk keeps the ones nearest the top.
        QStringList folders;
        std::vector<fs::path> queue{fs::path(t.worktreePath)};
        std::error_code ec;
        // queue grows while it is walked, so it is indexed; push_back could invalidate iterators.
        // What is still queued when the cap is reached goes unwatched.
        for (size_t i = 0; i < queue.size() && folders.size() < watchedFoldersCap; ++i) {
            if (!fs::is_directory(queue[i], ec)) continue;
            folders << QString::fromStdString(queue[i].string());
            // Linked folders aren't followed, so a link back to a parent can't make the walk
            // circle.
            for (fs::directory_iterator it(queue[i], fs::directory_options::skip_permission_denied, ec), end; !ec && it != end;
                 it.increment(ec))
                if (it->is_directory(ec) && !it->is_symlink(ec) && it->path().filename() != ".git") queue.push_back(it->path());
        }
        if (!folders.isEmpty()) watcher_->addPaths(folders);
    }
}

void ComparisonStatModel::folderChanged(const QString& path) {
    const std::string changed = path.toStdString();
    for (const auto& t : targets_) {
        const std::string& root = t.worktreePath;
        // The character after the root must be a slash or the end: with root /w/a, /w/a/src
        // matches and /w/ab does not. The loop goes on after a match, so nested worktrees are both
        // marked.
        if (changed.compare(0, root.size(), root) == 0 && (changed.size() == root.size() || changed[root.size()] == '/'))
            changedPanes_.insert(t.paneID);
    }
    // Starting a running timer begins the 300 ms again, so the refresh comes after the last change
    // of a burst.
    if (!changedPanes_.empty()) settle_->start();
}

void ComparisonStatModel::refreshPane(const std::string& paneID) {
    for (const auto& t : targets_) {
        if (t.paneID != paneID) continue;
        // The running computation may have read the folder before this change, so the change is
        // noted in again_ rather than dropped.
        if (inFlight_.count(paneID)) {
            again_.insert(paneID);
            return;
        }
        inFlight_.insert(paneID);
        refresh(t);
        return;
    }
}

void ComparisonStatModel::refreshAll() {
    for (const auto& t : targets_) {
        if (inFlight_.count(t.paneID)) continue;
        inFlight_.insert(t.paneID);
        refresh(t);
    }
}

// target is taken by value because the coroutine outlives the caller's loop over targets_, which
// update may replace meanwhile.
QCoro::Task<> ComparisonStatModel::refresh(Target target) {
    QPointer<ComparisonStatModel> self(this);
    ++started_;
    QFuture<std::optional<DiffStat>> work = ReviewWork::run([repo = target.repoPath, worktree = target.worktreePath] {
        auto numstat = GitReview::numstat(repo, worktree);
        return numstat ? std::optional<DiffStat>(DiffStatParser::parse(*numstat)) : std::nullopt;
    });
    std::optional<DiffStat> stat = co_await work;
    if (!self) co_return;
    inFlight_.erase(target.paneID);
    // Without a numstat the last known figures stay; an unchanged result emits nothing.
    if (stat) {
        auto it = byPane_.find(target.paneID);
        if (it == byPane_.end() || it->second != *stat) {
            byPane_[target.paneID] = *stat;
            Q_EMIT changed();
        }
    }
    // This must come after the erase from inFlight_, or refreshPane would only put the pane back
    // in again_.
    if (again_.erase(target.paneID)) refreshPane(target.paneID);
}

std::string ComparisonStatModel::diffLabel(const std::optional<DiffStat>& stat) {
    if (!stat) return "\u2026";
    if (stat->isEmpty()) return "no diff";
    return stat->summary();
}

std::optional<std::string> ComparisonStatModel::costText(int64_t grandTotal, const std::string& compactTotal,
                                                         const std::optional<std::string>& costDisplay) {
    if (grandTotal <= 0) return std::nullopt;
    if (costDisplay) return compactTotal + " \u00b7 " + *costDisplay;
    return compactTotal;
}

QVariantMap ComparisonStatModel::diffLabels() const {
    QVariantMap out;
    for (const auto& t : targets_) {
        auto it = byPane_.find(t.paneID);
        // Every target gets a label, so a pane that has no result yet shows the ellipsis.
        out[QString::fromStdString(t.paneID)] =
            QString::fromStdString(diffLabel(it == byPane_.end() ? std::nullopt : std::optional<DiffStat>(it->second)));
    }
    return out;
}

QVariantMap ComparisonStatModel::costTexts() const {
    QVariantMap out;
    if (!usage_) return out;
    for (const auto& t : targets_)
        if (auto entry = usage_->usage(t.paneID))
            if (auto text = costText(entry->usage.grandTotalTokens(), entry->usage.compactTotal(), entry->cost.display()))
                out[QString::fromStdString(t.paneID)] = QString::fromStdString(*text);
    return out;
}

}  // namespace kestrune
