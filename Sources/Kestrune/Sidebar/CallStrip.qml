import QtQuick
import Kestrune

// A 2.5-point bar that shows a realtime call: a light sweeps along it, faster while the
// assistant speaks and fastest while it works; a still bar with reduce motion.
Item {
    id: root
    objectName: "CallStrip"
    property int callState: RealtimeVoiceCall.Idle
    readonly property real period: callState === RealtimeVoiceCall.Speaking ? 1.1 : callState === RealtimeVoiceCall.Working ? 0.8 : 1.8
    property real offset: -120
    implicitHeight: 2.5
    clip: true
    Rectangle { anchors.fill: parent; color: KestruneTheme.palette.accent; opacity: 0.18 }
    Rectangle {
        anchors.fill: parent
        visible: KestruneTheme.reduceMotion
        color: KestruneTheme.palette.accent
        opacity: 0.5
    }
    Rectangle {
        visible: !KestruneTheme.reduceMotion
        x: root.offset
        width: 120
        height: parent.height
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: "transparent" }
            GradientStop { position: 0.5; color: KestruneTheme.palette.accent }
            GradientStop { position: 1; color: "transparent" }
        }
    }
    Timer {
        interval: 33
        repeat: true
        running: root.visible && !KestruneTheme.reduceMotion
        onTriggered: {
            const p = (Date.now() / 1000) % root.period
            root.offset = p / root.period * (root.width + 120) - 120
        }
    }
}
