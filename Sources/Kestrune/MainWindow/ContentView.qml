import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune
import "../PaneArea"
import "../TopBar"

// The main window's content, back to front: the background, the column of banner, top bar and
// the row of sidebar, pane area and right sidebar; the overlays and sheets above it all.
Item {
    id: root
    objectName: "ContentView"
    // The window's model, set by the window that shows the view.
    property WindowModel windowModel: null

    CustomBackgroundView {
        anchors.fill: parent
        windowModel: root.windowModel
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        DaemonVersionBanner {
            Layout.fillWidth: true
            windowModel: root.windowModel
        }
        DaemonStoppedBanner {
            Layout.fillWidth: true
            windowModel: root.windowModel
        }
        UnsavedChangesBanner {
            Layout.fillWidth: true
            windowModel: root.windowModel
        }
        UnifiedBarView {
            Layout.fillWidth: true
            z: 10
            windowModel: root.windowModel
            dragController: mainPanel.controller.drag
        }
        Hairline { strong: true }
        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0
            WorkspaceBarView {
                Layout.fillHeight: true
                windowModel: root.windowModel
                paneArea: mainPanel.controller
            }
            MainPanelView {
                id: mainPanel
                Layout.fillWidth: true
                Layout.fillHeight: true
                windowModel: root.windowModel
            }
            SidebarResizeHandle {
                Layout.fillHeight: true
                windowModel: root.windowModel
                visible: root.windowModel && !root.windowModel.rightSidebarCollapsed
            }
            RightSidebarView {
                Layout.fillHeight: true
                Layout.preferredWidth: implicitWidth
                windowModel: root.windowModel
                visible: root.windowModel && !root.windowModel.rightSidebarCollapsed
            }
        }
    }

    // Above the top bar and the sidebars, so the drag shows wherever the pointer takes it.
    PaneDragOverlayView {
        anchors.fill: parent
        controller: mainPanel.controller.drag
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
