// A button of a pane's header: its glyph, a tint under the pointer and its help as a tooltip.
// Built on the template alone: the style's button (its panel, gradients, animations and label)
// cost each shown pane more than its terminal's state, for a glyph that never needed them.
import QtQuick
import QtQuick.Controls
import QtQuick.Templates as T
import Kestrune

T.ToolButton {
    id: control
    property color textColor: palette.buttonText
    property color tint: "#5b8cff"
    property string help: ""

    implicitWidth: 26
    implicitHeight: 26
    hoverEnabled: true
    Accessible.name: help
    ToolTip.text: help
    ToolTip.visible: help !== "" && hovered
    ToolTip.delay: KestruneTheme.toolTipDelay

    contentItem: Text {
        text: control.text
        font: control.font
        color: control.textColor
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle {
        radius: 5
        visible: control.hovered || control.down || control.visualFocus
        color: Qt.rgba(control.tint.r, control.tint.g, control.tint.b, control.down ? 0.24 : 0.14)
    }
}
