import QtQuick
import QtQuick.Layouts
import Kestrune

// An action row of the launch palette ("Orchestrate…", "Add Hermes agent…"), aligned with the
// profile rows' toggles by an empty 16-point column. The arrows reach it as they reach the
// profile rows, and it is filled as they are while selected.
Rectangle {
    id: actionRow
    required property string symbol
    required property string title
    property bool selected: false
    // Whether the palette's field has the keyboard: the selected row is then told as focused.
    property bool fieldFocused: false
    readonly property color ink: selected ? KestruneTheme.palette.backdrop : KestruneTheme.palette.textPrimary
    signal activated()

    objectName: "PaletteActionRow"
    Layout.fillWidth: true
    implicitHeight: content.implicitHeight + 12
    radius: 7
    color: selected ? KestruneTheme.palette.accent : "transparent"
    TapHandler { onTapped: actionRow.activated() }
    Accessible.role: Accessible.ListItem
    Accessible.name: title
    Accessible.selectable: true
    Accessible.selected: selected
    Accessible.onPressAction: actionRow.activated()
    Accessible.focusable: true
    Accessible.focused: selected && fieldFocused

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
            color: actionRow.ink
        }
        Text {
            Layout.fillWidth: true
            text: actionRow.title
            font: KestruneTheme.fonts.body(13, Font.Medium)
            color: actionRow.ink
        }
    }
}
