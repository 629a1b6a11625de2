/*
 * Keeps the last known pull-request state of each target's branch, keyed by repository path. A
 * timer tick or the application becoming active leads to refreshAll, which starts a coroutine per
 * target; that looks up the origin URL on the pool, obtains a forge client, asks it about the
 * branch and stores the outcome for entry() to turn into a QML map. The two share inFlight_:
 * refreshAll inserts a path before starting, and refresh erases it through `finish`.
 */
#include "Review/PRStatusModel.h"

#include <QGuiApplication>
#include <qcoro/qcorofuture.h>

#include "Review/ForgeAccountStore.h"
#include "Review/ForgeService.h"
#include "Review/ReviewWork.h"

namespace kestrune {

PRStatusModel::PRStatusModel(QObject* parent) : QObject(parent) {}

void PRStatusModel::installTriggers() {
    // A second call stops here, so neither the timer nor the activation connection is doubled.
    if (timer_) return;
    timer_ = new QTimer(this);
    timer_->setInterval(pollSeconds * 1000);
    timer_->setTimerType(Qt::VeryCoarseTimer);
    connect(timer_, &QTimer::timeout, this, &PRStatusModel::refreshAll);
    timer_->start();
    // With no application object qGuiApp is null, and the timer is then the only trigger.
    if (qGuiApp)
        connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive) refreshAll();
        });
}

void PRStatusModel::refreshAll() {
    if (!service) return;
    for (const auto& target : targets) {
        if (inFlight_.count(target.repoPath)) continue;
        // Marked at once: the remote lookup runs off the GUI thread, and a second trigger meanwhile
        // must not start another refresh of the repository.
        inFlight_.insert(target.repoPath);
        refresh(target);
    }
}

QCoro::Task<> PRStatusModel::refresh(Target target) {
    // The model may be destroyed during any await. Each resumption therefore tests `self` before
    // touching a member, and `finish`, which uses `this`, runs only after that test.
    QPointer<PRStatusModel> self(this);
    QPointer<ForgeService> forgeService = service;
    auto finish = [&] {
        inFlight_.erase(target.repoPath);
        Q_EMIT refreshFinished(QString::fromStdString(target.repoPath));
    };
    QFuture<std::optional<std::string>> lookup =
        ReviewWork::run([repo = target.repoPath] { return ForgeService::originURL(repo); });
    std::optional<std::string> url = co_await lookup;
    if (!self) co_return;
    // No remote, an unreadable one, or no account for its host: no entry at all.
    std::optional<ForgeRemote> remote = url && forgeService ? forgeService->remote(*url) : std::nullopt;
    // A null forgeService leaves `remote` empty, so the first test ends the condition before the
    // pointer is used.
    if (!remote || !forgeService->accounts() || !forgeService->accounts()->account(remote->host)) {
        finish();
        co_return;
    }
    Entry entry;
    QCoro::Task<Result<std::shared_ptr<const Forge>, ForgeServiceError>> making = forgeService->forgeLater(url);
    auto client = co_await std::move(making);
    if (!self) co_return;
    if (!client) {
        entry = Entry::failed(client.error().message());
    } else {
        QFuture<Result<std::optional<PRStatus>, ForgeError>> ask =
            ReviewWork::run([forge = *client, branch = target.branch] { return forge->pullRequestStatus(branch); });
        auto status = co_await ask;
        if (!self) co_return;
        entry = status ? Entry::answered(*status) : Entry::failed(status.error().message());
    }
    // Stored before `finish`, so a listener of refreshFinished already reads the new entry.
    entries_[target.repoPath] = std::move(entry);
    Q_EMIT entriesChanged();
    finish();
}

QVariantMap PRStatusModel::entry(const QString& repoPath) const {
    auto it = entries_.find(repoPath.toStdString());
    if (it == entries_.end()) return {};
    const Entry& e = it->second;
    if (e.warning) return {{"warning", QString::fromStdString(*e.warning)}};
    // With neither warning nor status, the forge answered that the branch has no pull request.
    if (!e.status) return {{"none", true}};
    auto text = [](std::string_view name) { return QString::fromUtf8(name.data(), qsizetype(name.size())); };
    return {{"state", text(wireName(e.status->state))},
            {"checks", text(wireName(e.status->checks))},
            {"unresolved", qint64(e.status->unresolvedReviewCount)},
            {"url", QString::fromStdString(e.status->url)},
            {"number", qint64(e.status->number)}};
}

}  // namespace kestrune
