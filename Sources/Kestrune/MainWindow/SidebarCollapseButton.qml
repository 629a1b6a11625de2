import QtQuick
import QtQuick.Controls
import Kestrune

// Switches the workspace sidebar between its list and the narrow rail.
Item {
    id: root
    required property WorkspaceSidebarController sidebar
    readonly property bool collapsed: sidebar.collapsed

    objectName: "SidebarCollapseButton"
    implicitWidth: Math.round(18 * Math.max(1, KestruneTheme.uiScale))
    implicitHeight: implicitWidth
    Accessible.role: Accessible.Button
    Accessible.name: collapsed ? "Expand sidebar" : "Collapse sidebar"
    Accessible.onPressAction: sidebar.toggleCollapsed()
    ToolTip.text: collapsed ? "Expand sidebar (Super+\\)" : "Collapse sidebar (Super+\\)"
    ToolTip.visible: hover.hovered
    ToolTip.delay: 500
    HoverHandler { id: hover }

    Symbol {
        anchors.centerIn: parent
        name: root.collapsed ? "sidebar.left" : "sidebar.leading"
        size: 12
        font.weight: Font.DemiBold
        color: KestruneTheme.palette.muted
    }
    TapHandler { onTapped: root.sidebar.toggleCollapsed() }
}
