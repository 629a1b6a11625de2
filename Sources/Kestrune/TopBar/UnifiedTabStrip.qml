import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

// The selected workspace's tabs as pills, a thin divider and the launch group, never wider than
// `availableWidth`. The pills keep their natural widths; short of room the launch group is cut
// off first, then the pills scroll inside their rail, which always shows the selected tab.
RowLayout {
    id: root
    required property UnifiedBarController controller
    // The width the strip may take; the bar's buttons stand to its right.
    property real availableWidth: Infinity

    objectName: "UnifiedTabStrip"
    spacing: 8
    clip: true
    Layout.maximumWidth: Math.max(0, availableWidth)

    Rectangle {
        id: group
        objectName: "UnifiedTabGroup"
        readonly property real room: root.availableWidth - divider.width - launch.implicitWidth - root.spacing * 2
        implicitWidth: pills.implicitWidth + 4
        implicitHeight: pills.implicitHeight + 4
        // Short of room the pills take it before the launch group.
        Layout.preferredWidth: Math.max(48, Math.min(implicitWidth, Math.max(room, root.availableWidth)))
        Layout.minimumWidth: Layout.preferredWidth
        radius: 11
        color: KestruneTheme.faded(KestruneTheme.palette.surface, KestruneTheme.surfaces.tabRail)
        Flickable {
            id: rail
            objectName: "UnifiedTabRail"
            x: 2
            y: 2
            width: parent.width - 4
            height: pills.implicitHeight
            contentWidth: pills.implicitWidth
            contentHeight: height
            clip: true
            flickableDirection: Flickable.HorizontalFlick
            boundsBehavior: Flickable.StopAtBounds
            interactive: contentWidth > width
            // Scrolls just enough to show the selected pill whole.
            function reveal() {
                for (let i = 0; i < pills.children.length; ++i) {
                    const pill = pills.children[i]
                    if (pill.active !== true) continue
                    const most = Math.max(0, contentWidth - width)
                    if (pill.x < contentX) contentX = pill.x
                    else if (pill.x + pill.width > contentX + width) contentX = Math.min(most, pill.x + pill.width - width)
                    contentX = Math.max(0, Math.min(contentX, most))
                    return
                }
            }
            onWidthChanged: Qt.callLater(reveal)
            onContentWidthChanged: Qt.callLater(reveal)
            Row {
                id: pills
                spacing: 5
                Repeater {
                    model: root.controller.tabs
                    delegate: TabPill {
                        id: tabPill
                        controller: root.controller
                        onContextMenuRequested: (tabID) => tabMenu.openFor(tabID)
                        onActiveChanged: Qt.callLater(rail.reveal)
                        Connections {
                            target: rail
                            function onContentXChanged() { tabPill.reportFrame() }
                        }
                    }
                }
            }
        }
    }

    Rectangle {
        id: divider
        objectName: "UnifiedTabStripDivider"
        Layout.preferredWidth: 1
        Layout.preferredHeight: 28
        color: KestruneTheme.faded(KestruneTheme.palette.border, KestruneTheme.surfaces.dividerOpacity)
    }

    LaunchGroup { id: launch; controller: root.controller }

    // The context menu of the pill clicked last, built from the controller's items each time.
    Menu {
        id: tabMenu
        objectName: "TabContextMenu"
        property string tabID: ""
        function openFor(id) {
            while (count > 0) takeItem(0).destroy()
            tabID = id
            for (const entry of root.controller.tabMenu(id)) {
                if (entry.separator) addItem(separator.createObject(tabMenu))
                else addItem(menuItem.createObject(tabMenu, {text: entry.title, menuAction: entry.action}))
            }
            popup()
        }
    }
    Component {
        id: separator
        MenuSeparator {}
    }
    Component {
        id: menuItem
        MenuItem {
            property string menuAction: ""
            objectName: "TabContextMenuItem"
            onTriggered: root.controller.performTabMenu(tabMenu.tabID, menuAction)
        }
    }
}
