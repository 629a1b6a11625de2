import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

// The selected workspace's tabs as pills, a thin divider and the launch group, never wider than
// `availableWidth`. Short of room the launch group gives way first (its caption, then its chips
// from the last; the new-pane control stays), then the pills scroll inside their rail, which
// always shows the selected tab, and a button at the rail's end lists every tab.
RowLayout {
    id: root
    required property UnifiedBarController controller
    // The width the strip may take; the bar's buttons stand to its right.
    property real availableWidth: Infinity
    // Every pill in view with the launch group at its least; and the selected pill alone, with
    // the button that lists every tab.
    readonly property real unscrolledWidth: group.wanted + divider.width + launch.minimumWidth + spacing * 2
    readonly property real leastWidth: Math.min(group.wanted, selectedPillWidth + 4 + allTabs.width + 2)
                                       + divider.width + launch.minimumWidth + spacing * 2
    property real selectedPillWidth: 0

    objectName: "UnifiedTabStrip"
    spacing: 8
    clip: true
    Layout.maximumWidth: Math.max(0, availableWidth)
    // A layout in a layout fills by default; the strip keeps its own width and the spacer after
    // it takes the rest.
    Layout.fillWidth: false

    Rectangle {
        id: group
        objectName: "UnifiedTabGroup"
        readonly property real wanted: pills.implicitWidth + 4
        // What the pills may have once the launch group keeps its least.
        readonly property real room: root.availableWidth - divider.width - launch.minimumWidth - root.spacing * 2
        readonly property bool overflowing: wanted > room
        implicitWidth: wanted
        implicitHeight: pills.implicitHeight + 4
        Layout.preferredWidth: Math.max(48, Math.min(wanted, room))
        Layout.minimumWidth: Layout.preferredWidth
        Layout.maximumWidth: Layout.preferredWidth
        radius: 11
        color: KestruneTheme.faded(KestruneTheme.palette.surface, KestruneTheme.surfaces.tabRail)
        Flickable {
            id: rail
            objectName: "UnifiedTabRail"
            x: 2
            y: 2
            width: parent.width - 4 - (group.overflowing ? allTabs.width + 2 : 0)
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
                    // A pill wider than the rail shows its start.
                    else if (pill.x + pill.width > contentX + width)
                        contentX = Math.min(most, pill.x, pill.x + pill.width - width)
                    contentX = Math.max(0, Math.min(contentX, most))
                    return
                }
            }
            onWidthChanged: Qt.callLater(reveal)
            onContentWidthChanged: Qt.callLater(reveal)
            // A mouse wheel turns the rail sideways; a touchpad's sideways swipe does too.
            WheelHandler {
                objectName: "UnifiedTabRailWheel"
                target: null
                enabled: rail.interactive
                acceptedDevices: PointerDevice.Mouse | PointerDevice.TouchPad
                onWheel: (event) => {
                    const delta = event.angleDelta.x !== 0 ? event.angleDelta.x : event.angleDelta.y
                    const most = Math.max(0, rail.contentWidth - rail.width)
                    rail.contentX = Math.max(0, Math.min(most, rail.contentX - delta / 2))
                }
            }
            Row {
                id: pills
                spacing: 5
                Accessible.role: Accessible.PageTabList
                Accessible.name: "Tabs"
                Repeater {
                    model: root.controller.tabs
                    onItemAdded: root.restBuilt = false
                    delegate: TabPill {
                        id: tabPill
                        controller: root.controller
                        clipTo: rail
                        placed: root.pillsPlaced
                        onContextMenuRequested: (tabID) => root.openTabMenu(tabID)
                        onActiveChanged: {
                            if (active) root.selectedPillWidth = width
                            Qt.callLater(rail.reveal)
                        }
                        onWidthChanged: if (active) root.selectedPillWidth = width
                        Component.onCompleted: if (active) root.selectedPillWidth = width
                        Connections {
                            target: rail
                            function onContentXChanged() { tabPill.reportFrame() }
                            function onWidthChanged() { tabPill.reportFrame() }
                        }
                        // The workspace section before the strip narrows with the window.
                        Connections {
                            target: root.parent
                            function onXChanged() { tabPill.reportFrame() }
                        }
                    }
                }
            }
        }
        // Every tab by name, for the ones scrolled out of view.
        Item {
            id: allTabs
            objectName: "UnifiedTabOverflow"
            visible: group.overflowing
            x: parent.width - width - 2
            y: 2
            width: 22
            height: pills.implicitHeight
            Rectangle {
                anchors.fill: parent
                radius: 9
                color: allTabsButton.pressed ? KestruneTheme.faded(KestruneTheme.palette.textPrimary, 0.12)
                     : allTabsButton.containsMouse ? KestruneTheme.faded(KestruneTheme.palette.textPrimary, 0.07)
                     : "transparent"
            }
            Symbol { anchors.centerIn: parent; name: "chevron.down"; size: 9; color: KestruneTheme.palette.textSecondary; font.bold: true }
            HitTargetButton {
                id: allTabsButton
                objectName: "UnifiedTabOverflowButton"
                anchors.fill: parent
                accessibilityLabel: "All tabs"
                // Not over the menu's first row.
                ToolTip.visible: containsMouse && !(root.allTabsMenu && root.allTabsMenu.visible)
                onActivated: root.openAllTabsMenu(allTabs)
            }
        }
    }

    // A pill is made whole once it comes into the rail's view; the others are made after the
    // window's first frame, a few a turn, so every tab's controls exist soon after the start.
    // Where the rail and its pills are is known once the window has laid out its first frame,
    // before that frame takes the scene: the pills in view are made then, and drawn in it.
    property bool pillsPlaced: false
    Connections {
        target: root.Window.window
        enabled: !root.pillsPlaced
        function onAfterAnimating() { root.pillsPlaced = true }
    }
    // A window that is never drawn gets them all too.
    Timer {
        interval: 250
        running: !root.pillsPlaced
        onTriggered: {
            root.pillsPlaced = true
            Qt.callLater(root.buildSomeOfTheRest)
        }
    }
    property bool restBuilt: false
    function buildSomeOfTheRest() {
        let made = 0
        for (let i = 0; i < pills.children.length && made < 3; ++i) {
            const pill = pills.children[i]
            if (pill.built !== false) continue
            pill.built = true
            ++made
        }
        if (made > 0) Qt.callLater(buildSomeOfTheRest)
        else restBuilt = true
    }
    Connections {
        target: root.Window.window
        enabled: !root.restBuilt && root.pillsPlaced
        function onFrameSwapped() { Qt.callLater(root.buildSomeOfTheRest) }
    }

    Rectangle {
        id: divider
        objectName: "UnifiedTabStripDivider"
        Layout.preferredWidth: 1
        Layout.preferredHeight: 28
        color: KestruneTheme.faded(KestruneTheme.palette.border, KestruneTheme.surfaces.dividerOpacity)
    }

    LaunchGroup {
        id: launch
        controller: root.controller
        room: root.availableWidth - group.Layout.preferredWidth - divider.width - root.spacing * 2
        Layout.maximumWidth: implicitWidth
    }

    // The tabs by name, the selected one checked; choosing one selects it. Made the first time
    // it opens.
    property Menu allTabsMenu: null
    Component {
        id: allTabsMenuComponent
        Menu {
            id: overflowMenu
            objectName: "UnifiedTabOverflowMenu"
            function openBelow(anchor) {
                while (count > 0) takeItem(0).destroy()
                for (let i = 0; i < pills.children.length; ++i) {
                    const pill = pills.children[i]
                    if (pill.tabID === undefined) continue
                    addItem(tabItem.createObject(overflowMenu, {text: pill.name, tabID: pill.tabID, checked: pill.active}))
                }
                popup(anchor, 0, anchor.height + 4)
            }
        }
    }
    function openAllTabsMenu(anchor) {
        if (!allTabsMenu) allTabsMenu = allTabsMenuComponent.createObject(root)
        allTabsMenu.openBelow(anchor)
    }
    Component {
        id: tabItem
        MenuItem {
            property string tabID: ""
            objectName: "UnifiedTabOverflowItem_" + tabID
            checkable: true
            onTriggered: root.controller.selectTab(tabID)
        }
    }

    // The context menu of the pill clicked last, built from the controller's items each time;
    // made the first time it opens.
    property Menu tabContextMenu: null
    Component {
        id: tabMenuComponent
        Menu {
            id: contextMenu
            objectName: "TabContextMenu"
            property string tabID: ""
            function openFor(id) {
                while (count > 0) takeItem(0).destroy()
                tabID = id
                for (const entry of root.controller.tabMenu(id)) {
                    if (entry.separator) addItem(separator.createObject(contextMenu))
                    else addItem(menuItem.createObject(contextMenu, {text: entry.title, menuAction: entry.action}))
                }
                popup()
            }
        }
    }
    function openTabMenu(tabID) {
        if (!tabContextMenu) tabContextMenu = tabMenuComponent.createObject(root)
        tabContextMenu.openFor(tabID)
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
            onTriggered: root.controller.performTabMenu(root.tabContextMenu.tabID, menuAction)
        }
    }
}
