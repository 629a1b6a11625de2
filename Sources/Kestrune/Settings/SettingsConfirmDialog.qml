import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

// A warning alert with a confirming button, then "Cancel"; only the first one goes on.
Dialog {
    id: root
    property string message
    property string confirmTitle
    property bool destructive: false
    signal confirmed()

    modal: true
    anchors.centerIn: Overlay.overlay
    width: Math.min(460, parent ? parent.width - 80 : 460)

    contentItem: Item {
        implicitHeight: messageLabel.implicitHeight
        Label {
            id: messageLabel
            objectName: root.objectName + "Message"
            width: parent.width
            text: root.message
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
        }
    }
    // The title elided inside an item of its own: an eliding label as the header itself makes
    // the dialog's height a binding loop whenever the width changes.
    header: Item {
        visible: root.title !== ""
        implicitHeight: titleLabel.implicitHeight
        Label {
            id: titleLabel
            objectName: root.objectName + "Title"
            width: parent.width
            text: root.title
            elide: Label.ElideRight
            font.bold: true
            padding: 12
        }
    }
    footer: DialogButtonBox {
        Button {
            id: confirmButton
            objectName: root.objectName + "Confirm"
            text: root.confirmTitle
            DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            Keys.onReturnPressed: root.accept()
            Keys.onEnterPressed: root.accept()
        }
        Button {
            objectName: root.objectName + "Cancel"
            text: "Cancel"
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            Keys.onReturnPressed: root.reject()
            Keys.onEnterPressed: root.reject()
        }
    }
    // Return presses the confirming button, the default one.
    onOpened: confirmButton.forceActiveFocus()
    onAccepted: root.confirmed()
}
