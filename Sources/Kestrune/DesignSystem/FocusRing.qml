import QtQuick
import Kestrune

// The ring around the item that has the keyboard focus. A control shows it only for focus the
// keyboard gave it (Tab, Shift+Tab, the arrows of a list), so a clicked control shows none; an
// item that is no control shows it whenever it has the focus, so it should take focus by Tab only.
// Name the target by its id: `target: parent` reads this ring's own parent, which is bound back.
Rectangle {
    objectName: "FocusRing"
    required property Item target
    readonly property bool shown: target !== null && target.activeFocus
                                  && (target.visualFocus === undefined || target.visualFocus)
    parent: target
    anchors.fill: parent
    anchors.margins: -3
    z: 1000
    radius: (target && target.radius !== undefined ? target.radius
             : target && target.background && target.background.radius !== undefined ? target.background.radius : 4) + 3
    color: "transparent"
    border.width: 2
    border.color: KestruneTheme.palette.accent
    visible: shown
}
