import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

// The window's top bar: the selected workspace's name and branch over the sidebar's width, a
// short divider, the tab strip with the launch group, and at the right end the blocked-agents
// bell and the workflows and right-sidebar buttons. Every decision is the controller's.
Rectangle {
    id: root
    objectName: "UnifiedBarView"
    property WindowModel windowModel: null
    // The pane area's drag controller, told where the pills are.
    property PaneDragController dragController: null
    readonly property UnifiedBarController controller: bar

    implicitHeight: 42
    height: 42
    color: KestruneTheme.faded(KestruneTheme.palette.panel, 0.55)

    UnifiedBarController {
        id: bar
        windowModel: root.windowModel
        dragController: root.dragController
    }

    RowLayout {
        anchors.fill: parent
        anchors.rightMargin: 12
        spacing: 0

        // Workspace section: as wide as the sidebar below, so the divider stands over its edge.
        Item {
            id: workspaceSection
            objectName: "UnifiedBarWorkspaceSection"
            // Short of room it narrows once the launch chips are gone, down to `floor`, before
            // any pill scrolls out of view; in a window too narrow even for that, further, so the
            // buttons at the right end and the selected pill with the new-pane control still fit.
            readonly property real full: bar.sidebarCollapsed ? 48 : 240
            readonly property real floor: Math.min(full, 140)
            readonly property real around: 12 + 1 + tabSection.Layout.leftMargin + tabSection.spacing * 2 + barButtons.implicitWidth
            readonly property real restWanted: around + (strip.visible ? strip.unscrolledWidth : 0)
            readonly property real restLeast: around + (strip.visible ? strip.leastWidth : 0)
            Layout.preferredWidth: Math.max(48, Math.min(full, Math.max(Math.min(floor, root.width - restLeast),
                                                                        root.width - restWanted)))
            Layout.fillHeight: true
            clip: true
            RowLayout {
                x: 12
                width: parent.width - 12
                anchors.verticalCenter: parent.verticalCenter
                spacing: 10
                Text {
                    objectName: "UnifiedBarWorkspaceName"
                    Layout.maximumWidth: parent.width - (branchCapsule.visible ? branchCapsule.width + 10 : 0) - 8
                    text: bar.workspaceName
                    textFormat: Text.PlainText
                    font: KestruneTheme.fonts.body(13, bar.hasWorkspace ? Font.Bold : Font.DemiBold)
                    color: bar.hasWorkspace ? KestruneTheme.palette.textPrimary : KestruneTheme.palette.muted
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    ToolTip.text: bar.workspaceHelp
                    ToolTip.visible: bar.hasWorkspace && nameHover.hovered
                    ToolTip.delay: 500
                    HoverHandler { id: nameHover }
                }
                Rectangle {
                    id: branchCapsule
                    objectName: "UnifiedBarBranch"
                    visible: bar.hasWorkspace && bar.branch !== ""
                    implicitWidth: branchRow.implicitWidth + 16
                    implicitHeight: branchRow.implicitHeight + 6
                    Layout.maximumWidth: 160
                    radius: height / 2
                    color: KestruneTheme.faded(KestruneTheme.palette.accent, 0.16)
                    border.width: 1
                    border.color: KestruneTheme.faded(KestruneTheme.palette.accent, 0.28)
                    clip: true
                    RowLayout {
                        id: branchRow
                        x: 8
                        width: Math.min(implicitWidth, parent.width - 16)
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 4
                        Symbol { name: "arrow.triangle.branch"; size: 11; color: KestruneTheme.palette.accent }
                        Text {
                            Layout.fillWidth: true
                            text: bar.branch
                            textFormat: Text.PlainText
                            font: KestruneTheme.fonts.body(11, Font.DemiBold)
                            color: KestruneTheme.palette.accent
                            elide: Text.ElideRight
                            maximumLineCount: 1
                        }
                    }
                }
                Item { Layout.fillWidth: true; Layout.minimumWidth: 8 }
            }
        }

        Rectangle {
            objectName: "UnifiedBarDivider"
            Layout.preferredWidth: 1
            Layout.preferredHeight: 24
            color: KestruneTheme.palette.borderStrong
        }

        // Tab section.
        RowLayout {
            id: tabSection
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.leftMargin: 12
            spacing: 10

            UnifiedTabStrip {
                id: strip
                visible: bar.hasWorkspace
                controller: bar
                // Never over the buttons: what is left of the section once they and a gap have theirs.
                // (From the bar's width: the section's own width follows what it holds.)
                availableWidth: root.width - 12 - workspaceSection.Layout.preferredWidth - 1 - tabSection.Layout.leftMargin
                                - barButtons.implicitWidth - tabSection.spacing * 2
            }
            Item { Layout.fillWidth: true }
            RowLayout {
                id: barButtons
                objectName: "UnifiedBarButtons"
                visible: bar.hasWorkspace
                spacing: 6
                BlockedBell {
                    visible: bar.blockedCount >= 1
                    controller: bar
                }
                TopBarIconButton {
                    objectName: "WorkflowsButton"
                    title: "Workflows"
                    symbol: "point.3.filled.connected.trianglepath.dotted"
                    onActivated: bar.openWorkflows()
                }
                TopBarIconButton {
                    objectName: "ToggleRightSidebarButton"
                    title: "Toggle right sidebar"
                    symbol: "sidebar.right"
                    onActivated: bar.toggleRightSidebar()
                }
            }
        }
    }
}
