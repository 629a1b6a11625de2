import QtQuick
import QtQuick.Controls
import Kestrune

// The status of one agent as a dot, a 16 × 16 glyph on a tinted circle, or a dot and its word.
Item {
    id: root
    // "blocked", "running", "done", "failed", "idle" or "error".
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

    // Only the form of its size is made: a pane header's badge costs no dots nor words.
    Loader {
        active: root.size === "dot"
        anchors.centerIn: parent
        sourceComponent: StatusDot {
            objectName: "StatusBadgeDot"
            color: root.tint
            size: 6
            pulses: root.status === "blocked"
        }
    }
    Loader {
        id: badgeForm
        active: root.size === "badge"
        anchors.fill: parent
        sourceComponent: Item {
            readonly property Item glyph: glyph
            Disc {
                objectName: "StatusBadgeCircle"
                anchors.fill: parent
                color: KestruneTheme.faded(root.tint, 0.16)
            }
            Symbol {
                id: glyph
                objectName: "StatusBadgeGlyph"
                anchors.centerIn: parent
                name: DesignComponents.statusGlyph(root.status)
                size: 8
                color: root.tint
                scale: root.bouncing ? BounceClock.scale(BounceClock.now - root.bounceStart) : 1
            }
        }
    }
    Loader {
        id: row
        active: root.size === "row"
        sourceComponent: Row {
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
    }

    // The glyph bounces once on each change of state, on the clock all badges share.
    property real bounceStart: -1
    readonly property bool bouncing: bounceStart >= 0
    // Not for the status it is made with: a window of panes does not start bouncing.
    property bool made: false
    Component.onCompleted: made = true
    onStatusChanged: {
        if (!made || size !== "badge" || reduceMotion) return
        bounceStart = BounceClock.start()
    }
    onReduceMotionChanged: if (reduceMotion) bounceStart = -1
    Connections {
        target: root.bouncing ? BounceClock : null
        function onTicked() {
            if (BounceClock.now - root.bounceStart >= BounceClock.duration) root.bounceStart = -1
        }
    }
}
