#pragma once
// Dialogs a controller awaits instead of running a nested event loop: the controller publishes a
// request, the window's QML shows it, and the answer resumes the awaiting coroutine on a later
// turn of the event loop. Requests queue: one shows at a time, in the order asked. A request still
// open when its owner goes is answered as cancelled, so no awaiting coroutine is left hanging.
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <coroutine>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace kestrune {

namespace pending {

// One awaiting coroutine and, once given, its answer.
template <class Answer>
struct Slot {
    std::coroutine_handle<> waiter;
    std::optional<Answer> answer;
};

// Awaits a slot's answer; resumes when `settle` gives one.
template <class Answer>
struct Awaiter {
    std::shared_ptr<Slot<Answer>> slot;
    bool await_ready() const noexcept { return slot->answer.has_value(); }
    void await_suspend(std::coroutine_handle<> h) noexcept { slot->waiter = h; }
    Answer await_resume() { return std::move(*slot->answer); }
};

// Gives the slot its answer and resumes its waiter on a later turn, never inside the caller (a
// button's click handler, a destructor).
void resumeLater(std::coroutine_handle<> waiter);

template <class Answer>
void settle(const std::shared_ptr<Slot<Answer>>& slot, Answer answer) {
    if (slot->answer) return;
    slot->answer = std::move(answer);
    if (auto h = std::exchange(slot->waiter, {})) resumeLater(h);
}

}  // namespace pending

struct ConfirmationRequest {
    QString title;
    QString message;
    QStringList buttons;  // in their order, left to right
    int defaultButton = 0;   // what Return chooses
    int cancelButton = -1;   // what Escape or closing chooses; -1: the last button
    int destructiveButton = -1;
    bool warning = false;
};

// A message with buttons; the answer is the index of the button chosen.
class PendingConfirmation : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("a pending confirmation belongs to its window")
    Q_PROPERTY(bool active READ active NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(QStringList buttons READ buttons NOTIFY changed)
    Q_PROPERTY(int defaultButton READ defaultButton NOTIFY changed)
    Q_PROPERTY(int cancelButton READ cancelButton NOTIFY changed)
    Q_PROPERTY(int destructiveButton READ destructiveButton NOTIFY changed)
    Q_PROPERTY(bool warning READ warning NOTIFY changed)
public:
    explicit PendingConfirmation(QObject* parent = nullptr) : QObject(parent) {}
    ~PendingConfirmation() override;

    // Shows the request once those before it are answered; resumes with the chosen button's index.
    QCoro::Task<int> ask(ConfirmationRequest request);
    // The two-button form: `true` when the first button is chosen.
    QCoro::Task<bool> confirm(QString title, QString message, QString button, bool warning = false);
    // One "OK" button.
    QCoro::Task<> alert(QString title, QString message, bool warning = false);

    // The shown request's answer; an index out of range counts as its cancel button.
    Q_INVOKABLE void answer(int index);
    Q_INVOKABLE void dismiss();

    bool active() const { return !queue_.empty(); }
    QString title() const { return active() ? queue_.front().request.title : QString(); }
    QString message() const { return active() ? queue_.front().request.message : QString(); }
    QStringList buttons() const { return active() ? queue_.front().request.buttons : QStringList(); }
    int defaultButton() const { return active() ? queue_.front().request.defaultButton : -1; }
    int cancelButton() const;
    int destructiveButton() const { return active() ? queue_.front().request.destructiveButton : -1; }
    bool warning() const { return active() && queue_.front().request.warning; }

Q_SIGNALS:
    void changed();

private:
    struct Entry {
        ConfirmationRequest request;
        std::shared_ptr<pending::Slot<int>> slot;
    };
    std::deque<Entry> queue_;
};

// Asks with `button` and "Cancel"; `onConfirm` runs when the first is chosen. The confirmation
// may go while it waits (its owner closed): that counts as cancelled.
QCoro::Task<> confirmThen(PendingConfirmation& confirmation, QString title, QString message, QString button,
                          std::function<void()> onConfirm);

// A folder to choose; the answer is the chosen folder, or none when cancelled.
class PendingFolderChoice : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("a pending folder choice belongs to its window")
    Q_PROPERTY(bool active READ active NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QUrl startFolder READ startFolder NOTIFY changed)
    Q_PROPERTY(QString acceptLabel READ acceptLabel NOTIFY changed)
public:
    explicit PendingFolderChoice(QObject* parent = nullptr) : QObject(parent) {}
    ~PendingFolderChoice() override;

    // `start` empty: the home folder.
    QCoro::Task<std::optional<QString>> choose(QString title, QString start, QString acceptLabel);

    Q_INVOKABLE void chosen(const QUrl& folder);
    Q_INVOKABLE void cancel();

    bool active() const { return !queue_.empty(); }
    QString title() const { return active() ? queue_.front().title : QString(); }
    QUrl startFolder() const;
    QString acceptLabel() const { return active() ? queue_.front().acceptLabel : QString(); }

Q_SIGNALS:
    void changed();

private:
    void settleFront(std::optional<QString> answer);
    struct Entry {
        QString title, start, acceptLabel;
        std::shared_ptr<pending::Slot<std::optional<QString>>> slot;
    };
    std::deque<Entry> queue_;
};

}  // namespace kestrune
