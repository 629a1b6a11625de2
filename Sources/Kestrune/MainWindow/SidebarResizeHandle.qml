import QtQuick
import QtQuick.Layouts
import Kestrune

// The right sidebar's leading edge: dragged sideways it resizes the sidebar; hovered, it shows
// the resize cursor. The whole 9-point strip takes the pointer, not only the drawn line.
Item {
    id: root
    objectName: "SidebarResizeHandle"
    property WindowModel windowModel: null
    property real hitWidth: 9
    property real activeStroke: 3
    // The widest the sidebar may be dragged to in the window as it is.
    property real roomWidth: 820
    readonly property bool active: hover.hovered || resize.dragging

    implicitWidth: hitWidth

    SidebarResizeDrag {
        id: resize
        windowModel: root.windowModel
        roomWidth: root.roomWidth
    }

    Rectangle {
        objectName: "SidebarResizeLine"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        width: root.active ? root.activeStroke : 1
        color: KestruneTheme.palette.border
        opacity: root.active ? 0.95 : KestruneTheme.surfaces.dividerOpacity
    }

    HoverHandler {
        id: hover
        cursorShape: Qt.SizeHorCursor
    }

    DragHandler {
        id: drag
        target: null
        dragThreshold: 10
        xAxis.enabled: true
        yAxis.enabled: false
        onTranslationChanged: if (active) resize.dragChanged(centroid.scenePosition.x - centroid.scenePressPosition.x)
        onActiveChanged: if (!active) resize.dragEnded()
    }
}
