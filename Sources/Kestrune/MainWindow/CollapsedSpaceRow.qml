import QtQuick
import QtQuick.Controls
import Kestrune

// A workspace's badge on the collapsed rail: its monogram (with a network glyph when remote),
// the unread dot, the most urgent agent status and a pull-request dot, 36 × 40 points.
Item {
    id: root
    required property var row
    readonly property bool selected: row.selected === true
    readonly property bool hovering: row.hovering === true

    objectName: "CollapsedSpaceRow"
    implicitWidth: 36
    implicitHeight: 40

    Rectangle {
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

    Column {
        anchors.centerIn: parent
        spacing: 3
        Item {
            anchors.horizontalCenter: parent.horizontalCenter
            implicitWidth: monogram.implicitWidth
            implicitHeight: monogram.implicitHeight
            Text {
                id: monogram
                objectName: "CollapsedSpaceMonogram"
                text: root.row.monogram ?? ""
                textFormat: Text.PlainText
                font: KestruneTheme.fonts.body(16, Font.Bold)
                color: root.selected || root.row.unread ? KestruneTheme.palette.textPrimary
                                                        : KestruneTheme.palette.textSecondary
            }
            Symbol {
                objectName: "CollapsedSpaceRemote"
                visible: root.row.remote === true
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.rightMargin: -5
                anchors.topMargin: -4
                name: "network"
                size: 8
                font.weight: Font.Bold
                color: KestruneTheme.palette.muted
                HoverHandler { id: remoteHover }
                ToolTip.text: "Remote workspace"
                ToolTip.visible: remoteHover.hovered
                ToolTip.delay: 500
            }
        }
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 2
            Rectangle {
                objectName: "CollapsedSpaceUnread"
                visible: root.row.unread === true
                anchors.verticalCenter: parent.verticalCenter
                width: 6
                height: 6
                radius: 3
                color: KestruneTheme.palette.accent
            }
            StatusDot {
                objectName: "CollapsedSpaceStatus"
                anchors.verticalCenter: parent.verticalCenter
                color: root.row.worstColor ?? KestruneTheme.palette.muted
                pulses: root.row.needsAttention === true
                size: 6
            }
            Rectangle {
                objectName: "CollapsedSpacePR"
                visible: root.row.hasPR === true
                anchors.verticalCenter: parent.verticalCenter
                width: 4
                height: 4
                radius: 2
                color: KestruneTheme.palette.accent
            }
        }
    }

    LeadingPillOutline {
        anchors.fill: parent
        color: root.row.tintColor ?? "transparent"
    }
}
