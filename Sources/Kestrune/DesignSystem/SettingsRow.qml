import QtQuick
import QtQuick.Layouts
import Kestrune

// A label in a 150-point column, then the control at its own size: every control starts 162 in.
// Where the row is too narrow for both, the control goes under its label.
GridLayout {
    id: root
    required property string label
    default property alias control: slot.data
    readonly property alias labelItem: labelText
    readonly property bool stacked: width > 0 && width < 162 + slot.implicitWidth

    objectName: "SettingsRow"
    columns: stacked ? 1 : 3
    columnSpacing: 12
    rowSpacing: 4
    Layout.fillWidth: true

    Text {
        id: labelText
        text: root.label
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: KestruneTheme.fonts.body(13)
        color: KestruneTheme.palette.textSecondary
        Layout.preferredWidth: root.stacked ? -1 : 150
        Layout.maximumWidth: root.stacked ? Number.POSITIVE_INFINITY : 150
        Layout.fillWidth: root.stacked
        Layout.alignment: Qt.AlignVCenter
    }
    Item {
        id: slot
        objectName: "SettingsRowControl"
        implicitWidth: childrenRect.width
        implicitHeight: childrenRect.height
        // May give way, so the row follows the width it is offered and can tell it is short.
        Layout.fillWidth: true
        Layout.maximumWidth: implicitWidth
        Layout.alignment: Qt.AlignVCenter
    }
    Item { visible: !root.stacked; Layout.fillWidth: true }
}
