import QtQuick
import QtQuick.Layouts
import Kestrune

// The right sidebar, drawn at the window's stored width kept between 300 and 820 points. Its tabs
// come with the sidebar's own views; until then it is an empty panel.
Item {
    id: root
    objectName: "RightSidebarView"
    property WindowModel windowModel: null
    readonly property real sidebarWidth: Math.min(820, Math.max(300, windowModel ? windowModel.rightSidebarWidth : 320))
    implicitWidth: sidebarWidth
    width: sidebarWidth

    Rectangle {
        anchors.fill: parent
        color: KestruneTheme.faded(KestruneTheme.palette.panel, KestruneTheme.surfaces.sidebarGlass)
    }
}
