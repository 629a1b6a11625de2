// Shown when no workspace is open: agents run inside a workspace, and one chip adds one.
import QtQuick
import QtQuick.Layouts
import Kestrune

Rectangle {
    id: root
    objectName: "EmptyWorkspaceView"
    required property MainPanelController controller
    required property var pal
    color: pal.background

    ColumnLayout {
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.margins: 32
        spacing: 12
        Text { text: "No workspace open"; color: root.pal.textPrimary; font.pixelSize: 18 * root.pal.uiScale; font.bold: true }
        Text {
            Layout.fillWidth: true
            wrapMode: Text.WordWrap
            text: "Add a local folder or remote host \u2014 agents run inside a workspace."
            color: root.pal.muted
            font.pixelSize: 13 * root.pal.uiScale
        }
        QuickStartChip {
            objectName: "AddWorkspaceChip"
            Layout.topMargin: 4
            symbol: "folder.badge.plus"
            label: "Add workspace"
            help: "Add a workspace folder"
            pal: root.pal
            reduceMotion: root.controller.reduceMotion
            onClicked: root.controller.addWorkspace()
        }
    }
}
