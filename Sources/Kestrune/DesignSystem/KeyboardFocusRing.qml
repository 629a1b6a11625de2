import QtQuick
import Kestrune

// One focus ring for a whole window: it goes to whichever control the keyboard gave the focus,
// so every control of the window (its dialogs and file panels too) shows it without a ring of
// its own. Items that are no control keep their own `FocusRing`. This item stays where it is
// put, in the window, to learn the focus; the ring itself moves onto the focused control, and
// the page the control scrolls in brings it into view.
Item {
    id: follower
    objectName: "KeyboardFocusFollower"
    readonly property Item focused: Window.activeFocusItem
    readonly property Item keyboardFocused: focused && focused.visualFocus === true ? focused : null
    // An item that is no control (with its own ring) is a stop of Tab only: brought into view too.
    readonly property Item revealed: keyboardFocused ? keyboardFocused
                                     : focused && focused.visualFocus === undefined && focused.activeFocusOnTab ? focused : null

    onRevealedChanged: if (revealed) reveal(revealed)
    // The nearest scrolling page around the item, not a list (a list keeps its current row in
    // view itself), scrolled just enough to show the item whole.
    function reveal(item) {
        for (let p = item.parent; p; p = p.parent) {
            if (p.contentY === undefined || p.flickableDirection === undefined) continue
            if (p.currentIndex !== undefined) return
            const top = item.mapToItem(p.contentItem, 0, 0).y - 8
            const bottom = top + item.height + 16
            const most = Math.max(0, p.contentHeight - p.height)
            if (top < p.contentY) p.contentY = Math.max(0, top)
            else if (bottom > p.contentY + p.height) p.contentY = Math.min(most, bottom - p.height)
            return
        }
    }

    FocusRing {
        objectName: "KeyboardFocusRing"
        target: follower.keyboardFocused
    }
}
