import QtQuick
import QtQuick.Controls
import Kestrune

// Shown once when settings or workspace changes could not be written; they stay in memory and
// are written again on their own. A quit while some are unsaved asks first.
Item {
    id: root
    objectName: "UnsavedChangesBanner"
    property WindowModel windowModel: null
    readonly property var controller: windowModel ? windowModel.content : null
    readonly property bool shown: controller !== null && controller.unsavedChangesText.length > 0

    visible: shown
    implicitHeight: shown ? bannerLoader.implicitHeight : 0

    // Made while it shows: most windows never show it.
    Loader {
        id: bannerLoader
        anchors.left: parent.left
        anchors.right: parent.right
        active: root.shown
        sourceComponent: BannerView {
            text: root.controller ? root.controller.unsavedChangesText : ""
            icon: "exclamationmark.triangle.fill"
            style: "error"

            BannerTextButton {
                objectName: "RetryUnsavedChangesButton"
                text: "Try Again"
                onClicked: root.controller.retryUnsavedChanges()
            }
            BannerTextButton {
                objectName: "DismissUnsavedChangesButton"
                text: "Dismiss"
                onClicked: root.controller.dismissUnsavedChanges()
            }
        }
    }

    // Made the first time it is asked for.
    Loader {
        id: quitQuestionLoader
        active: false
        sourceComponent: Dialog {
            objectName: "UnsavedChangesQuitQuestion"
            parent: Overlay.overlay
            anchors.centerIn: parent
            modal: true
            width: 440
            title: "Quit without saving?"
            closePolicy: Popup.CloseOnEscape
            Label {
                objectName: "UnsavedChangesQuitMessage"
                width: parent ? parent.width : 400
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                text: root.controller ? root.controller.quitQuestionText : ""
            }
            footer: DialogButtonBox {
                Button {
                    objectName: "UnsavedChangesStay"
                    text: "Cancel"
                    DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
                }
                Button {
                    objectName: "UnsavedChangesQuitAnyway"
                    text: "Quit Anyway"
                    DialogButtonBox.buttonRole: DialogButtonBox.DestructiveRole
                    onClicked: if (root.controller) root.controller.answerQuit(true)
                }
            }
            onRejected: if (root.controller) root.controller.answerQuit(false)
        }
    }
    function quitQuestionDialog() {
        quitQuestionLoader.active = true
        return quitQuestionLoader.item
    }
    Connections {
        target: root.controller
        function onUnsavedChangesChanged() {
            if (root.controller.quitQuestionShown) {
                // The question must not open behind another window (the first-run window, say).
                const w = root.Window.window
                if (w) {
                    if (w.visibility === Window.Minimized || w.visibility === Window.Hidden) w.showNormal()
                    w.raise()
                    w.requestActivate()
                }
                root.quitQuestionDialog().open()
            }
            else if (quitQuestionLoader.item) quitQuestionLoader.item.close()
        }
    }
}
