import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

// What an expanded sidebar row shows of a workspace: its name with the unread, remote and pin
// marks, the detail line, the agents' dots, counts and usage, and the activity rail, over the
// hover fill and the selection pill. It only displays; the sidebar handles the pointer.
Item {
    id: root
    // The workspace's values from the sidebar's rows.
    required property var row
    readonly property bool selected: row.selected === true
    readonly property bool hovering: row.hovering === true
    // The width left to the text column: the row less its paddings, the spacing and the rail.
    readonly property real textWidth: width - (selected ? 15 : 12) - 6 - 8 - 4

    objectName: "SpaceRow"
    implicitHeight: Math.max(48, lines.implicitHeight + 12)
    enabled: false

    Rectangle {
        objectName: "SpaceRowHoverFill"
        anchors.fill: parent
        radius: 8
        color: KestruneTheme.palette.elevated
        opacity: root.hovering && !root.selected ? 1 : 0
        Behavior on opacity {
            enabled: !KestruneTheme.reduceMotion
            NumberAnimation { duration: 120; easing.type: Easing.OutQuad }
        }
    }
    RowPill {
        anchors.fill: parent
        selected: root.selected
        stroke: true
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: root.selected ? 15 : 12
        anchors.rightMargin: 6
        spacing: 8

        ColumnLayout {
            id: lines
            Layout.alignment: Qt.AlignVCenter
            Layout.fillWidth: true
            spacing: 2

            RowLayout {
                spacing: 5
                Layout.fillWidth: true
                Rectangle {
                    objectName: "SpaceRowUnreadDot"
                    visible: root.row.unread === true
                    implicitWidth: 6
                    implicitHeight: 6
                    radius: 3
                    color: KestruneTheme.palette.accent
                }
                RemoteTunnelBadge {
                    visible: root.row.remote === true
                    tunnelState: root.row.tunnelState ?? "error"
                    tunnelTooltip: root.row.tunnelTooltip ?? ""
                }
                Text {
                    objectName: "SpaceRowName"
                    // Its own width, cut at the end only when the marks leave too little.
                    Layout.maximumWidth: Math.max(0, root.textWidth - (root.row.unread ? 11 : 0)
                                                  - (root.row.remote ? 11 : 0) - (root.row.pinned ? 16 : 0)
                                                  - (hostDownMark.visible ? hostDownMark.implicitWidth + 5 : 0))
                    text: root.row.name ?? ""
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font: KestruneTheme.fonts.body(13, root.selected ? Font.Bold : Font.DemiBold)
                    color: root.selected || root.row.unread ? KestruneTheme.palette.textPrimary
                                                            : KestruneTheme.palette.textSecondary
                }
                Text {
                    id: hostDownMark
                    objectName: "SpaceRowHostDown"
                    visible: root.row.remote === true && root.row.hostDown === true
                    text: "host down"
                    textFormat: Text.PlainText
                    font: KestruneTheme.fonts.body(11, Font.DemiBold)
                    color: KestruneTheme.status.error
                    ToolTip.text: root.row.tunnelTooltip ?? ""
                    ToolTip.visible: downHover.hovered
                    ToolTip.delay: KestruneTheme.toolTipDelay
                    HoverHandler { id: downHover }
                }
                Symbol {
                    objectName: "SpaceRowPin"
                    visible: root.row.pinned === true
                    name: "pin.fill"
                    size: 11
                    font.weight: Font.DemiBold
                    color: KestruneTheme.faded(KestruneTheme.palette.accent, 0.85)
                    ToolTip.text: "Pinned workspace"
                    ToolTip.visible: pinHover.hovered
                    ToolTip.delay: KestruneTheme.toolTipDelay
                    HoverHandler { id: pinHover }
                }
                Item { Layout.fillWidth: true }
            }
            RowLayout {
                objectName: "SpaceRowDetail"
                visible: (root.row.detail ?? "") !== ""
                spacing: 3
                Layout.fillWidth: true
                Symbol {
                    name: "arrow.triangle.branch"
                    size: 9
                    font.weight: Font.DemiBold
                    color: KestruneTheme.palette.muted
                }
                Text {
                    objectName: "SpaceRowDetailText"
                    Layout.fillWidth: true
                    text: root.row.detail ?? ""
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font: KestruneTheme.fonts.body(11, Font.Medium)
                    color: KestruneTheme.palette.muted
                }
            }
            RowLayout {
                objectName: "SpaceRowRollup"
                visible: root.row.showRollup === true
                spacing: 5
                Row {
                    objectName: "SpaceRowDots"
                    spacing: 3
                    Layout.alignment: Qt.AlignVCenter
                    // Agents on a host not reached now show rings, and say why.
                    ToolTip.text: root.row.unknownHelp ?? ""
                    ToolTip.visible: dotsHover.hovered && ToolTip.text !== ""
                    ToolTip.delay: KestruneTheme.toolTipDelay
                    Accessible.name: root.row.unknownHelp ?? ""
                    HoverHandler { id: dotsHover }
                    Repeater {
                        model: root.row.dots ?? []
                        StatusDot {
                            required property var modelData
                            objectName: modelData.unknown === true ? "SpaceRowUnknownDot" : "StatusDot"
                            anchors.verticalCenter: parent.verticalCenter
                            color: modelData.color
                            pulses: modelData.pulses
                            hollow: modelData.unknown === true
                            size: 6
                        }
                    }
                    Text {
                        objectName: "SpaceRowHiddenDots"
                        visible: (root.row.hiddenDots ?? 0) > 0
                        anchors.verticalCenter: parent.verticalCenter
                        text: "+" + (root.row.hiddenDots ?? 0)
                        font: KestruneTheme.fonts.body(10, Font.Bold)
                        color: KestruneTheme.palette.muted
                    }
                }
                Text {
                    objectName: "SpaceRowCount"
                    visible: text !== ""
                    text: root.row.countLabel ?? ""
                    maximumLineCount: 1
                    font: KestruneTheme.fonts.body(11, Font.Medium)
                    color: KestruneTheme.palette.muted
                }
                Text {
                    objectName: "SpaceRowUsage"
                    visible: text !== ""
                    text: root.row.usage ?? ""
                    maximumLineCount: 1
                    font: KestruneTheme.fonts.body(11, Font.Medium)
                    color: KestruneTheme.palette.muted
                }
            }
        }
        SidebarRail {
            Layout.alignment: Qt.AlignVCenter
            color: root.row.activityColor ?? KestruneTheme.palette.muted
            baseOpacity: root.row.railOpacity ?? 0.22
            pulses: root.row.needsAttention === true
        }
    }

    LeadingPillOutline {
        anchors.fill: parent
        color: root.row.tintColor ?? "transparent"
    }
}
