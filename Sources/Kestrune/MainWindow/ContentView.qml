import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune
import "../PaneArea"

// The main window's content: the pane area over the window's model.
Item {
    id: root
    objectName: "ContentView"
    // The window's model, set by the window that shows the view.
    property WindowModel windowModel: null

    MainPanelView {
        anchors.fill: parent
        windowModel: root.windowModel
    }

    // An agent's merge waiting for the user: the oldest undecided request. The sheet closes only
    // when no request is left undecided, never by a click outside.
    Popup {
        objectName: "ConfirmMergeSheet"
        anchors.centerIn: parent
        modal: true
        closePolicy: Popup.NoAutoClose
        padding: 0
        visible: PendingMerges.hasFrontmost
        contentItem: ConfirmMergeView {
            pending: PendingMerges.frontmost
            onApprove: PendingMerges.approve(pending.paneID)
            onDecline: PendingMerges.decline(pending.paneID)
        }
    }
}
