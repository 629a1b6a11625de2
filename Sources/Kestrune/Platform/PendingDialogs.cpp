/*
 * Queues dialog requests and suspends the coroutine behind each one until its answer arrives.
 * Asking pushes an entry with a shared slot and awaits that slot; answering takes the front entry
 * off, settles its slot and emits changed, which brings the next entry into view. The getters and
 * the answering methods act on the front entry alone, so an answer belongs to whatever is shown at
 * that moment.
 */
#include "Platform/PendingDialogs.h"

#include <QCoreApplication>
#include <QDir>
#include <QTimer>

namespace kestrune {

void pending::resumeLater(std::coroutine_handle<> waiter) {
    // With the application object as context, the resume runs on its thread and does not depend on
    // the dialog object, which may be in its destructor.
    QTimer::singleShot(0, QCoreApplication::instance(), [waiter] { waiter.resume(); });
}

PendingConfirmation::~PendingConfirmation() {
    for (auto& entry : queue_) {
        // The same fallback as cancelButton(), which reads just the front entry: -1 with three
        // buttons gives 2.
        int cancel = entry.request.cancelButton >= 0 ? entry.request.cancelButton : int(entry.request.buttons.size()) - 1;
        pending::settle(entry.slot, cancel);
    }
}

QCoro::Task<int> PendingConfirmation::ask(ConfirmationRequest request) {
    // Without a button the last-button fallback would give -1, an index of nothing.
    if (request.buttons.isEmpty()) request.buttons = {QStringLiteral("OK")};
    auto slot = std::make_shared<pending::Slot<int>>();
    queue_.push_back({std::move(request), slot});
    // A request behind others changes nothing shown; the signal in answer() announces it later.
    if (queue_.size() == 1) Q_EMIT changed();
    // The awaiter shares the slot, so the answer outlives the queue entry and this object; no
    // member may be used after the wait.
    pending::Awaiter<int> answered{slot};
    co_return co_await answered;
}

QCoro::Task<bool> PendingConfirmation::confirm(QString title, QString message, QString button, bool warning) {
    ConfirmationRequest request{title, message, {button, QStringLiteral("Cancel")}, 0, 1, -1, warning};
    auto asked = ask(std::move(request));
    const int chosen = co_await asked;
    co_return chosen == 0;
}

QCoro::Task<> PendingConfirmation::alert(QString title, QString message, bool warning) {
    ConfirmationRequest request{title, message, {QStringLiteral("OK")}, 0, 0, -1, warning};
    auto asked = ask(std::move(request));
    co_await asked;
}

int PendingConfirmation::cancelButton() const {
    if (!active()) return -1;
    const auto& r = queue_.front().request;
    return r.cancelButton >= 0 ? r.cancelButton : int(r.buttons.size()) - 1;
}

void PendingConfirmation::answer(int index) {
    if (queue_.empty()) return;
    // Must come before the pop, since cancelButton() reads the front: dismissing a confirm() turns
    // -1 into 1, hence false.
    if (index < 0 || index >= queue_.front().request.buttons.size()) index = cancelButton();
    Entry entry = std::move(queue_.front());
    queue_.pop_front();
    pending::settle(entry.slot, index);
    Q_EMIT changed();
}

void PendingConfirmation::dismiss() { answer(-1); }

QCoro::Task<> confirmThen(PendingConfirmation& confirmation, QString title, QString message, QString button,
                          std::function<void()> onConfirm) {
    auto asked = confirmation.confirm(std::move(title), std::move(message), std::move(button));
    const bool confirmed = co_await asked;
    if (confirmed && onConfirm) onConfirm();
}

PendingFolderChoice::~PendingFolderChoice() {
    // An empty optional still fills the slot's outer optional, so it counts as an answer.
    for (auto& entry : queue_) pending::settle(entry.slot, std::optional<QString>());
}

QCoro::Task<std::optional<QString>> PendingFolderChoice::choose(QString title, QString start, QString acceptLabel) {
    auto slot = std::make_shared<pending::Slot<std::optional<QString>>>();
    queue_.push_back({std::move(title), std::move(start), std::move(acceptLabel), slot});
    if (queue_.size() == 1) Q_EMIT changed();
    pending::Awaiter<std::optional<QString>> answered{slot};
    co_return co_await answered;
}

QUrl PendingFolderChoice::startFolder() const {
    if (!active()) return {};
    const QString& start = queue_.front().start;
    return QUrl::fromLocalFile(start.isEmpty() ? QDir::homePath() : start);
}

void PendingFolderChoice::settleFront(std::optional<QString> answer) {
    if (queue_.empty()) return;
    Entry entry = std::move(queue_.front());
    queue_.pop_front();
    pending::settle(entry.slot, std::move(answer));
    Q_EMIT changed();
}

void PendingFolderChoice::chosen(const QUrl& folder) {
    // Only a local folder can hold a workspace.
    if (!folder.isLocalFile() || folder.toLocalFile().isEmpty()) return settleFront(std::nullopt);
    settleFront(QDir::cleanPath(folder.toLocalFile()));
}

void PendingFolderChoice::cancel() { settleFront(std::nullopt); }

}  // namespace kestrune
