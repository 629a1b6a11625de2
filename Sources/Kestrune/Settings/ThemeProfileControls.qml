import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

// The theme profiles box: pick, name, save, export, import and delete named theme snapshots.
ColumnLayout {
    id: root
    required property AppearancePageController controller
    required property Item settingsView

    objectName: "ThemeProfileControls"
    spacing: 10

    RowLayout {
        spacing: 8
        Symbol { name: "rectangle.stack"; size: 13; color: KestruneTheme.palette.muted }
        Text {
            text: "Profiles"
            font: KestruneTheme.fonts.body(13, Font.DemiBold)
            color: KestruneTheme.palette.muted
        }
        Item { Layout.fillWidth: true }
        Text {
            objectName: "ThemeProfileStatus"
            visible: root.controller.themeProfileStatus.length > 0
            text: root.controller.themeProfileStatus
            font: KestruneTheme.fonts.body(12, Font.Medium)
            color: KestruneTheme.palette.muted
        }
    }
    // The controls wrap onto more lines where the page is narrow.
    Flow {
        Layout.fillWidth: true
        spacing: 8
        SettingsMenuPicker {
            objectName: "ThemeProfilePicker"
            Accessible.name: "Saved Profiles"
            width: Math.max(170, implicitWidth)
            titles: ["Saved Profiles"].concat(root.controller.themeProfileNames)
            values: [""].concat(root.controller.themeProfileIDs)
            value: root.controller.selectedThemeProfileID
            onPicked: v => root.controller.selectedThemeProfileID = v
        }
        TextField {
            objectName: "ThemeProfileNameField"
            width: Math.min(220 * KestruneTheme.uiScale, parent.width)
            placeholderText: root.controller.defaultThemeProfileName
            text: root.controller.themeProfileName
            font: KestruneTheme.fonts.body(12)
            onTextEdited: root.controller.themeProfileName = text
        }
    }
    Flow {
        Layout.fillWidth: true
        spacing: 8
        Button {
            objectName: "ThemeProfileSave"
            text: "Save"
            onClicked: root.controller.saveThemeProfile()
        }
        Button {
            objectName: "ThemeProfileExport"
            text: "Export"
            onClicked: root.settingsView.chooseJSON("exportThemeProfile", true, root.controller.themeProfileFileName)
        }
        Button {
            objectName: "ThemeProfileExportAll"
            text: "Export All"
            onClicked: root.settingsView.chooseJSON("exportThemeProfiles", true, root.controller.themesFileName())
        }
        Button {
            objectName: "ThemeProfileImport"
            text: "Import"
            onClicked: root.settingsView.chooseJSON("importThemeProfile", false, "")
        }
        Button {
            objectName: "ThemeProfileDelete"
            text: "Delete"
            enabled: root.controller.selectedThemeProfileID.length > 0
            onClicked: root.controller.deleteThemeProfile()
        }
    }
}
