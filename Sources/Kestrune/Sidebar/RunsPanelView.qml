import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

// The runs tab: every live run grouped by workspace, what has not landed yet, and the recent
// history with "clear" and "Forget this run".
Item {
    id: root
    objectName: "RunsPanelView"
    required property RightSidebarController sidebar
    readonly property RunsPanelController controller: runs

    RunsPanelController {
        id: runs
        sidebar: root.sidebar
    }
    Component.onCompleted: runs.appeared()

    Flickable {
        anchors.fill: parent
        contentHeight: column.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            width: parent.width
            spacing: 0

            ColumnLayout {
                objectName: "RunsEmptyState"
                visible: runs.showEmptyState
                Layout.margins: 12
                spacing: 8
                Text { text: "No runs yet"; font.weight: Font.DemiBold; font.pixelSize: Math.round(13 * KestruneTheme.uiScale); color: KestruneTheme.palette.textPrimary }
                Text {
                    text: "Start one with Orchestrate… — every run you launch shows up here with its agents, cost, and what it produced."
                    wrapMode: Text.WordWrap
                    color: KestruneTheme.palette.muted
                    Layout.preferredWidth: column.width - 24
                }
            }

            Repeater {
                model: runs.rows
                delegate: ColumnLayout {
                    id: entry
                    required property var modelData
                    Layout.fillWidth: true
                    spacing: 0
                    Loader {
                        Layout.fillWidth: true
                        Layout.leftMargin: 12
                        Layout.rightMargin: 12
                        Layout.topMargin: entry.modelData.kind === "header" ? 10 : 8
                        Layout.bottomMargin: entry.modelData.kind === "header" ? 4 : 8
                        sourceComponent: entry.modelData.kind === "header" ? headerComponent : rowComponent
                    }
                    Hairline { visible: entry.modelData.kind === "run" }
                    Component {
                        id: headerComponent
                        WorkspaceGroupHeader { name: entry.modelData.name || ""; count: entry.modelData.count || 0 }
                    }
                    Component {
                        id: rowComponent
                        RunRow {
                            run: entry.modelData
                            expanded: entry.modelData.expanded === true
                            onToggle: runs.toggle(entry.modelData.id)
                            onJump: (paneID) => runs.jump(paneID)
                            onDispose: (disposition) => runs.setDisposition(disposition, entry.modelData.id)
                            onCancel: runs.cancelHeldRun(entry.modelData.id)
                            onOpenURL: (url) => runs.openPR(url)
                        }
                    }
                }
            }

            // Not landed yet.
            ColumnLayout {
                objectName: "RunsNotLanded"
                visible: runs.notLanded.length > 0
                Layout.fillWidth: true
                Layout.leftMargin: 12
                Layout.rightMargin: 12
                Layout.topMargin: 8
                Layout.bottomMargin: 8
                spacing: 8
                Text { text: "not landed yet"; font.weight: Font.DemiBold; color: KestruneTheme.status.blocked }
                Repeater {
                    model: runs.notLanded
                    ColumnLayout {
                        required property var modelData
                        Layout.fillWidth: true
                        spacing: 1
                        RowLayout {
                            Layout.fillWidth: true
                            Rectangle {
                                visible: parent.parent.modelData.kind === "pr"
                                width: 6; height: 6; radius: 3
                                readonly property string checks: parent.parent.modelData.checks || ""
                                color: checks === "passing" ? KestruneTheme.status.done : checks === "failing" ? KestruneTheme.status.error
                                     : checks === "pending" ? KestruneTheme.status.running : KestruneTheme.palette.muted
                            }
                            Text {
                                text: parent.parent.modelData.kind === "pr" ? "PR #" + parent.parent.modelData.number : parent.parent.modelData.name
                                font.weight: Font.Medium
                                color: KestruneTheme.palette.textPrimary
                                elide: Text.ElideRight
                            }
                            Text {
                                visible: parent.parent.modelData.kind === "pr"
                                text: parent.parent.modelData.workspaceName
                                color: KestruneTheme.palette.muted
                                elide: Text.ElideRight
                            }
                            Item { Layout.fillWidth: true; Layout.minimumWidth: 4 }
                            Text {
                                text: parent.parent.modelData.kind === "pr" ? parent.parent.modelData.stateText : parent.parent.modelData.reason
                                color: parent.parent.modelData.unresolved ? KestruneTheme.status.blocked : KestruneTheme.palette.muted
                            }
                        }
                        Text {
                            visible: parent.modelData.kind === "run"
                            text: parent.modelData.workspaceName
                            color: KestruneTheme.palette.muted
                        }
                        TapHandler {
                            onTapped: parent.modelData.kind === "pr" ? runs.openPR(parent.modelData.url) : runs.openNotLanded(parent.modelData.id)
                        }
                    }
                }
            }

            // Recent.
            ColumnLayout {
                objectName: "RunsRecent"
                visible: runs.recent.length > 0
                Layout.fillWidth: true
                Layout.margins: 12
                spacing: 8
                RowLayout {
                    Layout.fillWidth: true
                    Text { text: "recent"; font.weight: Font.DemiBold; color: KestruneTheme.palette.muted }
                    Item { Layout.fillWidth: true; Layout.minimumWidth: 4 }
                    Text {
                        objectName: "RunsClearButton"
                        text: "clear"
                        color: KestruneTheme.palette.muted
                        HoverHandler { id: clearHover }
                        TapHandler { onTapped: runs.clearHistory() }
                        ToolTip.visible: clearHover.hovered
                        ToolTip.text: "Forget every finished run listed here"
                    }
                }
                Repeater {
                    model: runs.recent
                    ColumnLayout {
                        required property var modelData
                        objectName: "RecentRun_" + modelData.id
                        Layout.fillWidth: true
                        spacing: 2
                        RowLayout {
                            Layout.fillWidth: true
                            Text {
                                text: parent.parent.modelData.name
                                font.weight: Font.Medium
                                color: KestruneTheme.palette.textPrimary
                                elide: Text.ElideRight
                                Layout.fillWidth: true
                            }
                            Text { text: parent.parent.modelData.cost; color: KestruneTheme.palette.muted }
                            Symbol {
                                objectName: "RecentRunForget"
                                name: "xmark.circle"
                                color: KestruneTheme.palette.muted
                                HoverHandler { id: forgetHover }
                                TapHandler { onTapped: runs.forget(parent.parent.parent.modelData.id) }
                                ToolTip.visible: forgetHover.hovered
                                ToolTip.text: "Forget this run"
                            }
                        }
                        Text { text: parent.modelData.workspaceName; color: KestruneTheme.palette.muted }
                        Repeater {
                            model: parent.modelData.outcomes
                            Text { required property var modelData; text: modelData; color: KestruneTheme.palette.muted; elide: Text.ElideRight }
                        }
                    }
                }
            }
        }
    }

    SidebarConfirmDialog { confirmation: runs.confirmation }
}
