#pragma once
// While the launch palette is shown its task field keeps the keyboard, yet the arrows, Return
// with its modifiers, Tab and Escape act on the palette. The monitor watches every key press of
// the application, acts on those keys when they are typed in the palette's own window and
// lets everything else through. On Linux the Command modifier is the Super key and Option is Alt.
#include <QObject>
#include <QPointer>
#include <functional>

class QQuickItem;
class QWindow;

namespace kestrune {

class PaletteKeyMonitor : public QObject {
    Q_OBJECT
public:
    enum class Action { none, moveDown, moveUp, launch, launchWorktree, toggleCompare, compare, cancel, modelMenu };

    struct Actions {
        std::function<void(int step)> onMove;
        std::function<void()> onLaunch;
        std::function<void()> onLaunchWorktree;
        std::function<void()> onToggleCompare;
        std::function<void()> onCompare;
        std::function<void()> onCancel;
        // Alt+M or the Menu key: the selected row's model menu.
        std::function<void()> onModelMenu;
    };

    // What a key press does in the palette's window: Command is tested before Option, Shift and
    // Control never change the outcome.
    static Action actionFor(int key, Qt::KeyboardModifiers modifiers);

    // Installs itself on the application for as long as it lives; keys count when typed in the
    // window `anchor` is shown in.
    PaletteKeyMonitor(QQuickItem* anchor, Actions actions, QObject* parent = nullptr);
    ~PaletteKeyMonitor() override;

    void setActions(Actions actions) { actions_ = std::move(actions); }
    // While set (a prompt of the palette has the keyboard) every key passes through.
    void setSuspended(bool suspended) { suspended_ = suspended; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool perform(Action action);
    QPointer<QQuickItem> anchor_;
    Actions actions_;
    bool suspended_ = false;
};

}  // namespace kestrune
