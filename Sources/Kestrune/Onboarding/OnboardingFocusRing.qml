import QtQuick
import Kestrune

// The ring around the control that has the keyboard focus; only Tab gives these controls focus,
// so a clicked control shows none.
Rectangle {
    objectName: "FocusRing"
    required property Item target
    parent: target
    anchors.fill: parent
    anchors.margins: -3
    radius: (target.radius !== undefined ? target.radius : 4) + 3
    color: "transparent"
    border.width: 2
    border.color: KestruneTheme.palette.accent
    visible: target.activeFocus
}
