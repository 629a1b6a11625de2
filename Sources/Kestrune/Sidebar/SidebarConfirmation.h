#pragma once
// One question the sidebar asks before it discards something: its title, message and the
// button that goes ahead. The view shows it as a modal dialog and answers it; nothing runs
// until the answer comes, and a new question replaces an unanswered one. GUI thread.
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <functional>

namespace kestrune {

class SidebarConfirmation : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by a sidebar controller")
    Q_PROPERTY(bool pending READ pending NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(QString button READ button NOTIFY changed)
public:
    explicit SidebarConfirmation(QObject* parent = nullptr) : QObject(parent) {}

    void ask(QString title, QString message, QString button, std::function<void()> onConfirm) {
        title_ = std::move(title);
        message_ = std::move(message);
        button_ = std::move(button);
        onConfirm_ = std::move(onConfirm);
        pending_ = true;
        Q_EMIT changed();
    }
    // true: the action runs; false: nothing happens.
    Q_INVOKABLE void answer(bool confirmed) {
        if (!pending_) return;
        pending_ = false;
        auto action = std::move(onConfirm_);
        onConfirm_ = nullptr;
        Q_EMIT changed();
        if (confirmed && action) action();
    }
    bool pending() const { return pending_; }
    QString title() const { return title_; }
    QString message() const { return message_; }
    QString button() const { return button_; }

Q_SIGNALS:
    void changed();

private:
    bool pending_ = false;
    QString title_, message_, button_;
    std::function<void()> onConfirm_;
};

}  // namespace kestrune
