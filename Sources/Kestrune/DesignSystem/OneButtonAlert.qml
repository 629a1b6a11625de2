import QtQuick
import QtQuick.Controls

// An alert with one "OK" button, shown while `item` holds a value. However it closes, it asks
// its owner to clear the item (`cleared`); clearing it from elsewhere closes it.
Dialog {
    id: root
    // The item shown; null or undefined: no alert.
    property var item: null
    property string titleKey: "title"
    property string messageKey: "message"
    readonly property bool presented: item !== null && item !== undefined
    signal cleared()

    objectName: "OneButtonAlert"
    modal: true
    anchors.centerIn: Overlay.overlay
    // A long message wraps inside the window rather than widening the alert past it.
    width: Math.min(460, parent ? parent.width - 80 : 460)
    title: presented ? String(item[titleKey]) : ""
    onPresentedChanged: presented ? open() : close()
    Component.onCompleted: if (presented) open()
    onOpened: okButton.forceActiveFocus()
    onClosed: if (presented) root.cleared()

    contentItem: Item {
        implicitHeight: messageLabel.implicitHeight
        Label {
            id: messageLabel
            objectName: "OneButtonAlertMessage"
            width: parent.width
            text: root.presented ? String(root.item[root.messageKey]) : ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
        }
    }
    // The title elided inside an item of its own, as a header label that elides itself makes
    // the height a binding loop whenever the width changes.
    header: Item {
        visible: root.title !== ""
        implicitHeight: titleLabel.implicitHeight
        Label {
            id: titleLabel
            objectName: "OneButtonAlertTitle"
            width: parent.width
            text: root.title
            elide: Label.ElideRight
            font.bold: true
            padding: 12
        }
    }
    footer: DialogButtonBox {
        Button {
            id: okButton
            objectName: "OneButtonAlertOK"
            text: "OK"
            DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            // Return presses the one button.
            Keys.onReturnPressed: root.accept()
            Keys.onEnterPressed: root.accept()
        }
    }
}
