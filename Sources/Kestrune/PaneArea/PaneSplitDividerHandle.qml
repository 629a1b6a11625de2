// The 6-point band between two children of a split: a hairline, a grip shown while the pointer is
// over it, and the divider item that reports drags to the controller.
import QtQuick
import QtQuick.Controls
import Kestrune

Item {
    id: handle
    objectName: "PaneSplitDividerHandle"
    required property string itemKey
    required property var values
    required property MainPanelController controller
    required property var pal
    readonly property bool horizontal: values.layout === "horizontal"
    readonly property bool hovering: hover.hovered || divider.dragging

    x: values.x
    y: values.y
    width: values.width
    height: values.height
    z: 2
    ToolTip.text: "Drag to resize"
    ToolTip.visible: hover.hovered && !divider.dragging
    ToolTip.delay: 600

    PaneSplitDivider {
        id: divider
        anchors.fill: parent
        layout: handle.values.layout
        onDragStarted: handle.controller.dividerDragStart(handle.values.splitID)
        onDragged: (offset) => handle.controller.dividerDrag(handle.values.splitID, handle.values.index, offset, handle.values.usable)
        onDragEnded: handle.controller.dividerDragEnd(handle.values.splitID)
    }
    HoverHandler { id: hover; cursorShape: handle.horizontal ? Qt.SizeHorCursor : Qt.SizeVerCursor }

    Rectangle {
        objectName: "DividerHairline"
        anchors.centerIn: parent
        width: handle.horizontal ? 1 : parent.width
        height: handle.horizontal ? parent.height : 1
        color: handle.pal.border
        opacity: handle.hovering ? 0.34 : Math.max(handle.pal.dividerOpacity, 0.14)
    }
    // The grip is made the first time the pointer comes over the band, then kept for its fade.
    Loader {
        property bool made: false
        Binding on made { when: handle.hovering; value: true; restoreMode: Binding.RestoreNone }
        active: made
        anchors.centerIn: parent
        sourceComponent: Rectangle {
            objectName: "DividerGrip"
            width: handle.horizontal ? 8.5 : 18.5
            height: handle.horizontal ? 18.5 : 8.5
            radius: 5
            color: handle.pal.elevated
            border.width: 1
            border.color: Qt.rgba(handle.pal.border.r, handle.pal.border.g, handle.pal.border.b, 0.4)
            opacity: handle.hovering ? 1 : 0
            Behavior on opacity { enabled: !handle.controller.reduceMotion; NumberAnimation { duration: 120; easing.type: Easing.OutQuad } }
            Grid {
                anchors.centerIn: parent
                columns: handle.horizontal ? 1 : 3
                spacing: 2.5
                Repeater {
                    model: 3
                    Rectangle { width: 2.5; height: 2.5; radius: 1.25; color: handle.pal.muted }
                }
            }
        }
    }
}
