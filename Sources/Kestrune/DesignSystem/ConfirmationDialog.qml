import QtQuick
import QtQuick.Controls
import Kestrune

// The window's message dialog: shows the confirmation its owner is waiting on, with the request's
// buttons in their order, and gives the chosen one back. Escape or closing answers cancel.
Dialog {
    id: root
    property PendingConfirmation pending: null
    readonly property bool presented: pending !== null && pending.active

    objectName: "ConfirmationDialog"
    modal: true
    focus: true
    anchors.centerIn: Overlay.overlay
    width: Math.min(440, (parent ? parent.width : 440) - 48)
    padding: 20
    closePolicy: Popup.CloseOnEscape
    title: presented ? pending.title : ""
    function follow() {
        if (presented) {
            shownButtons = pending.buttons
            open()
        } else {
            close()
        }
    }
    onPresentedChanged: follow()
    Component.onCompleted: follow()
    onClosed: if (presented) pending.dismiss()

    background: Rectangle {
        color: KestruneTheme.palette.elevated
        border.color: KestruneTheme.palette.borderStrong
        radius: 10
    }
    header: Label {
        objectName: "ConfirmationDialogTitle"
        leftPadding: 20
        rightPadding: 20
        topPadding: 18
        text: root.title
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.weight: Font.DemiBold
        font.pixelSize: 14
        color: root.presented && root.pending.warning ? KestruneTheme.status.error : KestruneTheme.palette.textPrimary
    }

    contentItem: Label {
        objectName: "ConfirmationDialogMessage"
        text: root.presented ? root.pending.message : ""
        visible: text.length > 0
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: KestruneTheme.palette.textSecondary
    }

    // The buttons in the request's order, at the trailing edge. Kept while the dialog closes, so
    // its buttons do not vanish under the closing transition.
    property var shownButtons: []
    Connections {
        target: root.pending
        function onChanged() { if (root.presented) root.shownButtons = root.pending.buttons }
    }
    footer: Item {
        implicitHeight: buttonRow.implicitHeight + 20
        Row {
            id: buttonRow
            anchors.right: parent.right
            anchors.rightMargin: 20
            anchors.top: parent.top
            spacing: 8
            Repeater {
                model: root.shownButtons
                delegate: Button {
                    required property int index
                    required property string modelData
                    objectName: "ConfirmationDialogButton" + index
                    // A button's "&" marks a mnemonic: the request's texts are shown as written.
                    text: modelData.replace(/&/g, "&&")
                    highlighted: root.presented && index === root.pending.defaultButton
                    palette.buttonText: root.presented && index === root.pending.destructiveButton
                                        ? KestruneTheme.status.error : KestruneTheme.palette.textPrimary
                    onClicked: if (root.presented) root.pending.answer(index)
                }
            }
        }
    }

    // Return chooses the default button, as the desktop's dialogs do.
    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: root.opened && root.presented
        onActivated: root.pending.answer(root.pending.defaultButton)
    }
}
