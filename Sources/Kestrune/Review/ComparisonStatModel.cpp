#include "Review/ComparisonStatModel.h"

#include <QGuiApplication>
#include <qcoro/qcorofuture.h>

#include "Panes/UsageTracker.h"
#include "Review/GitReview.h"
#include "Review/ReviewWork.h"

namespace kestrune {

ComparisonStatModel::ComparisonStatModel(QObject* parent) : QObject(parent) {}

void ComparisonStatModel::update(std::vector<Target> targets) {
    targets_ = std::move(targets);
    installTriggers();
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
    disconnect(usageConnection_);
    usage_ = usage;
    if (usage_) usageConnection_ = connect(usage_, &UsageTracker::usageChanged, this, &ComparisonStatModel::changed);
    Q_EMIT changed();
}

void ComparisonStatModel::installTriggers() {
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

void ComparisonStatModel::refreshAll() {
    for (const auto& t : targets_) {
        if (inFlight_.count(t.paneID)) continue;
        inFlight_.insert(t.paneID);
        refresh(t);
    }
}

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
    if (stat) {
        auto it = byPane_.find(target.paneID);
        if (it == byPane_.end() || it->second != *stat) {
            byPane_[target.paneID] = *stat;
            Q_EMIT changed();
        }
    }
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
