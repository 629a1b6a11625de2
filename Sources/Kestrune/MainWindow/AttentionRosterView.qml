import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

// The agents, merges, stalled orchestrations and checkout drifts waiting for the user, at the
// foot of the sidebar; a click on a row jumps to its pane and acknowledges it.
ColumnLayout {
    id: root
    required property WorkspaceSidebarController sidebar
    readonly property bool collapsed: sidebar.rosterCollapsed
    property string hoveredPaneID: ""
    // The tallest the rows may stand; beyond it they scroll, so the list above stays in view.
    property real maxRowsHeight: Infinity

    objectName: "AttentionRosterView"
    spacing: 6

    Item {
        id: header
        objectName: "AttentionRosterHeader"
        Layout.fillWidth: true
        implicitHeight: headerRow.implicitHeight + 8
        ToolTip.text: root.collapsed ? "Expand attention roster" : "Collapse attention roster"
        ToolTip.visible: headerHover.hovered
        ToolTip.delay: 500
        Accessible.role: Accessible.Button
        Accessible.name: ToolTip.text
        Accessible.onPressAction: root.sidebar.toggleRoster()
        HoverHandler { id: headerHover }
        TapHandler { onTapped: root.sidebar.toggleRoster() }
        Rectangle {
            anchors.fill: parent
            radius: 7
            color: KestruneTheme.faded(KestruneTheme.palette.surface, 0.45)
            border.width: 1
            border.color: KestruneTheme.faded(KestruneTheme.palette.border, 0.7)
        }
        RowLayout {
            id: headerRow
            anchors.fill: parent
            anchors.margins: 4
            spacing: 5
            Symbol {
                name: "chevron.right"
                size: 10
                font.weight: Font.Bold
                color: KestruneTheme.palette.muted
                rotation: root.collapsed ? 0 : 90
            }
            SectionLabel { title: "attention" }
            Item { Layout.fillWidth: true }
            Rectangle {
                implicitWidth: countText.implicitWidth + 12
                implicitHeight: countText.implicitHeight + 2
                radius: height / 2
                color: KestruneTheme.faded(KestruneTheme.palette.accent, 0.18)
                border.width: 1
                border.color: KestruneTheme.faded(KestruneTheme.palette.accent, 0.28)
                Text {
                    id: countText
                    objectName: "AttentionRosterCount"
                    anchors.centerIn: parent
                    text: String(root.sidebar.roster.count)
                    font: KestruneTheme.fonts.mono(11, Font.Bold)
                    color: KestruneTheme.palette.accent
                }
            }
        }
    }

    Item {
        objectName: "AttentionRosterRows"
        visible: !root.collapsed
        Accessible.role: Accessible.List
        Accessible.name: "Attention"
        Layout.fillWidth: true
        implicitHeight: Math.min(rows.implicitHeight + 8, root.maxRowsHeight)
        Rectangle {
            anchors.fill: parent
            radius: 11
            color: KestruneTheme.faded(KestruneTheme.palette.surface, 0.55)
            border.width: 1
            border.color: KestruneTheme.palette.border
        }
        Flickable {
            id: rowsView
            objectName: "AttentionRosterScroll"
            anchors.fill: parent
            anchors.margins: 4
            contentWidth: width
            contentHeight: rows.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            interactive: contentHeight > height
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
        Column {
            id: rows
            width: rowsView.width
            spacing: 2
            move: Transition {
                enabled: !KestruneTheme.reduceMotion
                NumberAnimation { property: "y"; duration: 250; easing.type: Easing.OutQuad }
            }
            Repeater {
                model: root.sidebar.roster
                delegate: Item {
                    id: rosterRow
                    required property string itemID
                    required property var row
                    readonly property bool focused: row.focused === true
                    readonly property bool hovered: root.hoveredPaneID === itemID

                    objectName: "AttentionRosterRow:" + itemID
                    // A new row fades in by itself: a positioner's add transition cut short by a
                    // relayout (the window narrowed and widened) can leave the row at its start, blank.
                    property bool appeared: false
                    opacity: appeared ? 1 : 0
                    Behavior on opacity {
                        enabled: !KestruneTheme.reduceMotion
                        NumberAnimation { duration: 250; easing.type: Easing.OutQuad }
                    }
                    Component.onCompleted: appeared = true
                    width: rows.width
                    implicitHeight: line.implicitHeight + 12
                    ToolTip.text: "Jump to " + (row.name ?? "")
                    ToolTip.visible: rowHover.hovered
                    ToolTip.delay: 500
                    // One element per row for assistive technology: who and in what state, what
                    // it does as its description; pressing it jumps there as a click does.
                    Accessible.role: Accessible.ListItem
                    Accessible.name: (row.name ?? "") + ", " + rosterStatus.ToolTip.text
                    Accessible.description: row.subtitle ?? ""
                    Accessible.selectable: true
                    Accessible.selected: rosterRow.focused
                    Accessible.onPressAction: root.sidebar.activateRosterItem(rosterRow.itemID)

                    RowPill {
                        anchors.fill: parent
                        selected: rosterRow.focused
                    }
                    Rectangle {
                        anchors.fill: parent
                        radius: 8
                        color: KestruneTheme.palette.elevated
                        border.width: 1
                        border.color: KestruneTheme.faded(KestruneTheme.palette.border, 0.7)
                        opacity: rosterRow.hovered && !rosterRow.focused ? 1 : 0
                        Behavior on opacity {
                            enabled: !KestruneTheme.reduceMotion
                            NumberAnimation { duration: 120; easing.type: Easing.OutQuad }
                        }
                    }
                    RowLayout {
                        id: line
                        anchors.fill: parent
                        anchors.leftMargin: 8
                        anchors.rightMargin: 8
                        anchors.topMargin: 6
                        anchors.bottomMargin: 6
                        spacing: 8
                        StatusBadge {
                            id: rosterStatus
                            objectName: "AttentionRosterStatus"
                            status: rosterRow.row.status ?? "idle"
                            size: "badge"
                            // Its host not reached: what it last said is not what it does now.
                            ToolTip.text: (rosterRow.row.help ?? "") !== "" ? rosterRow.row.help : help
                            Accessible.name: ToolTip.text
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 1
                            Text {
                                Layout.fillWidth: true
                                text: rosterRow.row.name ?? ""
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                maximumLineCount: 1
                                font: KestruneTheme.fonts.body(13, Font.Medium)
                                color: KestruneTheme.palette.textPrimary
                            }
                            Text {
                                Layout.fillWidth: true
                                text: rosterRow.row.subtitle ?? ""
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                maximumLineCount: 1
                                font: KestruneTheme.fonts.body(11)
                                color: KestruneTheme.palette.muted
                            }
                            Text {
                                objectName: "AttentionRosterDigest"
                                visible: text !== ""
                                Layout.fillWidth: true
                                text: rosterRow.row.digest ?? ""
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                elide: Text.ElideRight
                                maximumLineCount: 2
                                font: KestruneTheme.fonts.body(11)
                                color: KestruneTheme.palette.muted
                            }
                        }
                        Symbol {
                            name: "chevron.right"
                            size: 10
                            font.weight: Font.Bold
                            color: KestruneTheme.palette.muted
                            opacity: rosterRow.hovered || rosterRow.focused ? 0.95 : 0.55
                        }
                    }
                    HoverHandler {
                        id: rowHover
                        onHoveredChanged: {
                            if (hovered) root.hoveredPaneID = rosterRow.itemID;
                            else if (root.hoveredPaneID === rosterRow.itemID) root.hoveredPaneID = "";
                        }
                    }
                    TapHandler { onTapped: root.sidebar.activateRosterItem(rosterRow.itemID) }
                }
            }
        }
        }
    }
}
