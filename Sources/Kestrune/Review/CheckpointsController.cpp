/*
 * Lists one pane's checkpoints and restores the pane's files from a chosen one. Opening the
 * popover loads the rows; askRestore remembers an index into them, and confirmRestore turns that
 * index into a tree, consults the merge gate and hands the tree to runRestore, which loads the
 * rows again on success. The git calls run through ReviewWork, and each coroutine takes up its
 * result after co_await and announces it through changed.
 */
#include "Review/CheckpointsController.h"

#include <QDateTime>
#include <QPointer>
#include <QTimer>
#include <qcoro/qcorofuture.h>

#include "Review/MergeGate.h"
#include "Review/ReviewWork.h"

namespace kestrune {

CheckpointsController::CheckpointsController(std::string paneID_, std::string paneName_, std::string cwd_, QObject* parent)
    : QObject(parent), paneID(std::move(paneID_)), paneName(std::move(paneName_)), cwd(std::move(cwd_)) {}

void CheckpointsController::appear() { checkRepo(); }

QCoro::Task<> CheckpointsController::checkRepo() {
    // The controller can be destroyed while the worker runs, so self is tested after co_await
    // before a member is touched.
    QPointer<CheckpointsController> self(this);
    // cwd is copied into the lambda, since the worker must not read from a controller that may be
    // gone.
    QFuture<bool> work = ReviewWork::run([cwd = cwd] { return GitCheckpoint::isGitRepo(cwd); });
    const bool repo = co_await work;
    if (!self) co_return;
    isRepo_ = repo;
    Q_EMIT changed();
}

void CheckpointsController::setShowing(bool showing) {
    if (showing_ == showing) return;
    showing_ = showing;
    // The next opening starts with the list.
    if (!showing_) confirmIndex_ = -1;
    Q_EMIT changed();
    if (showing_) load();
}

void CheckpointsController::load() {
    loading_ = true;
    Q_EMIT changed();
    runLoad();
}

QCoro::Task<> CheckpointsController::runLoad() {
    QPointer<CheckpointsController> self(this);
    QFuture<std::vector<Row>> work = ReviewWork::run([paneID = paneID, cwd = cwd] {
        std::vector<Row> rows;
        for (auto& info : GitCheckpoint::list(paneID, cwd)) {
            // The count is taken before info is moved into the row, because it needs info.tree.
            auto files = GitCheckpoint::changedFileCount(cwd, info.tree);
            rows.push_back({std::move(info), files});
        }
        return rows;
    });
    std::vector<Row> rows = co_await work;
    if (!self) co_return;
    rows_ = std::move(rows);
    loading_ = false;
    Q_EMIT changed();
}

void CheckpointsController::askRestore(int index) {
    if (index < 0 || index >= static_cast<int>(rows_.size())) return;
    confirmIndex_ = index;
    Q_EMIT changed();
}

void CheckpointsController::cancelRestore() {
    confirmIndex_ = -1;
    Q_EMIT changed();
}

void CheckpointsController::confirmRestore() {
    if (confirmIndex_ < 0 || confirmIndex_ >= static_cast<int>(rows_.size())) return;
    // The tree is copied out before the index is cleared; from here a reload of rows_ can't change
    // what gets restored.
    const std::string tree = rows_[static_cast<size_t>(confirmIndex_)].info.tree;
    confirmIndex_ = -1;
    // The gate is asked only when an open workspace owns the folder; without the callback or a
    // workspace the restore goes ahead. A refusal leaves its message in restoreError_ and starts
    // no git work.
    if (spaceForRepo)
        if (auto space = spaceForRepo(cwd))
            if (auto idle = MergeGate::requireIdleCheckout(*space); !idle) {
                restoreError_ = idle.error().message();
                Q_EMIT changed();
                return;
            }
    restoreError_.reset();
    Q_EMIT changed();
    runRestore(tree);
}

QCoro::Task<> CheckpointsController::runRestore(std::string tree) {
    QPointer<CheckpointsController> self(this);
    using Outcome = Result<void, GitCheckpoint::Failure>;
    QFuture<Outcome> work = ReviewWork::run([paneID = paneID, name = paneName, cwd = cwd, tree] {
        return GitCheckpoint::restoreReporting(paneID, name, cwd, tree);
    });
    Outcome restored = co_await work;
    if (!self) co_return;
    // A failed restore leaves rows_ as they were and shows no notice of success.
    if (!restored) {
        restoreError_ = "Restore failed: " + restored.error().description;
        Q_EMIT changed();
        co_return;
    }
    justRestored_ = true;
    Q_EMIT changed();
    load();
    // With this as the context object, the timer's call is dropped if the controller is destroyed
    // first.
    QTimer::singleShot(restoredNoticeMilliseconds, this, [this] {
        justRestored_ = false;
        Q_EMIT changed();
    });
}

QString CheckpointsController::confirmQuestion() const {
    // rows_ can shrink in a reload while a question is open, so the index is checked against the
    // present size here.
    if (confirmIndex_ < 0 || confirmIndex_ >= static_cast<int>(rows_.size())) return {};
    const auto when = QDateTime::fromSecsSinceEpoch(
        static_cast<qint64>(dates::unixSeconds(rows_[static_cast<size_t>(confirmIndex_)].info.date)));
    return "Restore this pane's files to " + when.toString("HH:mm") + "?";
}

QString CheckpointsController::siblingWarning() const {
    if (confirmIndex_ < 0 || !runningSiblingsInSameRepo) return {};
    return QString::fromStdString(siblingText(runningSiblingsInSameRepo()));
}

QVariantList CheckpointsController::rowList() const {
    QVariantList out;
    const Date now = dates::now();
    for (const auto& r : rows_)
        out.append(QVariantMap{{"ref", QString::fromStdString(r.info.ref)},
                               {"age", QString::fromStdString(age(r.info.date, now))},
                               {"files", QString::fromStdString(filesText(r.files))},
                               {"subject", QString::fromStdString(r.info.subject)}});
    return out;
}

std::string CheckpointsController::filesText(std::optional<int64_t> files) {
    if (!files || *files <= 0) return {};
    return "\u00b7 " + std::to_string(*files) + " file" + (*files == 1 ? "" : "s");
}

std::string CheckpointsController::siblingText(int n) {
    if (n < 1) return {};
    return std::to_string(n) + " other running pane" + (n == 1 ? "" : "s") + " share this repo \u2014 " +
           (n == 1 ? "its" : "their") + " work will be affected too.";
}

// Units are cut off, not rounded: 59 seconds gives "now", 3599 gives "59 min ago", 7199 gives "1
// hr ago" and 86400 gives "1 day ago". A date after now gives a negative count and so also "now".
std::string CheckpointsController::age(Date date, Date now) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - date).count();
    if (seconds < 60) return "now";
    if (seconds < 3600) return std::to_string(seconds / 60) + " min ago";
    if (seconds < 86400) return std::to_string(seconds / 3600) + " hr ago";
    const auto days = seconds / 86400;
    return std::to_string(days) + (days == 1 ? " day ago" : " days ago");
}

}  // namespace kestrune
