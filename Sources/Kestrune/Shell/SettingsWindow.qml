import QtQuick
import QtQuick.Controls
import Kestrune

// The settings window; closing it only hides it, and it is shown again as it was.
ApplicationWindow {
    id: window
    objectName: "SettingsWindow"
    title: "Settings"
    width: 1080
    height: 640
    color: KestruneTheme.palette.background
    palette: ThemedPalette {}

    ThemedRoot {
        objectName: "ThemedSettingsRoot"
        anchors.fill: parent
    }
}
