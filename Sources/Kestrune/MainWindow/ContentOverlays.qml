import QtQuick
import QtQuick.Controls
import Kestrune
import "../PaneArea"
import "../TopBar"

// What shows over the main window's content only when asked for: the pane drag, the launch
// palette, the sheets, the merge question and the window's dialogs. Loaded beside the first frame.
Item {
    id: root
    property WindowModel windowModel: null
    property var dragController: null

    // Above the top bar and the sidebars, so the drag shows wherever the pointer takes it.
    PaneDragOverlayView {
        anchors.fill: parent
        controller: root.dragController
        paneName: (paneID) => root.windowModel ? root.windowModel.content.paneName(paneID) : "pane"
        paneSymbol: (paneID) => root.windowModel ? root.windowModel.content.paneSymbol(paneID) : "square.dashed"
    }

    LaunchPaletteOverlay {
        anchors.fill: parent
        windowModel: root.windowModel
    }

    WindowSheets {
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

    // What the window's controllers wait on: one message or folder dialog at a time.
    ConfirmationDialog {
        pending: root.windowModel ? root.windowModel.confirmation : null
    }
    FolderChoiceDialog {
        pending: root.windowModel ? root.windowModel.folderChoice : null
    }
}
