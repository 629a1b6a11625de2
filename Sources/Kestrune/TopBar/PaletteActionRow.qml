import QtQuick
import QtQuick.Layouts
import Kestrune

// An action row of the launch palette ("Orchestrate…", "Add Hermes agent…"): never selected or
// highlighted, aligned with the profile rows' toggles by an empty 16-point column.
Item {
    id: actionRow
    required property string symbol
    required property string title
    signal activated()

    objectName: "PaletteActionRow"
    Layout.fillWidth: true
    implicitHeight: content.implicitHeight + 12
    TapHandler { onTapped: actionRow.activated() }

    RowLayout {
        id: content
        x: 8
        width: parent.width - 16
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8
        Item { implicitWidth: 16 }
        Symbol {
            Layout.preferredWidth: 16
            name: actionRow.symbol
            size: 13
        }
        Text {
            Layout.fillWidth: true
            text: actionRow.title
            font: KestruneTheme.fonts.body(13, Font.Medium)
            color: KestruneTheme.palette.textPrimary
        }
    }
}
