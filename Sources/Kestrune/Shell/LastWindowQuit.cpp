/*
 * Filters the events of the whole application and, after a window's close event, queues one check
 * that quits when no window that counts is still visible.
 */
#include "Shell/LastWindowQuit.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QTimer>
#include <algorithm>

namespace kestrune {

LastWindowQuit& LastWindowQuit::shared() {
    static auto* instance = new LastWindowQuit;
    return *instance;
}

LastWindowQuit::LastWindowQuit() : QObject(qApp) { qApp->installEventFilter(this); }

void LastWindowQuit::ignore(QWindow* window) {
    if (window) ignored_.emplace_back(window);
}

bool LastWindowQuit::anyWindowLeft() const {
    for (QWindow* w : QGuiApplication::topLevelWindows()) {
        // Windows with a transient parent, such as dialogs, do not keep the application running by
        // themselves.
        if (!w->isVisible() || w->transientParent()) continue;
        if (w->type() == Qt::ToolTip || w->type() == Qt::Popup) continue;
        // A destroyed window turns its QPointer null, so a new window at the same address is not
        // ignored by mistake.
        if (std::any_of(ignored_.begin(), ignored_.end(), [w](const QPointer<QWindow>& i) { return i == w; })) continue;
        return true;
    }
    return false;
}

bool LastWindowQuit::eventFilter(QObject* watched, QEvent* event) {
    // Looked at once the close has run: a window may refuse it.
    if (event->type() == QEvent::Close && watched->isWindowType() && !checkPending_) {
        // Several closes before the timer fires share one check.
        checkPending_ = true;
        QTimer::singleShot(0, this, [this] { check(); });
    }
    return false;
}

void LastWindowQuit::check() {
    checkPending_ = false;
    if (!anyWindowLeft()) QCoreApplication::quit();
}

}  // namespace kestrune
