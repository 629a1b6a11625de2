import QtQuick
import QtQuick.Controls
import Kestrune

// The borderless close button of panes and tabs: an "xmark" at 0.72 opacity in a 20 × 20 square
// that answers clicks everywhere.
Item {
    id: root
    required property color color
    // Help text and accessibility label ("Close pane", "Close tab").
    property string help: ""
    signal clicked()

    objectName: "TabCloseButton"
    implicitWidth: 20
    implicitHeight: 20
    Accessible.role: Accessible.Button
    Accessible.name: help
    Accessible.onPressAction: root.clicked()
    ToolTip.text: help
    ToolTip.visible: help !== "" && hover.hovered
    ToolTip.delay: 500

    Symbol {
        anchors.centerIn: parent
        name: "xmark"
        size: 10
        color: root.color
        opacity: 0.72
    }
    HoverHandler { id: hover }
    TapHandler { onTapped: root.clicked() }
}
