import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

// The workspace sidebar on the window's left edge: the list of workspaces (pinned first) with
// the add menu and the attention roster, or, collapsed, a rail of workspace badges.
Item {
    id: root
    objectName: "WorkspaceBarView"
    property WindowModel windowModel: null
    // The pane area's controller: closing a workspace closes its tabs the way closing a tab does.
    property QtObject paneArea: null
    readonly property WorkspaceSidebarController sidebar: controller
    // Set while the window is too narrow for the expanded list: the rail shows, the choice stays.
    property bool givesWay: false
    readonly property bool collapsed: controller.collapsed || givesWay

    implicitWidth: collapsed ? 48 : 240
    Behavior on implicitWidth {
        enabled: !KestruneTheme.reduceMotion
        NumberAnimation { duration: 140; easing.type: Easing.OutQuad }
    }
    clip: true

    WorkspaceSidebarController {
        id: controller
        windowModel: root.windowModel
        paneArea: root.paneArea
    }

    Rectangle {
        anchors.fill: parent
        color: KestruneTheme.faded(KestruneTheme.palette.panel, 0.72)
    }

    // The expanded list and the collapsed rail are each made the first time they show, and kept.
    Loader {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        visible: !root.collapsed
        active: visible || item !== null
        sourceComponent: expandedList
    }
    Loader {
        anchors.fill: parent
        anchors.leftMargin: 6
        anchors.rightMargin: 6
        visible: root.collapsed
        active: visible || item !== null
        sourceComponent: collapsedRail
    }

    Component {
        id: expandedList
        ColumnLayout {
            objectName: "WorkspaceBarExpanded"
            spacing: 0

            RowLayout {
                Layout.topMargin: 32
                Layout.fillWidth: true
                spacing: 0
                SectionLabel { title: "workspaces" }
                Item { Layout.fillWidth: true }
                SidebarCollapseButton { sidebar: controller }
                Item {
                    id: addButton
                    objectName: "AddWorkspaceButton"
                    // Its glyph's room grows with the text scale.
                    implicitWidth: Math.round(18 * Math.max(1, KestruneTheme.uiScale))
                    implicitHeight: implicitWidth
                    Accessible.role: Accessible.ButtonMenu
                    Accessible.name: "Add workspace"
                    ToolTip.text: "Add workspace"
                    ToolTip.visible: addHover.hovered && !(addMenu.item && addMenu.item.visible)
                    ToolTip.delay: 500
                    HoverHandler { id: addHover }
                    Symbol {
                        anchors.centerIn: parent
                        name: "plus"
                        size: 12
                        font.weight: Font.DemiBold
                        color: KestruneTheme.palette.muted
                    }
                    TapHandler {
                        onTapped: {
                            addMenu.active = true
                            addMenu.item.popup(addButton, 0, addButton.height)
                        }
                    }
                    // Made the first time it opens.
                    Loader {
                        id: addMenu
                        active: false
                        sourceComponent: Menu {
                            objectName: "AddWorkspaceMenu"
                            MenuItem {
                                objectName: "AddLocalFolder"
                                text: "Add Local Folder…"
                                onTriggered: controller.addLocalFolder()
                            }
                            MenuItem {
                                objectName: "AddRemoteWorkspace"
                                text: "Add Remote Workspace…"
                                onTriggered: controller.addRemoteWorkspace()
                            }
                            MenuItem {
                                objectName: "CreateWorkspace"
                                text: "Create Workspace…"
                                onTriggered: controller.createWorkspace()
                            }
                        }
                    }
                }
            }

            Flickable {
                Layout.topMargin: 8
                Layout.fillWidth: true
                Layout.fillHeight: true
                contentHeight: list.implicitHeight
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                interactive: contentHeight > height

                Column {
                    id: list
                    objectName: "WorkspaceList"
                    width: parent.width
                    spacing: 1
                    Repeater {
                        model: controller.rows
                        delegate: Item {
                            id: spaceRow
                            required property string itemID
                            required property var row

                            objectName: "WorkspaceRow:" + itemID
                            width: list.width
                            // 48 high, taller only when its three lines need it.
                            height: Math.max(48, rowView.implicitHeight)
                            // One element for assistive technology: the row by its name, its
                            // newest digest read after it, selected while shown.
                            Accessible.role: Accessible.Button
                            Accessible.name: row.name ?? ""
                            Accessible.description: row.tooltip ?? ""
                            Accessible.selectable: true
                            Accessible.selected: row.selected ?? false
                            Accessible.onPressAction: controller.select(spaceRow.itemID)
                            ToolTip.text: row.tooltip ?? ""
                            ToolTip.visible: rowHover.hovered && (row.tooltip ?? "") !== ""
                            ToolTip.delay: 800

                            HitTargetButton {
                                anchors.fill: parent
                                Accessible.ignored: true
                                onActivated: controller.select(spaceRow.itemID)
                            }
                            SpaceRow {
                                id: rowView
                                anchors.fill: parent
                                row: spaceRow.row
                            }
                            PRStatusChip {
                                anchors.right: parent.right
                                anchors.rightMargin: 18
                                anchors.verticalCenter: parent.verticalCenter
                                row: spaceRow.row
                                onActivated: controller.openChip(spaceRow.itemID)
                            }
                            HoverHandler {
                                id: rowHover
                                onHoveredChanged: hovered ? controller.hoverEnter(spaceRow.itemID)
                                                          : controller.hoverLeave(spaceRow.itemID)
                            }
                            TapHandler {
                                acceptedButtons: Qt.RightButton
                                onTapped: root.openContextMenu(spaceRow.itemID, spaceRow, point.position)
                            }
                        }
                    }
                }
            }

            // Made when something first waits.
            Loader {
                visible: controller.roster.count > 0
                active: visible || item !== null
                Layout.fillWidth: true
                Layout.bottomMargin: 8
                sourceComponent: AttentionRosterView {
                    sidebar: controller
                    // However many agents wait, the workspaces keep most of the column.
                    maxRowsHeight: Math.max(96, root.height * 0.35)
                }
            }
        }
    }

    Component {
        id: collapsedRail
        ColumnLayout {
            objectName: "WorkspaceBarCollapsed"
            spacing: 4

            SidebarCollapseButton {
                Layout.topMargin: 32
                Layout.alignment: Qt.AlignHCenter
                sidebar: controller
                // The list has no room while the window is this narrow: nothing to expand into.
                opacity: root.givesWay ? 0 : 1
                enabled: !root.givesWay
            }
            Column {
                Layout.topMargin: 8
                Layout.alignment: Qt.AlignHCenter
                spacing: 4
                Repeater {
                    model: controller.rows
                    delegate: Item {
                        id: badgeRow
                        required property string itemID
                        required property var row

                        objectName: "CollapsedWorkspaceRow:" + itemID
                        width: 36
                        height: 44
                        Accessible.role: Accessible.Button
                        Accessible.name: row.name ?? ""
                        Accessible.selectable: true
                        Accessible.selected: row.selected ?? false
                        Accessible.onPressAction: controller.select(badgeRow.itemID)

                        HitTargetButton {
                            anchors.fill: parent
                            Accessible.ignored: true
                            onActivated: controller.select(badgeRow.itemID)
                        }
                        CollapsedSpaceRow {
                            anchors.centerIn: parent
                            row: badgeRow.row
                        }
                        HoverHandler {
                            onHoveredChanged: hovered ? controller.hoverEnter(badgeRow.itemID)
                                                      : controller.hoverLeave(badgeRow.itemID)
                        }
                        TapHandler {
                            acceptedButtons: Qt.RightButton
                            onTapped: root.openContextMenu(badgeRow.itemID, badgeRow, point.position)
                        }
                    }
                }
            }
            Item { Layout.fillHeight: true }
        }
    }

    // The trailing hairline.
    Rectangle {
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        width: 1
        color: KestruneTheme.palette.borderStrong
    }

    // A row's menu, made the first time one opens.
    Loader {
        id: contextMenu
        active: false
        sourceComponent: WorkspaceContextMenu { sidebar: controller }
    }
    function openContextMenu(spaceID, row, at) {
        contextMenu.active = true
        contextMenu.item.openFor(spaceID, row, at)
    }

    // A relocation runs off the GUI thread; this shows it is under way. Made by the first one.
    Loader {
        active: controller.relocating || item !== null
        sourceComponent: relocationProgress
    }
    Component {
        id: relocationProgress
        Popup {
            objectName: "RelocationProgress"
            parent: Overlay.overlay
            anchors.centerIn: parent
            modal: true
            closePolicy: Popup.NoAutoClose
            visible: controller.relocating
            contentItem: RowLayout {
                spacing: 10
                BusyIndicator { running: controller.relocating }
                Text {
                    text: controller.relocatingText
                    font: KestruneTheme.fonts.body(13)
                    color: KestruneTheme.palette.textPrimary
                }
            }
            background: Rectangle {
                radius: 10
                color: KestruneTheme.palette.elevated
                border.width: 1
                border.color: KestruneTheme.palette.border
            }
        }
    }
}
