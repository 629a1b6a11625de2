import QtQuick
import Kestrune

// A workspace row's activity bar: 4 × 32 points at its base opacity, breathing down to 35 % of
// it while the workspace needs the user (never while motion is reduced).
Item {
    id: root
    required property color color
    property real baseOpacity: 1
    property bool pulses: false
    property bool reduceMotion: KestruneTheme.reduceMotion
    // The factor the pulse animates; reset when shown and whenever `pulses` changes.
    property real pulseOpacity: 1
    readonly property bool breathing: pulses && !reduceMotionAtChange
    property bool reduceMotionAtChange: false

    objectName: "SidebarRail"
    implicitWidth: 4
    implicitHeight: 32

    Rectangle {
        anchors.fill: parent
        radius: 2
        color: root.color
        opacity: root.baseOpacity * root.pulseOpacity
    }
    SequentialAnimation on pulseOpacity {
        running: root.breathing
        loops: Animation.Infinite
        NumberAnimation { to: 0.35; duration: 700; easing.type: Easing.InOutQuad }
        NumberAnimation { to: 1; duration: 700; easing.type: Easing.InOutQuad }
    }
    NumberAnimation {
        id: settle
        target: root
        property: "pulseOpacity"
        to: 1
        duration: 250
    }
    function restart() {
        reduceMotionAtChange = reduceMotion;
        if (!breathing) {
            if (reduceMotionAtChange) { settle.stop(); pulseOpacity = 1; }
            else settle.restart();
        }
    }
    Component.onCompleted: restart()
    onPulsesChanged: restart()
}
