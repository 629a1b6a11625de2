import QtQuick
import Kestrune

// A coloured dot that can pulse: it swells to 1.25 and back, 0.9 s each way, unless motion is
// reduced. A hollow one is a ring: a status that is not known.
Item {
    id: root
    required property color color
    property bool pulses: false
    property bool hollow: false
    property real size: 6
    property bool reduceMotion: KestruneTheme.reduceMotion
    // The phase the pulse moves towards; set when shown and when pulses or reduceMotion change.
    property bool pulseOn: false
    readonly property real pulseScale: dot.scale

    objectName: "StatusDot"
    implicitWidth: size
    implicitHeight: size

    Rectangle {
        id: dot
        anchors.fill: parent
        radius: width / 2
        color: root.hollow ? "transparent" : root.color
        border.width: root.hollow ? Math.max(1, root.size / 5) : 0
        border.color: root.color
    }
    // Most dots never pulse: the animation is made the first time one does, and kept.
    property bool everPulsed: false
    Loader {
        active: root.everPulsed
        sourceComponent: Item {
            SequentialAnimation {
                running: root.pulses && root.pulseOn && !root.reduceMotion
                loops: Animation.Infinite
                onStopped: dot.scale = 1
                NumberAnimation { target: dot; property: "scale"; to: 1.25; duration: 900; easing.type: Easing.InOutQuad }
                NumberAnimation { target: dot; property: "scale"; to: 1; duration: 900; easing.type: Easing.InOutQuad }
            }
        }
    }
    Component.onCompleted: {
        everPulsed = pulses
        pulseOn = pulses && !reduceMotion
    }
    onPulsesChanged: {
        if (pulses) everPulsed = true
        pulseOn = pulses && !reduceMotion
    }
    onReduceMotionChanged: pulseOn = pulses && !reduceMotion
}
