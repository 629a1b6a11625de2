import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

// The selected workspace's tabs as pills, a thin divider and the launch group. The strip never
// scrolls or wraps: every pill keeps its natural width.
RowLayout {
    id: root
    required property UnifiedBarController controller

    objectName: "UnifiedTabStrip"
    spacing: 8

    Rectangle {
        objectName: "UnifiedTabGroup"
        implicitWidth: pills.implicitWidth + 4
        implicitHeight: pills.implicitHeight + 4
        radius: 11
        color: KestruneTheme.faded(KestruneTheme.palette.surface, KestruneTheme.surfaces.tabRail)
        Row {
            id: pills
            x: 2
            y: 2
            spacing: 5
            Repeater {
                model: root.controller.tabs
                delegate: TabPill {
                    controller: root.controller
                    onContextMenuRequested: (tabID) => tabMenu.openFor(tabID)
                }
            }
        }
    }

    Rectangle {
        objectName: "UnifiedTabStripDivider"
        Layout.preferredWidth: 1
        Layout.preferredHeight: 28
        color: KestruneTheme.faded(KestruneTheme.palette.border, KestruneTheme.surfaces.dividerOpacity)
    }

    LaunchGroup { controller: root.controller }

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
