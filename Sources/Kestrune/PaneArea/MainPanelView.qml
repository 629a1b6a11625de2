// The pane area: no workspace, the launch deck, or the selected tab's panes along its split tree
// with their dividers. Layout and every decision come from the controller; this file places the
// items it computes and forwards events.
import QtQuick
import QtQuick.Controls
import Kestrune
import "../Review"

Item {
    id: root
    objectName: "MainPanelView"

    property WindowModel windowModel: null
    readonly property MainPanelController controller: panel
    readonly property var pal: panel.palette

    MainPanelController {
        id: panel
        windowModel: root.windowModel
    }

    function report() {
        panel.setArea(width, height)
        const origin = mapToItem(null, 0, 0)
        panel.setOrigin(origin.x, origin.y)
    }
    onWidthChanged: report()
    onHeightChanged: report()
    onWindowChanged: panel.installKeyMonitor(root)
    Component.onCompleted: {
        report()
        panel.installKeyMonitor(root)
    }

    // The content, faded in anew when another tab is shown.
    Item {
        id: content
        anchors.fill: parent
        property string shownID: panel.contentID
        property bool shown: false
        Component.onCompleted: shown = true
        onShownIDChanged: if (shown && !panel.reduceMotion) fade.restart()
        NumberAnimation { id: fade; target: content; property: "opacity"; from: 0; to: 1; duration: 120; easing.type: Easing.InOutQuad }

        Loader {
            anchors.fill: parent
            active: panel.contentKind === MainPanelController.Empty
            sourceComponent: EmptyWorkspaceView { controller: panel; pal: root.pal }
        }
        Loader {
            anchors.fill: parent
            active: panel.contentKind === MainPanelController.Deck
            sourceComponent: LaunchDeckView { controller: panel; pal: root.pal }
        }

        Item {
            id: paneStack
            objectName: "PaneStack"
            anchors.fill: parent
            visible: panel.contentKind === MainPanelController.Panes

            ComparisonHeaderView {
                visible: panel.comparisonPanes.length > 0
                width: parent.width
                height: panel.comparisonHeaderHeight
                panes: panel.comparisonPanes
                stats: panel.comparisonStats
                onViewDiff: (paneID) => panel.openDiffPane(paneID)
                onAccept: (paneID) => panel.acceptWinner(paneID)
            }

            Repeater {
                model: panel.paneSlots
                delegate: PaneSlot { controller: panel; pal: root.pal }
            }
            Repeater {
                model: panel.dividers
                delegate: PaneSplitDividerHandle { controller: panel; pal: root.pal }
            }
        }
    }

    // Made the first time an alert shows, then kept.
    Loader {
        anchors.fill: parent
        active: panel.alertVisible || item !== null
        sourceComponent: Dialog {
            objectName: "PanelAlert"
            anchors.centerIn: parent
            modal: true
            visible: panel.alertVisible
            title: panel.alertTitle
            standardButtons: Dialog.Ok
            // At most 440 wide: a long message wraps instead of running past the window.
            TextMetrics { id: alertMetrics; text: panel.alertMessage }
            Label { objectName: "PanelAlertMessage"; text: panel.alertMessage; wrapMode: Text.WordWrap; width: Math.min(alertMetrics.advanceWidth + 1, 440) }
            onClosed: panel.dismissAlert()
        }
    }
}
