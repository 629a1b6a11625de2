import QtQuick
import QtQuick.Controls
import Kestrune

// The updater's messages, in a small window of their own: a check asked for from the menu may
// end while no main window is open.
ApplicationWindow {
    id: window
    required property PendingConfirmation pending

    objectName: "UpdateAlertWindow"
    title: "Software Update"
    flags: Qt.Dialog
    modality: Qt.ApplicationModal
    width: 480
    height: 200
    color: KestruneTheme.palette.background
    ThemedPalette { target: window }
    visible: pending.active

    ConfirmationDialog {
        pending: window.pending
    }
}
