import QtQuick
import QtQuick.Layouts
import Kestrune

// The right sidebar's leading edge: dragged, it resizes the sidebar.
Item {
    id: root
    objectName: "SidebarResizeHandle"
    property WindowModel windowModel: null
    implicitWidth: 6
}
