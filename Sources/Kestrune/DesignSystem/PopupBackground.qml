import QtQuick
import Kestrune

// The ground of a popup, popover or small sheet: its colour made opaque over the window's
// background, since the glass themes' translucent colours would let the text behind it show
// through.
Rectangle {
    property color tint: KestruneTheme.palette.elevated
    objectName: "PopupBackground"
    color: KestruneTheme.opaque(tint)
    radius: 8
    border.color: KestruneTheme.palette.border
}
