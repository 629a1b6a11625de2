import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

// Shown while an older daemon still runs panes: it can be stopped and replaced, after the user
// confirmed that every running agent stops. When no daemon answers afterwards the banner stays
// and says so.
Item {
    id: root
    objectName: "DaemonVersionBanner"
    property WindowModel windowModel: null
    readonly property var controller: windowModel ? windowModel.content : null
    readonly property bool shown: controller !== null && controller.showsDaemonBanner
    readonly property string message: controller && controller.daemonRestartError.length > 0
        ? controller.daemonRestartError
        : "Agents from an older Kestrune version are running — stop them to upgrade"

    visible: shown
    implicitHeight: shown ? bannerLoader.implicitHeight : 0

    // Made while it shows: most windows never show it.
    Loader {
        id: bannerLoader
        anchors.left: parent.left
        anchors.right: parent.right
        active: root.shown
        sourceComponent: BannerView {
            text: root.message
            icon: "exclamationmark.triangle.fill"
            style: "error"

            AbstractButton {
                id: restartButton
                objectName: "RestartDaemonButton"
                text: "Stop All & Restart Daemon"
                Accessible.name: text
                implicitWidth: label.implicitWidth
                implicitHeight: label.implicitHeight
                onClicked: root.confirmDialog().open()
                contentItem: Text {
                    id: label
                    text: restartButton.text
                    font: KestruneTheme.fonts.body(12, Font.DemiBold)
                    color: KestruneTheme.status.error
                    opacity: restartButton.pressed ? 0.6 : 1
                }
                HoverHandler { cursorShape: Qt.PointingHandCursor }
            }
        }
    }

    // Made the first time it is asked for.
    Loader {
        id: confirmLoader
        active: false
        sourceComponent: Dialog {
            objectName: "RestartDaemonConfirmation"
            parent: Overlay.overlay
            anchors.centerIn: parent
            modal: true
            width: 420
            title: "Stop all agents and restart the daemon?"
            Label {
                objectName: "RestartDaemonConfirmationMessage"
                width: parent ? parent.width : 380
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                text: "Every agent still running in the older daemon is stopped. Its panes can be started again once the current daemon runs."
            }
            footer: DialogButtonBox {
                Button {
                    objectName: "RestartDaemonCancel"
                    text: "Cancel"
                    DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
                }
                Button {
                    objectName: "RestartDaemonConfirm"
                    text: "Stop All && Restart Daemon"
                    DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
                }
            }
            onAccepted: if (root.controller) root.controller.stopAllAndRestartDaemon()
        }
    }
    function confirmDialog() {
        confirmLoader.active = true
        return confirmLoader.item
    }
}
