import QtQuick
import QtQuick.Shapes
import Kestrune

// An agent's logo mark, drawn from its path data (a 24 × 24 box) into its size; nothing for a
// kind without one.
Item {
    id: root
    // The kind's raw value ("claude").
    required property string kind
    property color color: KestruneTheme.palette.muted
    readonly property string pathData: DesignComponents.markPath(kind)

    objectName: "AgentMark"
    visible: pathData !== ""
    implicitWidth: 12
    implicitHeight: 12

    Shape {
        anchors.fill: parent
        scale: Math.min(root.width, root.height) / 24
        transformOrigin: Item.TopLeft
        ShapePath {
            fillColor: root.color
            strokeWidth: -1
            fillRule: ShapePath.OddEvenFill
            PathSvg { path: root.pathData }
        }
    }
}
