import QtQuick
import Kestrune

// A small indeterminate spinner: eight dots fading round a circle, turning while it runs.
Item {
    id: root
    property bool running: visible
    property color color: KestruneTheme.palette.muted
    objectName: "OnboardingSpinner"
    implicitWidth: 16
    implicitHeight: 16

    Item {
        id: wheel
        anchors.fill: parent
        Repeater {
            model: 8
            Rectangle {
                required property int index
                readonly property real angle: index * Math.PI / 4
                width: root.width / 6; height: width; radius: width / 2
                x: root.width / 2 + Math.sin(angle) * (root.width / 2 - width / 2) - width / 2
                y: root.height / 2 - Math.cos(angle) * (root.height / 2 - height / 2) - height / 2
                color: root.color
                opacity: 0.2 + 0.8 * index / 7
            }
        }
        // Whole eighths, as a spinner ticks.
        RotationAnimation on rotation {
            running: root.running
            from: 0; to: 360
            duration: 960
            loops: Animation.Infinite
        }
    }
}
