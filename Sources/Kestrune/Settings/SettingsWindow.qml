import QtQuick
import QtQuick.Controls
import Kestrune

// The settings window: one settings view over the application's preferences. Closing it only
// hides it, and it is shown again as it was.
ApplicationWindow {
    id: window
    required property SettingsController controller

    objectName: "SettingsWindow"
    title: "Settings"
    width: 1080
    height: 640
    // Its pages reflow down to a half-screen tile.
    minimumWidth: 640
    minimumHeight: 480
    color: KestruneTheme.palette.backdrop
    ThemedPalette { target: window }

    Component.onCompleted: controller.attachWindow(window)

    // Escape and Ctrl+W close it (KDE Plasma takes Super+W for its overview), except while a
    // shortcut is being recorded: then the keys are the recording's.
    Shortcut {
        sequences: ["Escape", "Ctrl+W"]
        enabled: window.controller.keybindings.recordingAction === ""
        onActivated: window.close()
    }

    Rectangle {
        objectName: "ThemedSettingsRoot"
        anchors.fill: parent
        color: KestruneTheme.palette.backdrop
        SettingsView {
            anchors.fill: parent
            controller: window.controller
        }
    }
    KeyboardFocusRing {}
}
