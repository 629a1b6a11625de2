import QtQuick
import Kestrune

// Three dots lit one after the other every 0.3 s from the clock; still with reduce motion.
Row {
    id: root
    objectName: "ThinkingDots"
    property color color: KestruneTheme.palette.muted
    property int lit: 0
    spacing: 4
    Timer {
        interval: 300
        repeat: true
        running: root.visible && !KestruneTheme.reduceMotion
        triggeredOnStart: true
        // The lit dot follows the clock alone, so every row of dots agrees.
        onTriggered: root.lit = Math.floor(Date.now() / 300) % 3
    }
    Repeater {
        model: 3
        Rectangle {
            required property int index
            width: 4
            height: 4
            radius: 2
            color: root.color
            opacity: KestruneTheme.reduceMotion || index === root.lit ? 1.0 : 0.35
        }
    }
}
