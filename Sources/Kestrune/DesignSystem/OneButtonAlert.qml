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
    title: presented ? String(item[titleKey]) : ""
    standardButtons: Dialog.Ok
    onPresentedChanged: presented ? open() : close()
    Component.onCompleted: if (presented) open()
    onClosed: if (presented) root.cleared()

    Label {
        objectName: "OneButtonAlertMessage"
        text: root.presented ? String(root.item[root.messageKey]) : ""
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
    }
}
