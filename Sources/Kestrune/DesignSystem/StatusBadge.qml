import QtQuick
import QtQuick.Controls
import Kestrune

// The status of one agent as a dot, a 16 × 16 glyph on a tinted circle, or a dot and its word.
Item {
    id: root
    // "blocked", "running", "done", "idle" or "error".
    required property string status
    // "dot", "badge" or "row".
    property string size: "badge"
    property string helpSuffix: ""
    property bool reduceMotion: KestruneTheme.reduceMotion
    readonly property color tint: KestruneTheme.status[status] ?? KestruneTheme.status.idle
    readonly property string help: DesignComponents.statusHelp(status, helpSuffix)

    objectName: "StatusBadge"
    implicitWidth: size === "dot" ? 6 : size === "badge" ? 16 : row.implicitWidth
    implicitHeight: size === "dot" ? 6 : size === "badge" ? 16 : row.implicitHeight
    Accessible.name: help
    ToolTip.text: help
    ToolTip.visible: hover.hovered
    ToolTip.delay: 500
    HoverHandler { id: hover }

    StatusDot {
        objectName: "StatusBadgeDot"
        visible: root.size === "dot"
        anchors.centerIn: parent
        color: root.tint
        size: 6
        pulses: root.status === "blocked"
    }
    Item {
        visible: root.size === "badge"
        anchors.fill: parent
        Rectangle {
            objectName: "StatusBadgeCircle"
            anchors.fill: parent
            radius: 8
            color: KestruneTheme.faded(root.tint, 0.16)
        }
        Symbol {
            id: glyph
            objectName: "StatusBadgeGlyph"
            anchors.centerIn: parent
            name: DesignComponents.statusGlyph(root.status)
            size: 8
            color: root.tint
        }
    }
    Row {
        id: row
        visible: root.size === "row"
        spacing: 6
        StatusDot {
            objectName: "StatusBadgeDot"
            anchors.verticalCenter: parent.verticalCenter
            color: root.tint
            size: 8
            pulses: root.status === "blocked"
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: root.status
            font: KestruneTheme.fonts.body(12, Font.Medium)
            color: root.tint
        }
    }

    // The glyph bounces once on each change of state.
    SequentialAnimation {
        id: bounce
        NumberAnimation { target: glyph; property: "scale"; to: 1.3; duration: 120; easing.type: Easing.OutQuad }
        NumberAnimation { target: glyph; property: "scale"; to: 1; duration: 180; easing.type: Easing.OutBack }
    }
    onStatusChanged: if (size === "badge" && !reduceMotion) bounce.restart()
}
