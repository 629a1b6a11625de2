import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

// The main window's content: the selected tab of the selected workspace, its panes side by side.
Item {
    id: root
    objectName: "ContentView"
    // The window's model, set by the window that shows the view.
    property WindowModel windowModel: null

    RowLayout {
        anchors.fill: parent
        anchors.margins: 8
        spacing: 6

        Repeater {
            model: root.windowModel ? root.windowModel.panes : null
            delegate: Item {
                id: slot
                required property string itemID
                required property string kind
                objectName: "PaneSlot"
                Layout.fillWidth: true
                Layout.fillHeight: true

                PaneTerminalSlot {
                    anchors.fill: parent
                    windowModel: root.windowModel
                    paneID: slot.kind === "terminal" ? slot.itemID : ""
                }
                PanePlaceholder {
                    anchors.fill: parent
                    visible: slot.kind !== "terminal"
                }
            }
        }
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
