import QtQuick
import Kestrune

// One focus ring for a whole window: it goes to whichever control the keyboard gave the focus,
// so every control of the window (its dialogs and file panels too) shows it without a ring of
// its own. Items that are no control keep their own `FocusRing`. This item stays where it is
// put, in the window, to learn the focus; the ring itself moves onto the focused control.
Item {
    id: follower
    objectName: "KeyboardFocusFollower"
    readonly property Item focused: Window.activeFocusItem
    FocusRing {
        objectName: "KeyboardFocusRing"
        target: follower.focused && follower.focused.visualFocus === true ? follower.focused : null
    }
}
