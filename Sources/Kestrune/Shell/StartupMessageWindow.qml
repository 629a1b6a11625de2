import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// What the application must tell at start, in a window of its own: files it could not read and
// where it kept them, or why it cannot run at all (a start from the desktop has no terminal).
ApplicationWindow {
    id: window
    required property string heading
    required property string message

    objectName: "StartupMessageWindow"
    title: heading
    flags: Qt.Dialog
    width: 560
    height: Math.min(480, Math.max(180, column.implicitHeight + 32))
    visible: true

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 16
        spacing: 12
        Label {
            objectName: "StartupMessageHeading"
            Layout.fillWidth: true
            text: window.heading
            font.bold: true
            font.pixelSize: 15
            wrapMode: Text.Wrap
        }
        Label {
            objectName: "StartupMessageText"
            Layout.fillWidth: true
            text: window.message
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
        }
        Item { Layout.fillHeight: true }
        Button {
            objectName: "StartupMessageOK"
            Layout.alignment: Qt.AlignRight
            text: "OK"
            focus: true
            onClicked: window.close()
            Keys.onReturnPressed: window.close()
        }
    }
}
