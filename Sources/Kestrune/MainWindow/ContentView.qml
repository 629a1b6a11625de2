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

    // In a narrow window the sidebars give way, the right one first, then the left one down to its
    // rail, before the pane area falls under a usable width; the choices stored stay as they are.
    readonly property real paneAreaMinimum: 360
    readonly property bool rightWanted: root.windowModel !== null && !root.windowModel.rightSidebarCollapsed
    readonly property real rightWidth: rightSidebar.sidebarWidth + resizeHandle.implicitWidth
    readonly property bool leftWanted: !workspaceBar.sidebar.collapsed
    // Not before the window has its size: the first frame then opens as chosen.
    readonly property bool rightGivesWay: width > 0 && rightWanted && width - (leftWanted ? 240 : 48) - rightWidth < paneAreaMinimum
    readonly property bool leftGivesWay: width > 0 && leftWanted && width - 240 - (rightWanted && !rightGivesWay ? rightWidth : 0) < paneAreaMinimum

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
        // The row of sidebar, panes and right sidebar, placed by anchors from the edges in: the
        // panes always end where the right sidebar's slot begins, at every size and frame. (A
        // row layout grown in both directions at once could keep a width from before.)
        Item {
            id: row
            objectName: "ContentRow"
            Layout.fillWidth: true
            Layout.fillHeight: true
            WorkspaceBarView {
                id: workspaceBar
                anchors.left: parent.left
                anchors.top: parent.top
                anchors.bottom: parent.bottom
                width: implicitWidth
                windowModel: root.windowModel
                paneArea: mainPanel.controller
                givesWay: root.leftGivesWay
            }
            MainPanelView {
                id: mainPanel
                anchors.left: workspaceBar.right
                anchors.right: rightSlot.left
                anchors.top: parent.top
                anchors.bottom: parent.bottom
                windowModel: root.windowModel
            }
            // The right sidebar and its handle in a slot of their own at the right edge, clipped:
            // toggled, the slot eases open or shut, so nothing of the sidebar is drawn over the
            // panes. A drag, or a window that leaves no room for it, changes the width at once.
            Item {
                id: rightSlot
                objectName: "RightSidebarSlot"
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.bottom: parent.bottom
                // How much of the sidebar shows, from 0 to 1.
                property real shown: root.rightWanted ? 1 : 0
                Behavior on shown {
                    enabled: !KestruneTheme.reduceMotion
                    NumberAnimation { id: slide; duration: 140; easing.type: Easing.Bezier; easing.bezierCurve: [0, 0, 0.58, 1, 1, 1] }
                }
                readonly property bool animating: slide.running
                // Whole pixels: the panes beside it keep their terminals' text sharp.
                width: root.rightGivesWay ? 0 : Math.round(root.rightWidth * shown)
                clip: true

                SidebarResizeHandle {
                    id: resizeHandle
                    anchors.left: parent.left
                    anchors.top: parent.top
                    anchors.bottom: parent.bottom
                    width: implicitWidth
                    visible: rightSlot.width > 0
                    windowModel: root.windowModel
                    roomWidth: root.width - (root.leftWanted ? 240 : 48) - implicitWidth - root.paneAreaMinimum
                }
                RightSidebarView {
                    id: rightSidebar
                    anchors.left: resizeHandle.right
                    anchors.top: parent.top
                    anchors.bottom: parent.bottom
                    visible: rightSlot.width > 0
                    windowModel: root.windowModel
                }
            }
        }
    }

    // The overlays, sheets and dialogs show nothing until asked for: they are made right after
    // the first frame instead of before it. Made in one go, not incubated in the background:
    // an incubating popup's layout could read items not yet complete and crash the app.
    Loader {
        id: overlays
        objectName: "ContentOverlays"
        anchors.fill: parent
        function load() {
            if (status === Loader.Null)
                setSource("ContentOverlays.qml", { windowModel: root.windowModel, dragController: mainPanel.controller.drag })
        }
        onLoaded: {
            item.windowModel = Qt.binding(() => root.windowModel)
            item.dragController = Qt.binding(() => mainPanel.controller.drag)
        }
    }
    Connections {
        target: root.Window.window
        enabled: overlays.status === Loader.Null
        function onAfterAnimating() { Qt.callLater(overlays.load) }
    }
    // A window that is never drawn gets them too.
    Timer {
        interval: 250
        running: overlays.status === Loader.Null
        onTriggered: overlays.load()
    }

    KeyboardFocusRing {}
}
