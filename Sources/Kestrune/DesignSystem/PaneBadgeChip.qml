import QtQuick
import Kestrune

// A text chip of a pane header: the text in its colour on a capsule of that colour.
Item {
    id: root
    required property string text
    required property color color

    objectName: "PaneBadgeChip"
    implicitWidth: label.implicitWidth + 16
    implicitHeight: 18

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: KestruneTheme.faded(root.color, 0.14)
        border.width: 1
        border.color: KestruneTheme.faded(root.color, 0.28)
    }
    Text {
        id: label
        anchors.centerIn: parent
        text: root.text
        textFormat: Text.PlainText
        font: KestruneTheme.fonts.body(11, Font.DemiBold)
        color: root.color
    }
}
