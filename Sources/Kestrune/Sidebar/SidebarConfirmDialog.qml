import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

// The sidebar's question before something is discarded: its title, message, "Cancel" and the
// button that goes ahead (the confirmation's first button).
Popup {
    id: root
    objectName: "SidebarConfirmDialog"
    required property PendingConfirmation confirmation
    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    // The question has the keys while it shows: Return goes ahead, Escape cancels, and nothing
    // typed reaches the field behind it.
    focus: true
    visible: confirmation !== null && confirmation.active
    closePolicy: Popup.CloseOnEscape
    onClosed: if (confirmation && confirmation.active) confirmation.dismiss()
    padding: 16
    background: PopupBackground { radius: 10 }
    contentItem: ColumnLayout {
        spacing: 10
        width: 300
        focus: true
        Keys.onReturnPressed: root.confirmation.answer(0)
        Keys.onEnterPressed: root.confirmation.answer(0)
        Text {
            text: root.confirmation ? root.confirmation.title : ""
            font.weight: Font.DemiBold
            color: KestruneTheme.palette.textPrimary
            Layout.preferredWidth: 300
            wrapMode: Text.WordWrap
        }
        Text {
            objectName: "SidebarConfirmMessage"
            text: root.confirmation ? root.confirmation.message : ""
            color: KestruneTheme.palette.textSecondary
            Layout.preferredWidth: 300
            wrapMode: Text.WordWrap
        }
        RowLayout {
            Item { Layout.fillWidth: true }
            Button {
                objectName: "SidebarConfirmCancel"
                text: "Cancel"
                onClicked: root.confirmation.dismiss()
            }
            Button {
                objectName: "SidebarConfirmAccept"
                // "&" would mark a mnemonic.
                text: root.confirmation && root.confirmation.active ? root.confirmation.buttons[0].replace(/&/g, "&&") : ""
                highlighted: true
                onClicked: root.confirmation.answer(0)
            }
        }
    }
}
