import QtQuick
import QtQuick.Controls
import Kestrune

// Shown after the terminal daemon ended under the window: how many pane processes ended with it.
// A new daemon starts by itself; only when none could be started is a restart offered.
Item {
    id: root
    objectName: "DaemonStoppedBanner"
    property WindowModel windowModel: null
    readonly property var controller: windowModel ? windowModel.content : null
    readonly property bool shown: controller !== null && controller.daemonStoppedText.length > 0

    visible: shown
    implicitHeight: shown ? bannerLoader.implicitHeight : 0

    // Made while it shows: most windows never show it.
    Loader {
        id: bannerLoader
        anchors.left: parent.left
        anchors.right: parent.right
        active: root.shown
        sourceComponent: BannerView {
            text: root.controller ? root.controller.daemonStoppedText : ""
            icon: "exclamationmark.triangle.fill"
            style: "error"

            BannerTextButton {
                objectName: "RestartStoppedDaemonButton"
                visible: root.controller !== null && root.controller.daemonStoppedNeedsRestart
                text: "Restart Daemon"
                onClicked: root.controller.restartStoppedDaemon()
            }
            BannerTextButton {
                objectName: "DismissDaemonStoppedButton"
                text: "Dismiss"
                onClicked: root.controller.dismissDaemonStopped()
            }
        }
    }
}
