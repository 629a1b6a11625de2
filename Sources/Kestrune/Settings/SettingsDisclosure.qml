import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

// A plain disclosure group: its title with a chevron, and its content only while expanded.
ColumnLayout {
    id: root
    required property string title
    property bool expanded: false
    default property alias content: body.data

    spacing: 8
    Layout.fillWidth: true

    AbstractButton {
        objectName: "SettingsDisclosure_" + root.title
        Layout.fillWidth: true
        implicitHeight: 26
        onClicked: root.expanded = !root.expanded
        contentItem: RowLayout {
            spacing: 6
            Symbol {
                name: "chevron.right"
                size: 12
                color: KestruneTheme.palette.muted
                rotation: root.expanded ? 90 : 0
            }
            Text {
                text: root.title
                font: KestruneTheme.fonts.body(13, Font.DemiBold)
                color: KestruneTheme.palette.textPrimary
            }
            Item { Layout.fillWidth: true }
        }
    }
    ColumnLayout {
        id: body
        visible: root.expanded
        spacing: 16
        Layout.fillWidth: true
    }
}
