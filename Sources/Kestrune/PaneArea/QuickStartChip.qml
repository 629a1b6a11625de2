// A launch chip of the launch deck and the empty-workspace placeholder.
import QtQuick
import QtQuick.Controls
import Kestrune

Rectangle {
    id: chip
    objectName: "QuickStartChip"
    required property string symbol
    // The agent kind's wire word: the chip shows the agent's own mark instead of the symbol.
    property string kind: ""
    required property string label
    required property string help
    property color tint: "transparent"
    property bool hasTint: false
    required property var pal
    property bool reduceMotion: false
    readonly property bool hovering: hover.hovered
    signal clicked()

    implicitWidth: row.implicitWidth + 24
    implicitHeight: 38
    radius: 11
    color: Qt.rgba(pal.elevated.r, pal.elevated.g, pal.elevated.b, hovering ? 1.0 : 0.78)
    border.width: 1
    border.color: hovering ? Qt.rgba(pal.accent.r, pal.accent.g, pal.accent.b, 0.55) : pal.borderStrong
    scale: hovering ? 1.02 : 1.0
    Behavior on scale { enabled: !chip.reduceMotion; NumberAnimation { duration: 140; easing.type: Easing.OutQuad } }
    ToolTip.text: help
    ToolTip.visible: hovering && help !== ""
    ToolTip.delay: KestruneTheme.toolTipDelay

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 8
        AgentMark {
            visible: chip.kind !== ""
            width: 14; height: 14
            anchors.verticalCenter: parent.verticalCenter
            kind: chip.kind !== "" ? chip.kind : "terminal"
            color: chip.hasTint ? chip.tint : chip.hovering ? chip.pal.accent : chip.pal.textSecondary
        }
        Text {
            visible: chip.kind === ""
            width: 18; height: 18
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            text: SymbolGlyphs.glyph(chip.symbol)
            font.family: SymbolGlyphs.family
            color: chip.hasTint ? chip.tint : chip.hovering ? chip.pal.accent : chip.pal.textSecondary
            font.pixelSize: 12 * chip.pal.uiScale
            font.bold: true
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: chip.label
            color: chip.hovering ? chip.pal.textPrimary : chip.pal.textSecondary
            font.pixelSize: 12 * chip.pal.uiScale
            font.weight: Font.DemiBold
        }
    }
    HoverHandler { id: hover }
    TapHandler { onTapped: chip.clicked() }
}
