import QtQuick
import QtQuick.Controls
import Kestrune

// A banner's plain text action, in the error colour.
AbstractButton {
    id: button
    Accessible.name: text
    implicitWidth: label.implicitWidth
    implicitHeight: label.implicitHeight
    contentItem: Text {
        id: label
        text: button.text
        font: KestruneTheme.fonts.body(12, Font.DemiBold)
        color: KestruneTheme.status.error
        opacity: button.pressed ? 0.6 : 1
    }
    HoverHandler { cursorShape: Qt.PointingHandCursor }
}
