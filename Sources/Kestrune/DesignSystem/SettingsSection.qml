import QtQuick
import QtQuick.Layouts
import Kestrune

// A titled card of settings rows, as wide as it is offered.
Item {
    id: root
    required property string title
    // The explanatory line under the title; unset: none (an empty text is still placed).
    property var subtitle: undefined
    default property alias content: body.data
    readonly property alias titleItem: titleText
    readonly property alias subtitleItem: subtitleText
    readonly property alias bodyItem: body

    objectName: "SettingsSection"
    implicitHeight: column.implicitHeight + 32
    implicitWidth: column.implicitWidth + 32
    Layout.fillWidth: true

    SettingsCard { anchors.fill: parent }
    ColumnLayout {
        id: column
        x: 16
        y: 16
        width: root.width - 32
        spacing: 12
        ColumnLayout {
            spacing: 3
            Layout.fillWidth: true
            Text {
                id: titleText
                objectName: "SettingsSectionTitle"
                text: root.title
                textFormat: Text.PlainText
                font: KestruneTheme.fonts.body(12, Font.DemiBold)
                color: KestruneTheme.palette.textSecondary
            }
            Text {
                id: subtitleText
                objectName: "SettingsSectionSubtitle"
                visible: root.subtitle !== undefined
                text: root.subtitle !== undefined ? root.subtitle : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: KestruneTheme.fonts.body(11)
                color: KestruneTheme.palette.muted
                Layout.fillWidth: true
            }
        }
        ColumnLayout {
            id: body
            objectName: "SettingsSectionBody"
            spacing: 10
            Layout.fillWidth: true
        }
    }
}
