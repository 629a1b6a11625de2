import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

// The search box of the Agents and Keybinds headers, bound to the window's one search text.
Rectangle {
    id: root
    required property SettingsController controller

    objectName: "SettingsSearchField"
    implicitWidth: 190
    implicitHeight: 28
    // In a header short of room it gives way first.
    Layout.fillWidth: true
    Layout.minimumWidth: 100
    Layout.maximumWidth: implicitWidth
    radius: 7
    color: KestruneTheme.faded(KestruneTheme.palette.panel, 0.72)
    // Focused, it is outlined in the accent as the app's other text fields are.
    border.width: 1
    border.color: searchText.activeFocus ? KestruneTheme.palette.accent : "transparent"

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        spacing: 6
        Symbol {
            name: "magnifyingglass"
            size: 13
            color: KestruneTheme.palette.muted
        }
        TextField {
            id: searchText
            objectName: "SettingsSearchText"
            Layout.fillWidth: true
            placeholderText: "Search settings"
            text: root.controller.searchText
            background: null
            padding: 0
            font: KestruneTheme.fonts.body(13)
            color: KestruneTheme.palette.textPrimary
            onTextEdited: root.controller.searchText = text
        }
    }
}
