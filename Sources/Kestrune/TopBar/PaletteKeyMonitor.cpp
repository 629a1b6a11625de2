/*
 * Turns key presses in one window into palette actions. The filter installed on the application
 * sees each press, actionFor maps key and modifiers to an action without touching any state, and
 * perform runs the matching callback and says whether the press is consumed. The anchor item
 * decides which window counts and is asked anew on each press, so the monitor follows the item
 * into another window.
 */
#include "TopBar/PaletteKeyMonitor.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QQuickItem>
#include <QQuickWindow>

namespace kestrune {

PaletteKeyMonitor::Action PaletteKeyMonitor::actionFor(int key, Qt::KeyboardModifiers modifiers) {
    switch (key) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // The order settles a double modifier: Meta+Alt+Return yields launchWorktree, not
            // compare.
            if (modifiers & Qt::MetaModifier) return Action::launchWorktree;
            if (modifiers & Qt::AltModifier) return Action::compare;
            return Action::launch;
        case Qt::Key_Tab:
        case Qt::Key_Backtab:  // Shift+Tab arrives as its own key
            return Action::toggleCompare;
        case Qt::Key_Escape: return Action::cancel;
        case Qt::Key_Down: return Action::moveDown;
        case Qt::Key_Up: return Action::moveUp;
        case Qt::Key_Menu: return Action::modelMenu;
        case Qt::Key_M: return modifiers & Qt::AltModifier ? Action::modelMenu : Action::none;
        default: return Action::none;
    }
}

PaletteKeyMonitor::PaletteKeyMonitor(QQuickItem* anchor, Actions actions, QObject* parent)
    : QObject(parent), anchor_(anchor), actions_(std::move(actions)) {
    if (auto* app = QCoreApplication::instance()) app->installEventFilter(this);
}

PaletteKeyMonitor::~PaletteKeyMonitor() {
    if (auto* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

bool PaletteKeyMonitor::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress || suspended_) return false;
    // A key reaches the window first, then the item with focus: act once, at the window.
    auto* window = qobject_cast<QWindow*>(watched);
    // The anchor is a QPointer, so once it is destroyed or has no window, keys pass through.
    if (!window || !anchor_ || !anchor_->window() || window != anchor_->window()) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    return perform(actionFor(key->key(), key->modifiers()));
}

// Returning true makes the event filter swallow the press, even when the callback for that action
// is empty. Only none lets the key go on to the focused field.
bool PaletteKeyMonitor::perform(Action action) {
    auto call = [](const std::function<void()>& f) {
        if (f) f();
    };
    switch (action) {
        case Action::none: return false;
        case Action::moveDown:
            if (actions_.onMove) actions_.onMove(+1);
            return true;
        case Action::moveUp:
            if (actions_.onMove) actions_.onMove(-1);
            return true;
        case Action::launch: call(actions_.onLaunch); return true;
        case Action::launchWorktree: call(actions_.onLaunchWorktree); return true;
        case Action::toggleCompare: call(actions_.onToggleCompare); return true;
        case Action::compare: call(actions_.onCompare); return true;
        case Action::cancel: call(actions_.onCancel); return true;
        case Action::modelMenu: call(actions_.onModelMenu); return true;
    }
    return false;
}

}  // namespace kestrune
