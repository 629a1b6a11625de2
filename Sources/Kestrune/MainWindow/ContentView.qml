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
        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0
            WorkspaceBarView {
                id: workspaceBar
                Layout.fillHeight: true
                windowModel: root.windowModel
                paneArea: mainPanel.controller
                givesWay: root.leftGivesWay
            }
            MainPanelView {
                id: mainPanel
                Layout.fillWidth: true
                Layout.fillHeight: true
                windowModel: root.windowModel
            }
            SidebarResizeHandle {
                id: resizeHandle
                Layout.fillHeight: true
                windowModel: root.windowModel
                visible: root.rightWanted && !root.rightGivesWay
                roomWidth: root.width - (root.leftWanted ? 240 : 48) - implicitWidth - root.paneAreaMinimum
            }
            RightSidebarView {
                id: rightSidebar
                Layout.fillHeight: true
                Layout.preferredWidth: implicitWidth
                windowModel: root.windowModel
                visible: root.rightWanted && !root.rightGivesWay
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
