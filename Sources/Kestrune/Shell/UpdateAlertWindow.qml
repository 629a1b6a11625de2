import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

// The updater's messages, in a small window of their own: a check asked for from the menu may
// end while no main window is open. The window is the message itself, its title, text and
// buttons on the window's own ground, never a card drawn inside a second frame.
ApplicationWindow {
    id: window
    required property PendingConfirmation pending
    // Read only while the message shows (the window outlives its last answer).
    readonly property bool shown: pending !== null && pending.active

    objectName: "UpdateAlertWindow"
    title: "Software Update"
    flags: Qt.Dialog
    modality: Qt.ApplicationModal
    width: 440
    height: content.implicitHeight + 40
    minimumWidth: 440
    minimumHeight: height
    maximumHeight: height
    color: KestruneTheme.palette.background
    ThemedPalette { target: window }
    visible: shown
    // Closed from its frame: the message's cancel answer.
    onClosing: if (shown) pending.dismiss()

    ColumnLayout {
        id: content
        anchors.fill: parent
        anchors.margins: 20
        spacing: 10
        Label {
            objectName: "UpdateAlertTitle"
            Layout.fillWidth: true
            text: window.shown ? window.pending.title : ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.weight: Font.DemiBold
            font.pixelSize: 14
            color: window.shown && window.pending.warning ? KestruneTheme.status.error : KestruneTheme.palette.textPrimary
        }
        Label {
            objectName: "UpdateAlertMessage"
            Layout.fillWidth: true
            visible: text.length > 0
            text: window.shown ? window.pending.message : ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: KestruneTheme.palette.textSecondary
        }
        Item { Layout.fillHeight: true; Layout.preferredHeight: 4 }
        Row {
            Layout.alignment: Qt.AlignRight
            spacing: 8
            Repeater {
                model: window.shown ? window.pending.buttons : []
                delegate: Button {
                    required property int index
                    required property string modelData
                    objectName: "UpdateAlertButton" + index
                    // A button's "&" marks a mnemonic: the request's texts are shown as written.
                    text: modelData.replace(/&/g, "&&")
                    highlighted: window.shown && index === window.pending.defaultButton
                    palette.buttonText: window.shown && index === window.pending.destructiveButton
                                        ? KestruneTheme.status.error : KestruneTheme.palette.textPrimary
                    onClicked: if (window.shown) window.pending.answer(index)
                }
            }
        }
    }

    // Return chooses the default button and Escape cancels, as the desktop's dialogs do.
    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: window.shown
        onActivated: window.pending.answer(window.pending.defaultButton)
    }
    Shortcut {
        sequences: ["Escape"]
        enabled: window.shown
        onActivated: window.pending.dismiss()
    }
}
