import QtQuick
import QtQuick.Layouts
import Kestrune

// A label in a 150-point column, then the control at its own size: every control starts 162 in.
RowLayout {
    id: root
    required property string label
    default property alias control: slot.data
    readonly property alias labelItem: labelText

    objectName: "SettingsRow"
    spacing: 12
    Layout.fillWidth: true

    Text {
        id: labelText
        text: root.label
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: KestruneTheme.fonts.body(13)
        color: KestruneTheme.palette.textSecondary
        Layout.preferredWidth: 150
        Layout.maximumWidth: 150
        Layout.alignment: Qt.AlignVCenter
    }
    Item {
        id: slot
        objectName: "SettingsRowControl"
        implicitWidth: childrenRect.width
        implicitHeight: childrenRect.height
        Layout.alignment: Qt.AlignVCenter
    }
    Item { Layout.fillWidth: true }
}
