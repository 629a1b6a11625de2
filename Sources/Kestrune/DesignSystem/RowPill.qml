import QtQuick
import Kestrune

// The selection pill of a sidebar row, laid behind the row: an accent tint, an optional accent
// outline and an accent bar at the leading edge while selected; nothing otherwise.
Item {
    id: root
    required property bool selected
    property bool stroke: false

    objectName: "RowPill"

    Rectangle {
        anchors.fill: parent
        radius: 8
        color: root.selected ? KestruneTheme.faded(KestruneTheme.palette.accent, KestruneTheme.surfaces.sidebarSelection)
                             : "transparent"
        border.width: 1
        border.color: root.selected && root.stroke ? KestruneTheme.faded(KestruneTheme.palette.accent, 0.45) : "transparent"
    }
    Rectangle {
        objectName: "RowPillBar"
        visible: root.selected
        x: 1
        y: 5
        width: 3
        height: Math.max(0, root.height - 10)
        radius: 1.5
        color: KestruneTheme.palette.accent
    }
}
